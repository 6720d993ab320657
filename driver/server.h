// sbtalker's event loop: one poll over the listening socket, the signals, the
// engine thread's completions and every session's connection.
#pragma once

#include <string>

#include "driver/call_log.h"
#include "driver/engine/engine.h"

namespace driver {

struct ServerSetup {
  int listenFd = -1;  // listening, non-blocking
  int signalFd = -1;  // SIGTERM, SIGINT, SIGHUP end the loop
  SpeechEngine* engine = nullptr;
  CallLog log;
  std::string output;  // for status answers
};

// Serves until a signal or an unload request; every session is closed (its speech
// cancelled) and the engine thread joined before it returns.
void RunServer(const ServerSetup& setup);

}  // namespace driver
