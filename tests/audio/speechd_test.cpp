// sbtalker --engine speechd heard through a private speech-dispatcher (its espeak-ng
// module playing into the private PulseAudio's null sink): texts spoken through the
// reader's link, the null sink's monitor recorded and measured; and files read by
// talkron while a speech-dispatcher of the test's own is killed or stopped.
#include "driver/engine/speechd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/sink/sink.h"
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
using test_support::RunProgram;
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
// text, as a sample of the recording, in returned_at; the driver's call log in log.
std::string HearTexts(const TempDir& dir, const std::string& name,
                      const std::vector<std::string>& texts, uint16_t volume = 5,
                      uint16_t pitch = 5, uint16_t speed = 5, long* returned_at = nullptr,
                      const std::vector<std::string>& voice = {},
                      std::vector<std::string>* log = nullptr) {
  PrivateSbtalker driver(SBTALKER_PATH);
  std::vector<std::string> args = {"--engine", "speechd"};
  args.insert(args.end(), voice.begin(), voice.end());
  if (!driver.Start(args)) return "";  // the failure says why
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
  if (log) *log = driver.LogLines();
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

// While speech-dispatcher is lost, a text takes the time it would have been heard.
TEST(SpeechdEngine, TheTimeATextTakesUnheardIsNearItsHeardLength) {
  TempDir dir;
  for (uint16_t speed : {1, 5, 9}) {
    const double heard =
        MeasureWithSox(HearTexts(dir, "speed" + std::to_string(speed), {kLongLine}, 5, 5, speed))
            .lengthSeconds;
    const double estimate =
        std::chrono::duration<double>(driver::SpeechdSpokenTime(kLongLine, speed)).count();
    EXPECT_NEAR(estimate, heard, heard * 0.25) << "speed " << speed;
  }
}

// A line with no clause mark waits, and is spoken with the next text, a full
// buffer's worth: that utterance, longer than a text buffer, is heard whole through
// speech-dispatcher, as much speech as the same texts spoken apart.
TEST(SpeechdEngine, AJoinedUtteranceLongerThanATextBufferIsHeardWhole) {
  std::string full;
  while (full.size() < 200) full += "and then more words that go on without a mark ";
  const std::vector<std::string> texts = {
      "a line of words that runs on and on without a mark at its end", full,
      "until at last the sentence ends."};
  double speech[2] = {0, 0};
  for (const bool apart : {false, true}) {
    PrivateSbtalker driver(SBTALKER_PATH);
    std::vector<std::string> args = {"--engine", "speechd"};
    if (apart) args.insert(args.end(), {"--lines", "apart"});
    ASSERT_TRUE(driver.Start(args));
    Reader reader;
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    std::this_thread::sleep_for(100ms);
    for (const std::string& text : texts) speech::SpeakText(text);
    std::this_thread::sleep_for(400ms);
    speech[apart] = driver::testing::AudibleSeconds(recorder.Stop());
    size_t longest = 0;
    for (const std::string& line : driver.LogLines())
      if (line.starts_with("spoken ")) longest = std::max(longest, line.size() - 7);
    EXPECT_EQ(longest > 255, !apart) << longest;
  }
  ASSERT_GT(speech[1], 5.0);
  EXPECT_GT(speech[0], 0.92 * speech[1]);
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
  {
    PrivateSbtalker no_driver(SBTALKER_PATH);  // its runtime only
    const test_support::ProgramRun list =
        no_driver.Command({"--engine", "speechd", "--list-voices"});
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("\tde\t"), std::string::npos) << list.output.substr(0, 400);
  }
  for (const char* voice : {"de", "German"}) {
    PrivateSbtalker driver(SBTALKER_PATH);
    EXPECT_TRUE(driver.Start({"--engine", "speechd", "--voice", voice})) << voice;
  }
  PrivateSbtalker no_driver(SBTALKER_PATH);
  const test_support::ProgramRun unknown =
      no_driver.Command({"--engine", "speechd", "--voice", "vulcan", "--foreground"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.output.find("no voice or language \"vulcan\""), std::string::npos)
      << unknown.output;
}

// The default voice follows the text's language through speech-dispatcher's
// language setting: a German sentence is heard as long as in its German voice,
// which speaks it some 15 % longer than its English one.
TEST(SpeechdEngine, TheDefaultVoiceFollowsTheTextsLanguage) {
  TempDir dir;
  const std::vector<std::string> texts = {"Wir treffen uns am 21. März 2024 um 18 Uhr im Bahnhof."};
  std::vector<std::string> log;
  const double heard =
      MeasureWithSox(HearTexts(dir, "auto", texts, 5, 5, 5, nullptr, {}, &log)).lengthSeconds;
  const double german =
      MeasureWithSox(HearTexts(dir, "de", texts, 5, 5, 5, nullptr, {"--voice", "de"}))
          .lengthSeconds;
  const double english =
      MeasureWithSox(HearTexts(dir, "en", texts, 5, 5, 5, nullptr, {"--voice", "en-GB"}))
          .lengthSeconds;
  ASSERT_GT(german, english * 1.08) << "the voices are not told apart by length";
  EXPECT_NEAR(heard, german, german * 0.03) << "English: " << english;
  bool told = false;
  for (const std::string& line : log) told |= line.ends_with(": text in German; voice de");
  EXPECT_TRUE(told);
}

// A speech-dispatcher of the test's own (on the private PulseAudio), to be killed,
// stopped and started again; SPEECHD_ADDRESS names it while it lives.
class OwnSpeechd {
 public:
  OwnSpeechd() : address_("SPEECHD_ADDRESS", "unix_socket:" + dir_ / "speechd.sock") {
    EXPECT_TRUE(Start());
  }
  ~OwnSpeechd() { Kill(); }
  bool Start() { return RunProgram({kScripts + "/private-speechd", dir_.str()}).status == 0; }
  void Kill() { RunProgram({kScripts + "/private-speechd-stop", dir_.str()}); }
  // SIGSTOP or SIGCONT to the server.
  void Signal(int signal) {
    const std::vector<std::string> pid = test_support::FileLines(dir_ / "speechd.pid");
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(kill(std::stoi(pid[0]), signal), 0);
  }

 private:
  static inline const std::string kScripts = PRIVATE_SPEECHD_SCRIPTS;
  TempDir dir_;
  test_support::ScopedEnv address_;
};

// A file of numbered lines read by talkron from start to end: its exit status, and
// how long it took against how long its lines take to be spoken.
struct ReadingRun {
  int status = -1;
  double seconds = 0, spokenSeconds = 0;
  std::string output;
};

ReadingRun ReadLines(const TempDir& dir, int count, int first = 1) {
  std::string text;
  ReadingRun run;
  for (int i = first; i < first + count; ++i) {
    const std::string line = "This is line " + std::to_string(i) + " of the text, read aloud.";
    text += line + "\r\n";
    run.spokenSeconds += std::chrono::duration<double>(driver::SpeechdSpokenTime(line, 5)).count();
  }
  const std::string path = dir / ("lines" + std::to_string(first) + ".txt");
  std::ofstream(path, std::ios::binary) << text;
  const auto start = Clock::now();
  const test_support::ProgramRun reading =
      RunProgram({"/bin/sh", "-c", "printf '%s\\n' '" + path + "' | '" + TALKRON_PATH + "' /Q"});
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.status = reading.status;
  run.output = reading.output;
  return run;
}

// The call log's "note" lines that hold `what` (each written after its line on stderr).
long Notes(const PrivateSbtalker& driver, const std::string& what) {
  long notes = 0;
  for (const std::string& line : driver.LogLines())
    notes += line.starts_with("note ") && line.find(what) != std::string::npos;
  return notes;
}

// The driver's standard error lines that begin with `what`.
long ErrorLines(const PrivateSbtalker& driver, const std::string& what) {
  const std::string output = driver.Output();
  long lines = 0;
  for (size_t at = output.find("sbtalker: " + what); at != std::string::npos;
       at = output.find("sbtalker: " + what, at + 1))
    ++lines;
  return lines;
}

// The job's progress mark moves while its text is spoken and, once speech-dispatcher
// is found stopped, on the play clock: the reader's signs of life never pause, the
// stop is noticed within 5 s, and the text still takes its time.
TEST(SpeechdEngine, ProgressMovesOnWhenSpeechDispatcherStops) {
  OwnSpeechd speechd;
  std::mutex lock;
  std::vector<std::pair<std::string, Clock::time_point>> notices;
  driver::SetSinkNotices([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    notices.emplace_back(line, Clock::now());
  });
  std::string error;
  std::unique_ptr<driver::SpeechEngine> engine = driver::OpenSpeechdEngine("", error);
  ASSERT_TRUE(engine) << error;
  driver::SpeechJob job;
  job.text = kLongLine;
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread speaking([&] {
    engine->Speak(job);
    done = true;
  });
  std::this_thread::sleep_for(1500ms);
  const auto stopped = Clock::now();
  speechd.Signal(SIGSTOP);
  int64_t longest_gap_ns = 0;
  while (!done) {
    if (const int64_t mark = job.progress.LastMarkNs(); mark != 0)
      longest_gap_ns = std::max(longest_gap_ns, driver::SpeechProgress::Now() - mark);
    std::this_thread::sleep_for(20ms);
  }
  speaking.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  speechd.Signal(SIGCONT);
  EXPECT_TRUE(test_support::WaitFor([&] {
    std::lock_guard<std::mutex> hold(lock);
    return notices.size() >= 2;
  }));
  engine.reset();
  driver::SetSinkNotices(nullptr);

  EXPECT_GT(took,
            0.8 * std::chrono::duration<double>(driver::SpeechdSpokenTime(kLongLine, 5)).count());
  EXPECT_LT(longest_gap_ns, 1'000'000'000) << "the marks paused";
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].first.rfind("speech-dispatcher is lost (it does not answer)", 0), 0u)
      << notices[0].first;
  const double noticed = std::chrono::duration<double>(notices[0].second - stopped).count();
  EXPECT_LT(noticed, 5.0);
  RecordProperty("noticed_after_ms", static_cast<int>(noticed * 1000));
  EXPECT_EQ(notices[1].first, "speech-dispatcher is back; speech is heard again");
}

