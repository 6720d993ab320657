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
#include "driver/residence_lock.h"

namespace driver {

// The exit status of a start that finds a driver loaded already: apart from the
// failures (1), so that a service manager can take it as done rather than retry.
inline constexpr int kExitAlreadyLoaded = 3;

// Each returns the process's exit status; messages go to stdout and stderr.
// The engine and output of the options are opened through the tables.
int ServeInForeground(const Options& options, const Tables& tables);
int LoadResident(const Options& options, const Tables& tables);

}  // namespace driver
