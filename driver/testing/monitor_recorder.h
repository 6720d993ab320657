// A recorder of the private PulseAudio's null sink monitor, with when each sample
// was played.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct pa_simple;  // libpulse's simple connection, kept out of the includers

namespace driver::testing {

using Clock = std::chrono::steady_clock;

// Records the monitor in 5 ms pieces on a thread of its own. Each piece is noted with
// its arrival time; the earliest arrival relative to its position in the recording
// gives when each sample was played (a late thread only makes pieces arrive later,
// never earlier, so the minimum is the least delayed estimate).
class MonitorRecorder {
 public:
  // server: a PulseAudio server address, or nullptr for PULSE_SERVER's.
  explicit MonitorRecorder(const char* server = nullptr);
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  bool ok() const { return pa_ != nullptr; }

  // Ends the recording; all that was recorded.
  std::vector<int16_t> Stop();
  // What was recorded so far, while recording goes on.
  std::vector<int16_t> Snapshot();

  // When sample `index` of the recording was played (an upper bound: it includes
  // the smallest delay that any piece had on its way here).
  Clock::time_point PlayedAt(long index);
  // The index of the sample played at the given time.
  long SampleAt(Clock::time_point when);

 private:
  void Run();

  pa_simple* pa_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards samples_ and offset_
  std::vector<int16_t> samples_;
  Clock::time_point offset_{};
};

}  // namespace driver::testing
