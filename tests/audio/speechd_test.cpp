// sbtalker --engine speechd heard through a private speech-dispatcher (its espeak-ng
// module playing into the private PulseAudio's null sink): texts spoken through the
// reader's link, the null sink's monitor recorded and measured.
#include "driver/engine/speechd.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/testing/monitor_recorder.h"
#include "driver/testing/sound_measures.h"
#include "driver/testing/wav_files.h"
#include "tests/audio/readers.h"
#include "tests/support/private_sbtalker.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using audio_test::ChildReader;
using audio_test::Reader;
using driver::testing::Clock;
using driver::testing::kRate;
using driver::testing::LastAudibleSample;
using driver::testing::MeasureWithSox;
using driver::testing::MonitorRecorder;
using test_support::PrivateSbtalker;
using test_support::TempDir;

// The private speech-dispatcher, for this process and the drivers it starts.
const bool kPrivateSpeechd = (setenv("SPEECHD_ADDRESS", PRIVATE_SPEECHD_ADDRESS, 1), true);

constexpr const char* kLine = "The quick brown fox jumps over the lazy dog.";
constexpr const char* kLongLine =
    "This line is long enough to be cut off by the reader going away, long before "
    "speech-dispatcher would have come to its end of it.";

double Seconds(long samples) { return double(samples) / kRate; }

// What was heard of the texts, spoken one after the other with the voice words
// given (volume, pitch, speed), as a WAV file in dir; Speak's return for the last
// text, as a sample of the recording, in returned_at.
std::string HearTexts(const TempDir& dir, const std::string& name,
                      const std::vector<std::string>& texts, uint16_t volume = 5,
                      uint16_t pitch = 5, uint16_t speed = 5, long* returned_at = nullptr) {
  PrivateSbtalker driver(SBTALKER_PATH);
  EXPECT_TRUE(driver.Start({"--engine", "speechd"}));
  Reader reader;
  speech::SetVoice(0, 0, volume, pitch, speed);
  MonitorRecorder recorder;
  EXPECT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  for (const std::string& text : texts) speech::SpeakText(text);
  if (returned_at) *returned_at = recorder.SampleAt(Clock::now());
  std::this_thread::sleep_for(400ms);
  const std::string path = dir / (name + ".wav");
  driver::testing::WriteWav(path, recorder.Stop());
  return path;
}

TEST(SpeechdEngine, VoiceWordsAreSpreadEvenlyAroundTheDefault) {
  const std::pair<uint16_t, int> levels[] = {{0, -100}, {1, -80}, {4, -20}, {5, 0},
                                             {6, 20},   {9, 80},  {200, 80}};
  for (auto [word, level] : levels) EXPECT_EQ(driver::SpeechdLevel(word), level) << word;
  EXPECT_EQ(driver::SpeechdLevel(uint16_t(-3)), -100);  // a word is signed
}

TEST(SpeechdEngine, ATextIsHeardAndAnsweredOnceItHasBeenHeard) {
  TempDir dir;
  long returned = 0;
  const std::string heard = HearTexts(dir, "heard", {kLine}, 5, 5, 5, &returned);
  const std::vector<int16_t> samples = driver::testing::ReadWav(heard);
  const long last = LastAudibleSample(samples);
  ASSERT_GE(last, 0) << "nothing was heard";
  EXPECT_GT(MeasureWithSox(heard).lengthSeconds, 1.0);
  // speech-dispatcher reports the end once its module has played the text: the
  // answer comes after the last sound, give or take the monitor's 5 ms pieces.
  EXPECT_GE(returned, last - kRate * 5 / 1000)
      << "answered " << Seconds(last - returned) << " s before the end of the audio";
}

