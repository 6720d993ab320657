// Where a call's speech marks that it moves: samples made by its engine, audio
// played by its sink, or a speech server that reports the text as being spoken.
// The event loop sends the call's reader a sign of life only while the mark moves,
// so that a stuck engine or sink is seen by the reader as a driver that stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace driver {

class SpeechProgress {
 public:
  // May be called from any thread (a sound server's callbacks among them).
  void Mark() { at_.store(Now(), std::memory_order_relaxed); }
  // The steady clock's time of the last mark in nanoseconds; 0 before the first.
  int64_t LastMarkNs() const { return at_.load(std::memory_order_relaxed); }
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  std::atomic<int64_t> at_{0};
};

}  // namespace driver
