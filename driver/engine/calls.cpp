// Phoneme transcription and voice choice through espeak-ng (see engine_calls.h).
#include "driver/engine/calls.h"

#include <espeak-ng/speak_lib.h>

#include "driver/engine/espeak.h"
#include "driver/engine/text.h"

namespace driver {

std::string TranscribePhonemes(std::string_view text) {
  constexpr size_t kBufferLength = 255;
  if (InitializeEspeakOnce() <= 0) return {};
  const std::string spoken = SpeakableText(text);
  std::string phonemes;
  // Points into spoken, which must therefore outlive the loop. Each espeak-ng call moves it past
  // one clause and sets it to null at the end of the text.
  const void* next = spoken.c_str();
  while (next != nullptr) {
    const char* clause = espeak_TextToPhonemes(&next, espeakCHARS_UTF8, 0);
    if (clause == nullptr) break;
    std::string_view part(clause);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // Skipped before the separator is added, so an empty clause leaves no double blank.
    if (part.empty()) continue;
    if (!phonemes.empty()) phonemes += ' ';
    phonemes += part;
  }
  // The cut is by bytes and may fall inside a phoneme name.
  if (phonemes.size() > kBufferLength) phonemes.resize(kBufferLength);
  return phonemes;
}

bool SelectVoiceByName(std::string_view name) {
  const auto first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  // For "  en  " first is 2 and the last non-blank is at 3, which leaves two characters.
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  if (InitializeEspeakOnce() <= 0) return false;
  // The copy supplies the closing NUL that a string_view need not have.
  if (espeak_SetVoiceByName(std::string(name).c_str()) != EE_OK) return false;
  ForgetVoiceParameters();  // a new voice comes with its own volume, pitch and rate
  return true;
}

}  // namespace driver
