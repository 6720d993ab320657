// The espeak-ng engine's jobs besides speaking: transcriptions and voice choices,
// and the engine voice that each job carries for its reader.
#include "driver/engine/espeak.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/engine/engine.h"
#include "driver/testing/wav_files.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

using test_support::TempDir;

std::optional<std::string> Transcribe(SpeechEngine& engine, const std::string& text,
                                      const std::string& voice_name = "") {
  SpeechJob job;
  job.kind = JobKind::kTranscribe;
  job.text = text;
  job.voiceName = voice_name;
  return engine.Transcribe(job);
}

bool Select(SpeechEngine& engine, const std::string& name) {
  SpeechJob job;
  job.kind = JobKind::kSelectVoice;
  job.text = name;
  return engine.SelectVoice(job);
}

TEST(EspeakEngine, TranscribesInTheVoiceOfTheJob) {
  TempDir dir;
  std::string error;
  auto engine = OpenSpeechEngine({.output = "wav:" + dir / "speech.wav", .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  const auto hello = Transcribe(*engine, "hello");
  ASSERT_TRUE(hello.has_value());
  EXPECT_NE(hello->find("h@l'oU"), std::string::npos) << *hello;

  const auto english = Transcribe(*engine, "acht");
  const auto german = Transcribe(*engine, "acht", "de");
  ASSERT_TRUE(english && german);
  EXPECT_NE(*german, *english);
  EXPECT_EQ(Transcribe(*engine, "acht"), english);  // the next job's own voice again
  EXPECT_EQ(Transcribe(*engine, ""), std::string());
}

// espeak-ng's output varies a little from text to text, so the voices are told
// apart by length: "www" is "double-u double-u double-u" in English and about 40 %
// shorter in German.
TEST(EspeakEngine, SpeaksEachJobInItsOwnVoice) {
  TempDir dir;
  const std::string path = dir / "speech.wav";
  std::string error;
  auto engine = OpenSpeechEngine({.output = "wav:" + path, .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  // How many samples each job added to the WAV file.
  std::vector<double> lengths;
  for (const std::string voice_name : {"", "de", ""}) {
    const size_t before = testing::ReadWav(path).size();
    SpeechJob job;
    job.text = "www";
    job.voiceName = voice_name;
    engine->Speak(job);  // answered once queued: the file has it once it is written
    for (int waited = 0; engine->Unwritten() > 0 && waited < 10000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lengths.push_back(double(testing::ReadWav(path).size() - before));
  }
  ASSERT_GT(lengths[0], 0);
  EXPECT_LT(lengths[1], 0.8 * lengths[0]);
  EXPECT_NEAR(lengths[2], lengths[0], 0.1 * lengths[0]);
}

TEST(EspeakEngine, SelectsOnlyAVoiceItHas) {
  TempDir dir;
  std::string error;
  auto engine = OpenSpeechEngine({.output = "wav:" + dir / "speech.wav", .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  const auto english = Transcribe(*engine, "acht");
  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {
      {"de", true},
      {"en-us", true},
      {" English (America) ", true},
      {"gmw/en", true},  // a voice file below espeak-ng's data directory
      {"no-such-voice", false},
      {"", false},
      {"  ", false},
      {"../lang/gmw/en", false},  // no path with ".." in it, nor an absolute one
      {"gmw/../gmw/en", false},
      {"/usr/share/espeak-ng-data/lang/gmw/en", false},
  };
  for (const Case& c : cases) {
    // The next job without a voice of its own still speaks the driver's voice.
    EXPECT_EQ(Select(*engine, c.name), c.found) << c.name;
    EXPECT_EQ(Transcribe(*engine, "acht"), english) << c.name;
  }
}

TEST(EspeakEngine, TheDriversVoiceIsTheOneOfJobsWithoutTheirOwn) {
  TempDir dir;
  std::string error;
  auto engine = OpenSpeechEngine({.output = "wav:" + dir / "speech.wav", .voice = "de"}, error);
  ASSERT_NE(engine, nullptr) << error;
  const auto german = Transcribe(*engine, "acht", "de");
  EXPECT_NE(Transcribe(*engine, "acht", "en"), german);
  EXPECT_EQ(Transcribe(*engine, "acht"), german);
}

TEST(NullOutput, HasNoPhonemesAndNoVoices) {
  std::string error;
  auto engine = OpenSpeechEngine({.output = "null", .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  EXPECT_EQ(Transcribe(*engine, "hello"), std::nullopt);
  EXPECT_FALSE(Select(*engine, "de"));
}

TEST(TranscribePhonemes, GivesEspeakPhonemeNames) {
  const std::string phonemes = TranscribePhonemes("hello world");
  EXPECT_NE(phonemes.find("h@l'oU"), std::string::npos) << phonemes;
  EXPECT_NE(phonemes.find("w'3:ld"), std::string::npos) << phonemes;
  for (char c : phonemes) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << phonemes;
}

TEST(TranscribePhonemes, ReadsTheTextAsSpeakDoes) {
  const std::string utf8 = TranscribePhonemes("Il \xC3\xA9tait \xC3\xA0 No\xC3\xABl");
  EXPECT_EQ(TranscribePhonemes("Il \x82tait \x85 No\x89l"), utf8);  // code page 437
  EXPECT_NE(TranscribePhonemes("Il etait a Noel"), utf8);           // the accents are read
  EXPECT_EQ(TranscribePhonemes(std::string("one\0\x07two", 9)), TranscribePhonemes("one two"));
  EXPECT_EQ(TranscribePhonemes(""), "");
}

TEST(TranscribePhonemes, FitsATextBuffer) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += "Extraordinary, ";
  const std::string phonemes = TranscribePhonemes(text);
  EXPECT_EQ(phonemes.size(), 255u);
}

// The engine starts in its default voice by that voice's file: the one "en" names.
TEST(SelectVoiceByName, TheDefaultVoiceFileIsTheVoiceOfEn) {
  EXPECT_EQ(ResolveVoiceName("en"), kDefaultVoiceFile);
}

TEST(SelectVoiceByName, ChoosesAnInstalledVoiceOnly) {
  EXPECT_TRUE(SelectVoiceByName("de"));
  const std::string german = TranscribePhonemes("acht");
  EXPECT_TRUE(SelectVoiceByName("  en  "));
  const std::string english = TranscribePhonemes("acht");
  EXPECT_NE(english, german);
  EXPECT_FALSE(SelectVoiceByName("no-such-voice"));
  EXPECT_FALSE(SelectVoiceByName("   "));
  EXPECT_EQ(TranscribePhonemes("acht"), english);  // the voice stayed
}

}  // namespace
}  // namespace driver
