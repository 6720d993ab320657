// The monotonic clock and the wait on it, over clock_gettime and clock_nanosleep.
#include "platform/monotonic_clock.h"

#include <cerrno>

namespace platform {

uint64_t MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

bool SleepUntilMonotonicMicros(uint64_t when_us, AbsoluteSleepCall sleep) {
  const timespec until{static_cast<time_t>(when_us / 1000000u),
                       static_cast<long>(when_us % 1000000u) * 1000};
  // clock_nanosleep gives its error as the result, not in errno.
  int result = 0;
  do {
    result = sleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  } while (result == EINTR);
  return result == 0;
}

}  // namespace platform
