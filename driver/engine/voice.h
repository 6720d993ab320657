// The voice words' scale (0 to 9) onto espeak-ng's parameters and the driver's
// level. The table below is also the one in docs/sbtalker.md.
#pragma once

#include <array>

#include "driver/engine/engine.h"
#include "protocol/driver_block.h"

namespace driver {

struct EngineVoice {
  int levelDb;  // gain on espeak-ng's samples: 0 at espeak-ng's own level (5)
  int pitch;    // espeakPITCH: 0..100, 50 the default
  int rate;     // espeakRATE: words per minute, 175 the default
  bool operator==(const EngineVoice&) const = default;
};

// espeak-ng always speaks at its default amplitude, and volume 5 is that level, the
// one every other speech tool speaks at. The driver scales the samples 3 dB a step
// (espeak-ng's own amplitude is too coarse for even steps at low levels); above 5
// a look-ahead limiter keeps the loudest sounds below full scale (limiter.h), so
// those steps raise the speech but not its peaks.
inline constexpr int kEngineAmplitude = 100;
//                                                    0    1   2   3   4  5  6  7  8  9
inline constexpr std::array<int, protocol::kVoiceSteps> kLevelDbByWord = {-15, -12, -9, -6, -3,
                                                                          0,   3,   6,  9,  12};
// Base pitch, about 1.2 semitones a step, 5 espeak-ng's default (its base pitch
// is not linear in semitones, so the numbers are measured, not computed).
inline constexpr std::array<int, protocol::kVoiceSteps> kPitchByWord = {2,  14, 25, 34, 42,
                                                                        50, 58, 65, 71, 78};
inline constexpr std::array<int, protocol::kVoiceSteps> kRateByWord = {80,  100, 120, 140, 158,
                                                                       175, 210, 250, 300, 360};

// A word is a 16-bit signed integer; values below 0 count as 0, above 9 as 9.
int ClampVoiceWord(uint16_t word);

EngineVoice MapVoiceWords(const VoiceWords& words);

// The factor on the samples for a level in dB (1 at 0 dB).
float LevelGain(int level_db);

}  // namespace driver
