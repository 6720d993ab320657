// The silent sink `null-realtime`: it keeps a play clock, so that finishing a text
// lasts as long as its audio would on a device. (`null` has no sink: the engine
// itself answers every text at once.)
#include <chrono>
#include <thread>

#include "driver/sink/sink.h"

namespace driver {
namespace {

using Clock = std::chrono::steady_clock;

class RealtimeNullSink final : public AudioSink {
 public:
  explicit RealtimeNullSink(int sample_rate) : sample_rate_(sample_rate) {}

  void Write(std::span<const int16_t> samples, const std::atomic<bool>&) override {
    // The device would start playing now if it was idle, and play each sample after
    // the ones before it.
    const auto now = Clock::now();
    if (play_end_ < now) play_end_ = now;
    play_end_ += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(samples.size()) / sample_rate_));
  }

  void Finish(const std::atomic<bool>& cancelled) override {
    while (!cancelled) {
      const auto left = play_end_ - Clock::now();
      if (left <= Clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
    }
    play_end_ = Clock::now();  // the rest is dropped
  }

 private:
  int sample_rate_;
  Clock::time_point play_end_{};
};

}  // namespace

std::unique_ptr<AudioSink> OpenRealtimeNullSink(int sample_rate) {
  return std::make_unique<RealtimeNullSink>(sample_rate);
}

}  // namespace driver
