// The reader's state for the whole run.
#pragma once

#include <cstdint>
#include <string>

#include "speech/speech_driver.h"

namespace app {

// The longest text the reader holds.
inline constexpr size_t kLongestText = 32767;

struct ReaderState {
  int16_t quiet = 0;
  speech::VoiceSettings voice;
  int16_t driverBound = 0;
  std::string currentText;
  std::string fileName;
  int16_t testResult = 0;
  std::string keyText;
};

// Global: the program's static record, as its variables were on the PC, one per run
// and shared by the start-up, the prompt and the reading loop (a test's fake host
// puts it back to its start, platform/program_records.h).
extern ReaderState readerState;

}  // namespace app