constexpr const char* kLost = "speech-dispatcher is lost";
constexpr const char* kBack = "speech-dispatcher is back";

// How speech-dispatcher is lost: killed or stopped for 12 s, while a file is read or
// while the driver is idle.
struct Loss {
  const char* name;
  bool stopped;
  bool idle;
};

void PrintTo(const Loss& loss, std::ostream* out) { *out << loss.name; }

class SpeechdLoss : public testing::TestWithParam<Loss> {};

// Every reading ends well and at speaking pace, heard or not; the loss is said once
// and the return once, and what is read after it is heard.
TEST_P(SpeechdLoss, PaceKeptThenHeardAgain) {
  const Loss loss = GetParam();
  TempDir dir;
  OwnSpeechd speechd;
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--engine", "speechd"}));
  EXPECT_EQ(ReadLines(dir, 1).status, 0);
  const auto lose = [&] {
    if (loss.stopped)
      speechd.Signal(SIGSTOP);
    else
      speechd.Kill();
  };
  if (loss.idle) {
    lose();
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(Notes(driver, kLost), 1) << "not noticed within 5 s of idle";
  }
  std::thread losing([&] {
    if (!loss.idle) {
      std::this_thread::sleep_for(2500ms);
      lose();
    }
    if (loss.stopped) {
      std::this_thread::sleep_for(12s);
      speechd.Signal(SIGCONT);
    }
  });
  const ReadingRun unheard = ReadLines(dir, loss.stopped ? 8 : 5, 2);
  losing.join();
  EXPECT_EQ(unheard.status, 0) << unheard.output;
  EXPECT_GT(unheard.seconds, unheard.spokenSeconds * 0.7)
      << "a reading of " << unheard.spokenSeconds << " s of speech";
  if (!loss.stopped) {
    EXPECT_TRUE(speechd.Start());
  }
  EXPECT_TRUE(test_support::WaitFor([&] { return Notes(driver, kBack) > 0; })) << driver.Output();

  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  const ReadingRun heard = ReadLines(dir, 2, 20);
  EXPECT_EQ(heard.status, 0) << heard.output;
  EXPECT_GT(heard.seconds, heard.spokenSeconds * 0.7);
  EXPECT_GE(LastAudibleSample(recorder.Stop()), 0) << "nothing was heard after the return";
  for (const char* said : {kLost, kBack}) {
    EXPECT_EQ(Notes(driver, said), 1) << said;
    EXPECT_EQ(ErrorLines(driver, said), 1) << driver.Output();
  }
}

INSTANTIATE_TEST_SUITE_P(Lost, SpeechdLoss,
                         testing::Values(Loss{"KilledReading", false, false},
                                         Loss{"KilledIdle", false, true},
                                         Loss{"Stopped12s", true, false}),
                         [](const testing::TestParamInfo<Loss>& info) { return info.param.name; });

}  // namespace
