// sbtalker's life cycle: serving in the foreground, loading as a resident daemon
// that returns to the shell once its socket answers, unloading it, and its status.
// One driver per user: it holds a lock on the socket directory's "lock" file for
// as long as it runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/engine/engine.h"
#include "driver/options.h"

namespace driver {

// How the driver reaches its speech engine (the real one, or a test's).
struct EngineAccess {
  std::function<std::unique_ptr<SpeechEngine>(const EngineOptions&, std::string&)> open;
  // The lines of --list-voices: every voice, or those for a language when it is given.
  std::function<std::vector<std::string>(const std::string& language)> listVoices;
};

// The exit status of a start that finds a driver loaded already: apart from the
// failures (1), so that a service manager can take it as done rather than retry.
inline constexpr int kExitAlreadyLoaded = 3;

// Each returns the process's exit status; messages go to stdout and stderr.
int ServeInForeground(const Options& options, const EngineAccess& engine);
int LoadResident(const Options& options, const EngineAccess& engine);
int UnloadResident();
int ShowStatus();

}  // namespace driver
