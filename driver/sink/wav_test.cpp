// The wav:PATH sink: one file for everything spoken, whole after every text.
#include <gtest/gtest.h>

#include "driver/engine/engine.h"
#include "driver/testing/wav_files.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

using test_support::TempDir;
using testing::ReadWav;
using testing::SpeakToWav;

TEST(WavSink, HeaderIsUpToDateAfterEveryText) {
  TempDir dir;
  const std::string path = dir / "speech.wav";
  std::string error;
  auto engine = OpenSpeechEngine({.output = "wav:" + path, .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  EXPECT_TRUE(ReadWav(path).empty());  // readable, and empty, before the first text

  SpeechJob first;
  first.text = "One line.";
  engine->Speak(first);
  // Read while the sink still holds the file open, as after a kill.
  const size_t after_first = ReadWav(path).size();
  EXPECT_GT(after_first, size_t{testing::kRate / 4});

  SpeechJob second;
  second.text = "And another.";
  engine->Speak(second);
  const size_t after_second = ReadWav(path).size();
  EXPECT_GT(after_second, after_first + testing::kRate / 4);
  EXPECT_EQ(std::filesystem::file_size(path), 44 + after_second * 2);  // header + samples
}

TEST(WavSink, Utf8AndCp437OfOneTextSoundAlike) {
  TempDir dir;
  ASSERT_TRUE(SpeakToWav(dir / "utf8.wav", {"Il \xC3\xA9tait une fois \xC3\xA0 No\xC3\xABl"}));
  ASSERT_TRUE(SpeakToWav(dir / "cp437.wav", {"Il \x82tait une fois \x85 No\x89l"}));
  // espeak-ng carries some state from text to text, so equal texts give samples
  // that differ a little; their lengths agree closely.
  const double utf8 = double(ReadWav(dir / "utf8.wav").size());
  const double cp437 = double(ReadWav(dir / "cp437.wav").size());
  ASSERT_GT(utf8, testing::kRate);
  EXPECT_NEAR(cp437, utf8, utf8 * 0.02);
}

TEST(WavSink, ControlCharactersAreNotSpoken) {
  TempDir dir;
  ASSERT_TRUE(SpeakToWav(dir / "plain.wav", {"Hello there"}));
  ASSERT_TRUE(SpeakToWav(dir / "controls.wav", {std::string("Hello\a\x1B\0there", 14)}));
  const double plain = double(ReadWav(dir / "plain.wav").size());
  ASSERT_GT(plain, testing::kRate / 2);
  EXPECT_NEAR(double(ReadWav(dir / "controls.wav").size()), plain, plain * 0.02);
}

}  // namespace
}  // namespace driver
