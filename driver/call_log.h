// The --log file: one line per driver call, as the call arrived:
//   code 7 voice 0 0 5 5 5 text Enter the Name of the Text file:
// the code in decimal, the five voice words of the data area (leading 0, leading 1,
// volume, pitch, speed) and the text of buffer 1 by its length byte, with bytes
// below 20h, 7Fh and the backslash written as \xNN so that a call stays one line.
// A driver that joins a reader's lines says what it speaks as one utterance where
// that is not the call's text as it came, and what waits for the next text (made
// speakable, escaped as above):
//   code 7 voice 0 0 5 5 5 text you modify it: the freedom of others. And the
//   spoken or if you modify it: the freedom of others.
//   kept And the
// What happens to the audio output between calls is told in lines of its own:
//   note the sound server is lost (Connection refused); texts take their time ...
#pragma once

#include <cstdint>
#include <string>

#include "driver/engine/engine.h"

namespace driver {

struct CallLog {
  int fd = -1;  // -1: no log
};

// Opens (creating, appending) the file; false and why when it cannot.
bool OpenCallLog(CallLog& log, const std::string& path, std::string& why);
void CloseCallLog(CallLog& log);
void LogCall(const CallLog& log, uint8_t code, const VoiceWords& words, const std::string& text1);

// The line for an utterance made of a reader's lines (what "spoken"), or for the
// words kept for the next (what "kept").
void LogProse(const CallLog& log, const char* what, const std::string& text);

// A line of the driver's own (an engine failure, an output lost or back), as it is.
void LogNotice(const CallLog& log, const std::string& line);

// The line LogCall writes, without its line end.
std::string CallLine(uint8_t code, const VoiceWords& words, const std::string& text1);

}  // namespace driver
