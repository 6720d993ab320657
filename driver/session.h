// One reader's session: its connection, its own block, the voice words it last
// gave with code 2, the engine voice it chose with code 5, and the call waiting
// for the engine thread. The call dispatch decides what each call code does; the
// engine sits behind it.
//
// Call codes:
//   2     takes the five voice words of the data area; AX = 0.
//   7     speaks buffer 1 (by its length byte) with those words and the session's
//         engine voice; answered with AX = 0 when the speech is done. A session that
//         joins lines (prose.h) speaks the text up to its last clause mark, after the
//         words its last text kept, and keeps the rest; a text kept whole has nothing
//         spoken, and is answered at once.
//   0, 6  the phonemes of buffer 1 (in the session's engine voice) into buffer 2:
//         its length byte and at most 255 characters, the bytes past them left as
//         they were; AX = the number of characters. Code 0's argument word (20Ah)
//         is not used. An engine without phonemes leaves buffer 2 alone; AX = 0.
//   5     the engine voice named in buffer 1 becomes this session's; AX = 1, or
//         AX = 0 and the voice unchanged when the engine has no such voice. The
//         name "auto" makes the voice follow the texts' language; AX = 1.
//   3, 4, 8, 9 and the undefined codes do nothing; AX = 0.
// Codes 0, 2, 5 and 6 first speak the kept words on their own, in the voice they
// were written in. Codes 0, 5, 6 and 7 are jobs for the engine thread, run in turn with every
// other session's. Every call is written to the call log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/block.h"
#include "driver/call_log.h"
#include "driver/engine/engine.h"
#include "driver/language_voice.h"

namespace driver {

struct Session {
  uint64_t id = 0;
  int fd = -1;
  Block block;          // made by the presence call
  bool reader = false;  // asked for presence (status and unload requests do not)
  bool sayer = false;   // a shell's speaker (sbtalker --say), which --stop cuts off
  VoiceWords voice;
  std::string voiceName;               // chosen with code 5; empty for the driver's own
  LanguageVoice languageVoice;         // the voice of its texts' language, while it chose none
  std::shared_ptr<SpeechJob> pending;  // a call waiting for the engine
  std::string caller;                  // "reader pid 4242", once a job has been asked for
  // Whether its texts are lines of prose to join (prose.h): a reader's, unless the
  // driver keeps lines apart, or a speaker's that asked for it.
  bool joinsLines = false;
  std::string kept;  // the words its last text left unfinished, made speakable
  VoiceWords keptVoice;
  std::string keptVoiceName;
  int64_t keptDueNs = 0;  // on a real-time output: when they are spoken if no text comes
  // Where the pending call's speech stood at its last sign of life (or its start):
  // its job's progress mark, and, while the job waits its turn, the queue's.
  int64_t progressSeen = 0, queueSeen = 0;
};

// What a far call comes to: an answer now, or a job whose end is the answer.
struct CallOutcome {
  uint16_t ax = 0;
  std::shared_ptr<SpeechJob> job;  // set: answer when the engine is done with it
  // Set: the kept words, to be spoken before the job (or the answer); nobody waits.
  std::shared_ptr<SpeechJob> kept;
};

CallOutcome DispatchCall(Session& session, uint8_t code, const CallLog& log);

// The kept words as a job of their own, in the voice they were written in (logged as
// spoken), and the session keeps none; nullptr when it kept none.
std::shared_ptr<SpeechJob> TakeKeptWords(Session& session, const CallLog& log);

// The answer to a call whose job the engine has done: what the job found goes
// into the session (buffer 2, its engine voice), and AX comes back. A job the
// engine failed (it crashed or hung on the text) is logged once, with its reader,
// on stderr and in the call log, and answered as if the engine had nothing.
uint16_t FinishCall(Session& session, const SpeechJob& job, const CallLog& log);

}  // namespace driver
