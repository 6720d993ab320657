// The voice words' scale onto espeak-ng's parameters.
#include "driver/engine/voice.h"

#include <espeak-ng/speak_lib.h>
#include <gtest/gtest.h>

#include "driver/engine/espeak.h"

namespace driver {
namespace {

TEST(VoiceScale, RisesWithEveryStep) {
  for (size_t word = 1; word < 10; ++word) {
    EXPECT_LT(kAmplitudeByWord[word - 1], kAmplitudeByWord[word]) << word;
    EXPECT_LT(kPitchByWord[word - 1], kPitchByWord[word]) << word;
    EXPECT_LT(kRateByWord[word - 1], kRateByWord[word]) << word;
  }
  EXPECT_GE(kRateByWord[0], espeakRATE_MINIMUM);
  EXPECT_LE(kRateByWord[9], espeakRATE_MAXIMUM);
}

TEST(VoiceScale, FiveIsTheEnginesDefaultVoice) {
  ASSERT_GT(InitializeEspeakOnce(), 0);
  const EngineVoice defaults{espeak_GetParameter(espeakVOLUME, 0),
                             espeak_GetParameter(espeakPITCH, 0),
                             espeak_GetParameter(espeakRATE, 0)};
  EXPECT_EQ(MapVoiceWords({0, 0, 5, 5, 5}), defaults);
}

TEST(VoiceScale, WordsOutsideTheScaleClamp) {
  EXPECT_EQ(ClampVoiceWord(0), 0);
  EXPECT_EQ(ClampVoiceWord(9), 9);
  EXPECT_EQ(ClampVoiceWord(10), 9);
  EXPECT_EQ(ClampVoiceWord(0x7FFF), 9);
  EXPECT_EQ(ClampVoiceWord(0xFFFF), 0);  // -1
  EXPECT_EQ(ClampVoiceWord(0x8000), 0);  // -32768
  EXPECT_EQ(MapVoiceWords({7, 7, 12, 0xFFFF, 3}),
            (EngineVoice{kAmplitudeByWord[9], kPitchByWord[0], kRateByWord[3]}));
}

TEST(VoiceScale, LeadingWordsSelectNothing) {
  EXPECT_EQ(MapVoiceWords({0, 0, 2, 4, 6}), MapVoiceWords({0x1234, 0xFFFF, 2, 4, 6}));
}

}  // namespace
}  // namespace driver
