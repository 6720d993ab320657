// One reader's session: its connection, its own block, the voice words it last
// gave with code 2, and the text being spoken for it. The call dispatch decides
// what each call code does; the engine sits behind it.
//
// Call codes: 2 takes the five voice words of the data area; 7 speaks buffer 1
// (by its length byte) with those words and is answered when the speech is done;
// every other code (0, 3, 4, 5, 6, 8, 9 and the undefined ones) does nothing and
// answers AX = 0. Every call is written to the call log.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/block.h"
#include "driver/call_log.h"
#include "driver/engine.h"

namespace driver {

struct Session {
  uint64_t id = 0;
  int fd = -1;
  Block block;          // made by the presence call
  bool reader = false;  // asked for presence (status and unload requests do not)
  VoiceWords voice;
  std::shared_ptr<SpeechJob> speaking;  // a code 7 waiting for the engine
};

// What a far call comes to: an answer now, or a job whose end is the answer.
struct CallOutcome {
  uint16_t ax = 0;
  std::shared_ptr<SpeechJob> job;  // set: answer when the engine is done with it
};

CallOutcome DispatchCall(Session& session, uint8_t code, const CallLog& log);

}  // namespace driver
