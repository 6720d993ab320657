// The voice words' scale onto espeak-ng's parameters, and what it sounds like in
// a WAV file: even steps of level and pitch, 5 as loud as espeak-ng itself, and no
// clipping at the top.
#include "driver/engine/voice.h"

#include <espeak-ng/speak_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "driver/engine/espeak.h"
#include "driver/testing/sound_measures.h"
#include "driver/testing/wav_files.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

TEST(VoiceScale, RisesWithEveryStep) {
  for (size_t word = 1; word < 10; ++word) {
    EXPECT_LT(kLevelDbByWord[word - 1], kLevelDbByWord[word]) << word;
    EXPECT_LT(kPitchByWord[word - 1], kPitchByWord[word]) << word;
    EXPECT_LT(kRateByWord[word - 1], kRateByWord[word]) << word;
  }
  EXPECT_GE(kRateByWord[0], espeakRATE_MINIMUM);
  EXPECT_LE(kRateByWord[9], espeakRATE_MAXIMUM);
}

// espeak-ng's amplitude stays its default at every step; pitch, rate and level at 5
// are its defaults (see voice.h).
TEST(VoiceScale, FiveIsTheEnginesDefaultVoice) {
  ASSERT_GT(InitializeEspeakOnce(), 0);
  EXPECT_EQ(kEngineAmplitude, espeak_GetParameter(espeakVOLUME, 0));
  const EngineVoice five = MapVoiceWords({0, 0, 5, 5, 5});
  EXPECT_EQ(five.pitch, espeak_GetParameter(espeakPITCH, 0));
  EXPECT_EQ(five.rate, espeak_GetParameter(espeakRATE, 0));
  EXPECT_EQ(kLevelDbByWord[5], 0);  // espeak-ng's own level
}

TEST(VoiceScale, WordsOutsideTheScaleClamp) {
  EXPECT_EQ(ClampVoiceWord(0), 0);
  EXPECT_EQ(ClampVoiceWord(9), 9);
  EXPECT_EQ(ClampVoiceWord(10), 9);
  EXPECT_EQ(ClampVoiceWord(0x7FFF), 9);
  EXPECT_EQ(ClampVoiceWord(0xFFFF), 0);  // -1
  EXPECT_EQ(ClampVoiceWord(0x8000), 0);  // -32768
  EXPECT_EQ(MapVoiceWords({7, 7, 12, 0xFFFF, 3}),
            (EngineVoice{kLevelDbByWord[9], kPitchByWord[0], kRateByWord[3]}));
}

TEST(VoiceScale, LeadingWordsSelectNothing) {
  EXPECT_EQ(MapVoiceWords({0, 0, 2, 4, 6}), MapVoiceWords({0x1234, 0xFFFF, 2, 4, 6}));
}

constexpr const char* kOrdinarySpeech =
    "Hello world. One two three four five six seven eight nine ten. It was the best of "
    "times, it was the worst of times. Enter the Name of the Text file.";

struct Heard {
  double rms_db = 0;    // over the whole file, dB of full scale
  int peak = 0;         // the largest sample magnitude
  double pitch_hz = 0;  // median fundamental
};

Heard Measure(const std::vector<int16_t>& samples) {
  Heard heard;
  double energy = 0;
  for (int16_t s : samples) {
    energy += double(s) * s;
    heard.peak = std::max(heard.peak, std::abs(int(s)));
  }
  heard.rms_db =
      samples.empty() ? -999 : 10 * std::log10(energy / samples.size() / (32768.0 * 32768.0));
  heard.pitch_hz = testing::MedianPitchHz(samples);
  return heard;
}

Heard SpeakAndMeasure(VoiceWords voice) {
  test_support::TempDir dir;
  const std::string path = dir / "voice.wav";
  if (!testing::SpeakToWav(path, {kOrdinarySpeech}, voice)) return {};
  return Measure(testing::ReadWav(path));
}

// Up to 5 the driver only scales the samples: 3 dB a step. Above it the limiter
// takes the loudest sounds back below full scale, so that each step is louder
// still, by less, and no sample is clipped.
TEST(VoiceSteps, VolumeStepsAreThreeDecibelsUpToFiveAndLouderWithoutClippingAbove) {
  std::vector<Heard> heard;
  for (uint16_t word = 0; word < 10; ++word) heard.push_back(SpeakAndMeasure({0, 0, word, 5, 5}));
  for (size_t word = 1; word < 10; ++word) {
    const double step = heard[word].rms_db - heard[word - 1].rms_db;
    if (word <= 5) {
      EXPECT_NEAR(step, 3.0, 0.5) << "volume " << word - 1 << " to " << word;
    } else {
      EXPECT_GT(step, 0.5) << "volume " << word - 1 << " to " << word;
      EXPECT_LT(step, 3.5) << "volume " << word - 1 << " to " << word;
    }
    // espeak-ng saturates at full scale, so clipped speech would show 32767.
    EXPECT_LT(heard[word].peak, 32767) << "volume " << word;
  }
  EXPECT_GT(heard[0].rms_db, -40) << "volume 0 is still heard";
  for (uint16_t pitch : {0, 9}) {
    const Heard loudest = SpeakAndMeasure({0, 0, 9, pitch, 5});
    EXPECT_LT(loudest.peak, 32767) << "volume 9, pitch " << pitch;
  }
}

// Volume 5 is the level of espeak-ng's own program on the same text, so that the
// reader is as loud as the user's other speech tools.
TEST(VoiceSteps, FiveIsAsLoudAsEspeakNg) {
  test_support::TempDir dir;
  const std::string theirs = dir / "espeak-ng.wav";
  const std::string command = "espeak-ng -w '" + theirs + "' '" + kOrdinarySpeech + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Heard espeak_ng = Measure(testing::ReadWav(theirs));
  const Heard five = SpeakAndMeasure({0, 0, 5, 5, 5});
  EXPECT_NEAR(five.rms_db, espeak_ng.rms_db, 1.0);
}

TEST(VoiceSteps, PitchStepsAreEvenInSemitones) {
  std::vector<double> semitones;
  for (uint16_t word = 0; word < 10; ++word) {
    // At full level: the pitch measure leaves out quiet frames.
    const Heard heard = SpeakAndMeasure({0, 0, 9, word, 5});
    ASSERT_GT(heard.pitch_hz, 0) << "pitch " << word;
    semitones.push_back(12 * std::log2(heard.pitch_hz));
  }
  const double even = (semitones[9] - semitones[0]) / 9;
  EXPECT_GT(even, 0.8);  // a step that a listener hears
  for (size_t word = 1; word < 10; ++word) {
    EXPECT_NEAR(semitones[word] - semitones[word - 1], even, 0.4)
        << "pitch " << word - 1 << " to " << word;
  }
}

}  // namespace
}  // namespace driver
