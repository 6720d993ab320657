// The wait on the monotonic clock: a signal's EINTR tries again, any other failure
// ends the wait at once, and the time asked for reaches the call to the microsecond.
#include "platform/monotonic_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/host.h"

namespace platform {
namespace {

// What the scripted call answers, one result per call; past the script it answers 0
// so that a wait that would retry forever still ends and the count shows it.
struct SleepScript {
  std::vector<int> results;
  size_t calls = 0;
  timespec until{};
  int clock = -1;
  int flags = 0;
};
SleepScript script;

int ScriptedSleep(clockid_t clock, int flags, const timespec* until, timespec* remaining) {
  (void)remaining;
  script.clock = static_cast<int>(clock);
  script.flags = flags;
  script.until = *until;
  const size_t at = script.calls++;
  return at < script.results.size() ? script.results[at] : 0;
}

TEST(MonotonicClockTest, OnlyASignalMakesTheWaitTryAgain) {
  struct Case {
    std::vector<int> results;
    bool waited;
  };
  const Case cases[] = {
      {{0}, true},        {{EINTR, EINTR, 0}, true}, {{EINVAL}, false},
      {{ENOTSUP}, false}, {{EINTR, EFAULT}, false},
  };
  for (const Case& c : cases) {
    script = SleepScript{c.results};
    EXPECT_EQ(SleepUntilMonotonicMicros(1, ScriptedSleep), c.waited);
    EXPECT_EQ(script.calls, c.results.size()) << "calls for a script of " << c.results.size();
  }
}

TEST(MonotonicClockTest, TheWaitIsAnAbsoluteTimeOnTheMonotonicClock) {
  const uint64_t seconds = 86'400 * 365;
  const uint64_t micros = 999'999;
  script = SleepScript{};
  EXPECT_TRUE(SleepUntilMonotonicMicros(seconds * 1'000'000 + micros, ScriptedSleep));
  EXPECT_EQ(script.clock, static_cast<int>(CLOCK_MONOTONIC));
  EXPECT_EQ(script.flags, TIMER_ABSTIME);
  EXPECT_EQ(static_cast<uint64_t>(script.until.tv_sec), seconds);
  EXPECT_EQ(static_cast<uint64_t>(script.until.tv_nsec), micros * 1000);
}

TEST(MonotonicClockTest, TheInertHostWaitsUntilTheTimeOnTheSameClock) {
  SetHost(nullptr);
  Host& host = CurrentHost();
  const uint64_t when = host.NowMicros() + 2'000;
  host.SleepUntilMicros(when);
  EXPECT_GE(MonotonicMicros(), when);
  EXPECT_GE(host.NowMicros(), when);
}

}  // namespace
}  // namespace platform
