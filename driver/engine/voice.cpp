// Voice words to espeak-ng parameters (see voice.h).
#include "driver/engine/voice.h"

#include <algorithm>

namespace driver {

int ClampVoiceWord(uint16_t word) { return std::clamp<int>(static_cast<int16_t>(word), 0, 9); }

EngineVoice MapVoiceWords(const VoiceWords& words) {
  return {kAmplitudeByWord[ClampVoiceWord(words.volume)], kPitchByWord[ClampVoiceWord(words.pitch)],
          kRateByWord[ClampVoiceWord(words.speed)]};
}

}  // namespace driver
