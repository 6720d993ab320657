// sbtalker heard through the private PulseAudio: it is loaded in the foreground in
// a runtime directory of the test's own, readers bind and speak through the reader's
// link (speech::BindSpeechDriver, speech::SpeakText), and the null sink's monitor
// is recorded and measured.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/testing/monitor_recorder.h"
#include "driver/testing/sound_measures.h"
#include "driver/testing/wav_files.h"
#include "host/rendezvous_client.h"
#include "platform/testing/fake_host.h"
#include "protocol/rendezvous.h"
#include "speech/speech_driver.h"
#include "tests/support/private_sbtalker.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using driver::testing::Clock;
using driver::testing::kRate;
using driver::testing::LastAudibleSample;
using driver::testing::MeasureWithSox;
using driver::testing::MonitorRecorder;
using test_support::PrivateSbtalker;
using test_support::TempDir;

constexpr const char* kLine = "Enter the Name of the Text file: ";
constexpr const char* kLongLine =
    "This line is long enough to be cut off by the reader going away, long before the "
    "driver would have come to its end.";

// The reader's side in this process: the multiplex routine and the speech link.
class Reader {
 public:
  Reader() {
    host::InstallMultiplexHandler();
    EXPECT_EQ(speech::BindSpeechDriver(), 1);
  }

 private:
  platform::testing::FakeHost host_;
};

// A reader in a child process, which binds, waits for the go, speaks its text and
// ends (or is killed first).
class ChildReader {
 public:
  explicit ChildReader(const std::string& text) {
    int go[2];
    EXPECT_EQ(pipe(go), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(go[1]);
      Reader reader;
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(2);
      speech::SpeakText(text);
      _exit(0);
    }
    close(go[0]);
    go_ = go[1];
  }
  ~ChildReader() { Kill(); }
  void Go() { EXPECT_EQ(write(go_, "g", 1), 1); }
  // True when the reader ended by itself after speaking.
  bool Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

// What the driver's WAV output holds for each text: its samples and, cut of the
// silence around the speech, its length in seconds.
struct WavText {
  std::vector<int16_t> samples;
  double lengthSeconds;
};

std::vector<WavText> SpeakToWav(const std::vector<std::string>& texts) {
  TempDir dir;
  std::vector<WavText> wavs;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string path = dir / ("text" + std::to_string(i) + ".wav");
    {
      PrivateSbtalker driver(SBTALKER_PATH);
      EXPECT_TRUE(driver.Start({"--output", "wav:" + path}));
      Reader reader;
      speech::SpeakText(texts[i]);
    }
    wavs.push_back({driver::testing::ReadWav(path), MeasureWithSox(path).lengthSeconds});
  }
  return wavs;
}

double Seconds(long samples) { return double(samples) / kRate; }

TEST(SbtalkerAudio, Code7AnswersWhenTheTextHasBeenHeard) {
  const WavText wav = SpeakToWav({kLine})[0];
  const double expected_s = wav.lengthSeconds;
  ASSERT_GT(expected_s, 1.0);
  TempDir dir;
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "pulse"}));
  Reader reader;
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  speech::SpeakText(kLine);
  const long returned = recorder.SampleAt(Clock::now());
  std::this_thread::sleep_for(300ms);
  const auto samples = recorder.Stop();

  driver::testing::WriteWav(dir / "heard.wav", samples);
  EXPECT_NEAR(MeasureWithSox(dir / "heard.wav").lengthSeconds, expected_s, expected_s * 0.1);
  // The pause at the end of the sentence is part of the text's audio: the answer
  // comes after it, give or take the 5 ms pieces in which the monitor is recorded.
  ASSERT_GE(LastAudibleSample(samples), 0);
  const long end = driver::testing::EndOfAudio(samples, wav.samples);
  EXPECT_GE(returned, end - kRate * 5 / 1000)
      << "answered " << Seconds(end - returned) << " s before the end of the audio";
}

TEST(SbtalkerAudio, TwoReadersAreHeardOneAfterTheOther) {
  const std::string first = "The first reader says this line.";
  const std::string second = "And the second one says that.";
  const std::vector<WavText> wavs = SpeakToWav({first, second});
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "pulse"}));
  ChildReader a(first), b(second);
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  a.Go();
  b.Go();
  EXPECT_TRUE(a.Wait());
  EXPECT_TRUE(b.Wait());
  std::this_thread::sleep_for(300ms);
  TempDir dir;
  driver::testing::WriteWav(dir / "heard.wav", recorder.Stop());
  // Spoken at the same time, the two would last as long as the longer one.
  const double both_s = wavs[0].lengthSeconds + wavs[1].lengthSeconds;
  EXPECT_GT(MeasureWithSox(dir / "heard.wav").lengthSeconds, both_s * 0.9);
}

TEST(SbtalkerAudio, AReaderThatGoesAwayIsSilencedWithinATenth) {
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "pulse"}));
  ChildReader reader(kLongLine);
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  reader.Go();
  std::this_thread::sleep_for(800ms);
  const auto killed = Clock::now();
  reader.Kill();
  std::this_thread::sleep_for(500ms);
  const long killed_at = recorder.SampleAt(killed);
  const auto samples = recorder.Stop();
  const long last = LastAudibleSample(samples);
  EXPECT_GT(last, killed_at - kRate / 2) << "nothing was heard before the reader went away";
  EXPECT_LE(last, killed_at + kRate / 10)
      << "speech went on " << Seconds(last - killed_at) << " s after the reader went away";

  // The driver goes on serving.
  Reader next;
  MonitorRecorder again;
  speech::SpeakText("Still here.");
  std::this_thread::sleep_for(200ms);
  EXPECT_GE(LastAudibleSample(again.Stop()), 0);
}

TEST(SbtalkerAudio, TheWavFileIsWholeHoweverTheDriverEnds) {
  for (int signal : {SIGTERM, SIGKILL}) {
    TempDir dir;
    const std::string path = dir / "speech.wav";
    PrivateSbtalker driver(SBTALKER_PATH);
    ASSERT_TRUE(driver.Start({"--output", "wav:" + path}));
    {
      Reader reader;
      speech::SpeakText("One.");
      speech::SpeakText("Two.");
    }
    driver.Stop(signal);
    const size_t samples = driver::testing::ReadWav(path).size();
    EXPECT_GT(samples, size_t{kRate / 2}) << strsignal(signal);
    EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * samples) << strsignal(signal);
  }
}

}  // namespace
