// The voice words' scale (0 to 9, 5 the engine's default voice) onto espeak-ng's
// parameters. The table below is also the one in docs/sbtalker.md.
#pragma once

#include <array>

#include "driver/engine/engine.h"

namespace driver {

struct EngineVoice {
  int amplitude;  // espeakVOLUME: 0 silence, 100 the default
  int pitch;      // espeakPITCH: 0..100, 50 the default
  int rate;       // espeakRATE: words per minute, 175 the default
  bool operator==(const EngineVoice&) const = default;
};

//                                       0    1    2    3    4    5    6    7    8    9
inline constexpr std::array<int, 10> kAmplitudeByWord = {10,  20,  35,  55,  75,
                                                         100, 120, 140, 160, 180};
inline constexpr std::array<int, 10> kPitchByWord = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
inline constexpr std::array<int, 10> kRateByWord = {80,  100, 120, 140, 158,
                                                    175, 210, 250, 300, 360};

// A word is a 16-bit signed integer; values below 0 count as 0, above 9 as 9.
int ClampVoiceWord(uint16_t word);

EngineVoice MapVoiceWords(const VoiceWords& words);

}  // namespace driver
