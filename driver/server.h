// sbtalker's event loop: one poll over the listening socket, the signals, the
// engine thread's completions and every session's connection.
#pragma once

#include <functional>
#include <string>

#include "driver/call_log.h"
#include "driver/engine/engine.h"

namespace driver {

struct ServerSetup {
  int listenFd = -1;  // listening, non-blocking
  int signalFd = -1;  // SIGTERM, SIGINT, SIGHUP end the loop
  SpeechEngine* engine = nullptr;
  CallLog log;
  std::string output;       // for status answers
  bool linesJoined = true;  // a reader's lines are joined as prose (prose.h); --lines apart
  // The output is recorded (a file): what a session keeps is spoken on the calls
  // alone, never on a timer, so that the recording depends on the calls only.
  bool recorded = false;
  // The driver's voice is `auto`: each reader's voice follows its texts' language.
  bool followLanguage = false;
  // Where readers find the driver: placeFd becomes readable when the socket or its
  // directory may have changed (or is -1, and the place is checked every half
  // second); keepPlace then checks it, makes anew what is gone, and returns the
  // listening socket to use from then on, or -1 when the driver is to end (it has
  // said why).
  int placeFd = -1;
  std::function<bool()> placeChanged;  // reads what placeFd tells: whether it may have changed
  std::function<int()> keepPlace;
  // Called once the loop ends, before sessions are closed and the engine joined.
  std::function<void()> ending;
};

// Serves until a signal or an unload request; every session is closed (its speech
// cancelled) and the engine thread joined before it returns.
void RunServer(const ServerSetup& setup);

}  // namespace driver
