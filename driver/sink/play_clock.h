// A play clock: when a device that plays each sample right after the ones before it
// would have played the last one. The silent outputs (null-realtime, and a lost
// sound server or a full disk) keep the reader at speaking pace with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

namespace driver {

struct PlayClock {
  using Clock = std::chrono::steady_clock;
  int sampleRate = 22050;
  Clock::time_point end{};  // the last sample's end; in the past when idle
};

// Samples queued: an idle device starts playing them now.
void AddToPlayClock(PlayClock& clock, size_t samples);

// Returns once no more than `lead` is left to play, or soon after a cancel (the rest
// dropped); waits in steps of at most 10 ms, calling `played` after each (the clock
// plays on: the sink marks its progress).
void WaitForPlayClock(PlayClock& clock, const std::atomic<bool>& cancelled,
                      PlayClock::Clock::duration lead, const std::function<void()>& played = {});

}  // namespace driver
