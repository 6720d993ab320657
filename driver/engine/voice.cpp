// Voice words to espeak-ng parameters and the driver's level (see voice.h).
#include "driver/engine/voice.h"

#include <algorithm>
#include <cmath>

namespace driver {

int ClampVoiceWord(uint16_t word) {
  return std::clamp<int>(static_cast<int16_t>(word), protocol::kLowestVoiceStep,
                         protocol::kHighestVoiceStep);
}

EngineVoice MapVoiceWords(const VoiceWords& words) {
  return {kLevelDbByWord[ClampVoiceWord(words.volume)], kPitchByWord[ClampVoiceWord(words.pitch)],
          kRateByWord[ClampVoiceWord(words.speed)]};
}

float LevelGain(int level_db) { return std::pow(10.0f, static_cast<float>(level_db) / 20.0f); }

}  // namespace driver
