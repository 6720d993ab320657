// The silent sink `null-realtime`: it keeps a play clock, so that finishing a text
// lasts as long as its audio would on a device. (`null` has no sink: the engine
// itself answers every text at once.) The play clock itself is here too.
#include <algorithm>
#include <thread>

#include "driver/sink/play_clock.h"
#include "driver/sink/sink.h"

namespace driver {

void AddToPlayClock(PlayClock& clock, size_t samples) {
  const auto now = PlayClock::Clock::now();
  if (clock.end < now) clock.end = now;
  clock.end += std::chrono::duration_cast<PlayClock::Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(samples) / clock.sampleRate));
}

void WaitForPlayClock(PlayClock& clock, const std::atomic<bool>& cancelled,
                      PlayClock::Clock::duration lead, const std::function<void()>& played) {
  while (!cancelled) {
    const auto left = clock.end - PlayClock::Clock::now() - lead;
    if (left <= PlayClock::Clock::duration::zero()) return;
    std::this_thread::sleep_for(
        std::min<PlayClock::Clock::duration>(left, std::chrono::milliseconds(10)));
    if (played) played();
  }
  clock.end = PlayClock::Clock::now();  // the rest is dropped
}

namespace {

class RealtimeNullSink final : public AudioSink {
 public:
  explicit RealtimeNullSink(int sample_rate) { clock_.sampleRate = sample_rate; }

  void Write(std::span<const int16_t> samples, const std::atomic<bool>&) override {
    AddToPlayClock(clock_, samples.size());
  }

  void Finish(const std::atomic<bool>& cancelled) override {
    WaitForPlayClock(clock_, cancelled, kAnswerLead, [this] { MarkPlayed(); });
  }

 private:
  PlayClock clock_;
};

}  // namespace

std::unique_ptr<AudioSink> OpenRealtimeNullSink(int sample_rate) {
  return std::make_unique<RealtimeNullSink>(sample_rate);
}

}  // namespace driver
