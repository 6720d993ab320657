// The host's monotonic clock in microseconds, and a wait until a time on it: one
// place for both, used by every host.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform {

uint64_t MonotonicMicros();

// The call behind the wait, in clock_nanosleep's shape, so that a test can make it fail.
using AbsoluteSleepCall = int (*)(clockid_t, int, const timespec*, timespec*);

// Waits until when_us on the monotonic clock, to the microsecond; a signal on the way
// does not cut the wait short. False when the wait failed for any other reason: it
// then ends at once rather than trying again forever.
bool SleepUntilMonotonicMicros(uint64_t when_us, AbsoluteSleepCall sleep = clock_nanosleep);

}  // namespace platform
