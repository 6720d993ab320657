// What the commands that ask after a loaded driver (status.h, unload.h) need of
// its residence: the one-driver-per-user lock, which the driver holds on the
// socket directory's "lock" file for as long as it runs.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace driver {

// The one-driver-per-user lock; -1 when another driver holds it (or it cannot be had).
// The holder's pid, when it wrote one, goes to holder.
int TakeLock(const std::string& dir, long* holder = nullptr);
// Whether a driver holds the lock (it is loaded, answering or not), and its pid
// when the lock file tells it (0 otherwise).
bool LockIsHeld(const std::string& dir, unsigned& pid);
// Whether a driver may be making its socket anew, having found it removed (or its
// lock file, with its directory, say): it takes a moment to answer again. No lock
// file also means no driver has been loaded yet.
bool MayBeMakingItsPlace();
// Waits up to about ten seconds (or the given time) for the condition, looking at it
// every 20 ms (or the given step).
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(10),
             std::chrono::milliseconds step = std::chrono::milliseconds(20));

}  // namespace driver
