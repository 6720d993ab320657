// sbtalker's residence: serving in the foreground, loading as a resident daemon
// that returns to the shell once its socket answers, the lock, the directory and
// the socket it keeps while it serves. One driver per user: it holds a lock on the socket
// directory's "lock" file for as long as it runs.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "driver/engine/tables.h"
#include "driver/options.h"

namespace driver {

// The exit status of a start that finds a driver loaded already: apart from the
// failures (1), so that a service manager can take it as done rather than retry.
inline constexpr int kExitAlreadyLoaded = 3;

// Each returns the process's exit status; messages go to stdout and stderr.
// The engine and output of the options are opened through the tables.
int ServeInForeground(const Options& options, const Tables& tables);
int LoadResident(const Options& options, const Tables& tables);

// What the commands that ask after the driver (status.h, unload.h) need of its
// residence.
//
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
