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
// its arrival time. The sink's clock is not the monotonic clock (the null sink runs
// some 300-700 ppm fast), so when a sample was played comes from a least-squares fit
// of arrival against position over the pieces within 2 s of it, moved down to the
// least delayed piece (a late thread only makes pieces arrive later, never earlier).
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
  // When the piece holding sample `index` arrived here: later than the sink took the
  // sample, whatever the sink's clock (by up to a piece and the way here). The
  // epoch when the sample has not arrived.
  Clock::time_point ArrivedAt(long index);
  // The index of the sample played at the given time.
  long SampleAt(Clock::time_point when);
  // The sink's true sample rate, fitted over the whole recording (samples a second
  // of the monotonic clock); 0 before there are two pieces.
  double SinkRate();

 private:
  struct Piece {
    long end = 0;        // the index just past the piece
    double arrived = 0;  // seconds after the first piece's arrival
  };
  struct Line {
    double at0 = 0, secondsPerSample = 0;  // arrival of index 0, and the slope
  };
  void Run();
  // The fit over the pieces whose ends lie within `reach` samples of index.
  Line FitNear(long index, long reach) const;

  pa_simple* pa_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards samples_ and pieces_
  std::vector<int16_t> samples_;
  std::vector<Piece> pieces_;
  Clock::time_point first_arrival_{};
};

}  // namespace driver::testing