TEST(SpeechdEngine, VolumeAndSpeedWordsChangeWhatIsHeard) {
  TempDir dir;
  const double quiet = MeasureWithSox(HearTexts(dir, "quiet", {kLine}, 1, 5, 5)).rms;
  const double loud = MeasureWithSox(HearTexts(dir, "loud", {kLine}, 9, 5, 5)).rms;
  EXPECT_GT(loud, quiet * 1.5) << "volume 9 against volume 1";
  const double slow = MeasureWithSox(HearTexts(dir, "slow", {kLine}, 5, 5, 1)).lengthSeconds;
  const double fast = MeasureWithSox(HearTexts(dir, "fast", {kLine}, 5, 5, 9)).lengthSeconds;
  EXPECT_LT(fast, slow * 0.8) << "speed 9 against speed 1";
}

TEST(SpeechdEngine, TwoReadersAreHeardOneAfterTheOther) {
  TempDir dir;
  const double first = MeasureWithSox(HearTexts(dir, "first", {kLine})).lengthSeconds;
  const double second = MeasureWithSox(HearTexts(dir, "second", {kLongLine})).lengthSeconds;
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--engine", "speechd"}));
  ChildReader a(kLine), b(kLongLine);
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  a.Go();
  b.Go();
  EXPECT_TRUE(a.Wait());
  EXPECT_TRUE(b.Wait());
  std::this_thread::sleep_for(400ms);
  driver::testing::WriteWav(dir / "both.wav", recorder.Stop());
  // Spoken at once, or one cutting the other off, they would last as long as the longer.
  EXPECT_GT(MeasureWithSox(dir / "both.wav").lengthSeconds, (first + second) * 0.9);
}

TEST(SpeechdEngine, AReaderThatGoesAwayIsSilencedAtOnce) {
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--engine", "speechd"}));
  ChildReader reader(kLongLine);
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  reader.Go();
  std::this_thread::sleep_for(1500ms);
  const auto killed = Clock::now();
  reader.Kill();
  std::this_thread::sleep_for(800ms);
  const long killed_at = recorder.SampleAt(killed);
  const auto samples = recorder.Stop();
  const long last = LastAudibleSample(samples);
  EXPECT_GT(last, killed_at - kRate / 2) << "nothing was heard before the reader went away";
  // The cancel goes to speech-dispatcher at once; its module stops within its own
  // audio buffer.
  EXPECT_LE(last, killed_at + kRate / 4)
      << "speech went on " << Seconds(last - killed_at) << " s after the reader went away";
}

TEST(SpeechdEngine, WithoutASpeechDispatcherLoadingFailsInOneLine) {
  PrivateSbtalker driver(SBTALKER_PATH);  // its runtime only
  test_support::ScopedEnv nowhere("SPEECHD_ADDRESS", "unix_socket:/nonexistent/speechd.sock");
  const test_support::ProgramRun run =
      test_support::RunProgram({SBTALKER_PATH, "--engine", "speechd", "--foreground"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output.rfind("sbtalker: cannot connect to speech-dispatcher: ", 0), 0u)
      << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  EXPECT_FALSE(driver.Answers());
}

TEST(SpeechdEngine, VoicesAreSpeechDispatchersAndChosenByNameOrLanguage) {
  PrivateSbtalker runtime(SBTALKER_PATH);  // its runtime only
  const test_support::ProgramRun list =
      test_support::RunProgram({SBTALKER_PATH, "--engine", "speechd", "--list-voices"});
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("\tde\t"), std::string::npos) << list.output.substr(0, 400);
  for (const char* voice : {"de", "German"}) {
    PrivateSbtalker driver(SBTALKER_PATH);
    EXPECT_TRUE(driver.Start({"--engine", "speechd", "--voice", voice})) << voice;
  }
  PrivateSbtalker unknown_runtime(SBTALKER_PATH);  // its runtime only
  const test_support::ProgramRun unknown = test_support::RunProgram(
      {SBTALKER_PATH, "--engine", "speechd", "--voice", "vulcan", "--foreground"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.output.find("no voice or language \"vulcan\""), std::string::npos)
      << unknown.output;
}

}  // namespace
