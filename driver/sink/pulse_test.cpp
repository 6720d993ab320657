// The pulse sink through a real sound server: the private PulseAudio's null sink,
// its monitor recorded while the engine speaks, the recording measured.
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <optional>
#include <thread>

#include "driver/engine/engine.h"
#include "driver/sink/sink.h"
#include "driver/testing/monitor_recorder.h"
#include "driver/testing/own_pulse_server.h"
#include "driver/testing/sound_measures.h"
#include "driver/testing/speak_and_record.h"
#include "driver/testing/wav_files.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;
using testing::Clock;
using testing::MeasureWithSox;
using testing::MonitorRecorder;
using testing::OwnServer;
using testing::SpeakAndRecord;
using testing::Take;

constexpr const char* kLine = "The quick brown fox jumps over the lazy dog.";

double Seconds(long samples) { return double(samples) / testing::kRate; }

TEST(PulseSink, PlaysTheTextInFullAndAnswersWhenItHasBeenHeard) {
  TempDir dir;
  ASSERT_TRUE(testing::SpeakToWav(dir / "wav-sink.wav", {kLine}));
  const Take take = SpeakAndRecord("pulse", kLine);
  testing::WriteWav(dir / "played.wav", take.samples);

  const double expected_s = MeasureWithSox(dir / "wav-sink.wav").lengthSeconds;
  const double played_s = MeasureWithSox(dir / "played.wav").lengthSeconds;
  ASSERT_GT(expected_s, 1.0);
  EXPECT_NEAR(played_s, expected_s, expected_s * 0.1);

  // The answer comes once the last sample but for the answer's lead was played, the
  // silence at the end of the sentence included: give or take the 5 ms pieces in
  // which the monitor is recorded.
  const long end = testing::EndOfAudio(take.samples, testing::ReadWav(dir / "wav-sink.wav"));
  const long lead = testing::kRate * kAnswerLead.count() / 1000;
  EXPECT_GE(take.returnedAt, end - lead - testing::kRate * 5 / 1000)
      << "answered " << Seconds(end - take.returnedAt) << " s before the end of the audio";
}

// Texts one after another are one continuous stream: the silence heard between
// them is the silence between them in the WAV sink's file, no more.
TEST(PulseSink, SuccessiveTextsFollowWithoutAnAddedGap) {
  const std::vector<std::string> texts = {"The first line.", "The second line.", "And the third."};
  TempDir dir;
  ASSERT_TRUE(testing::SpeakToWav(dir / "wav-sink.wav", texts));
  const std::vector<long> expected = testing::Silences(testing::ReadWav(dir / "wav-sink.wav"));
  ASSERT_EQ(expected.size(), texts.size() - 1);

  std::string error;
  auto engine = OpenSpeechEngine({.output = "pulse", .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  for (const std::string& text : texts) {
    SpeechJob job;
    job.text = text;
    engine->Speak(job);
  }
  std::this_thread::sleep_for(300ms);
  const std::vector<long> heard = testing::Silences(recorder.Stop());
  ASSERT_EQ(heard.size(), expected.size());
  for (size_t i = 0; i < heard.size(); ++i) {
    // The monitor records every sample the sink plays, so silences compare exactly;
    // a drained and restarted stream adds several milliseconds.
    EXPECT_LE(heard[i] - expected[i], testing::kRate / 1000)
        << "between texts " << i << " and " << i + 1 << ": " << Seconds(heard[i] - expected[i])
        << " s of silence added";
  }
}

TEST(PulseSink, VoiceWordsChangeWhatIsHeard) {
  TempDir dir;
  struct Case {
    const char* name;
    VoiceWords low, high;
    double (*measure)(const TempDir&, const std::string&, const std::vector<int16_t>&);
  };
  const auto rms = [](const TempDir&, const std::string& path, const std::vector<int16_t>&) {
    return MeasureWithSox(path).rms;
  };
  const auto length = [](const TempDir&, const std::string& path, const std::vector<int16_t>&) {
    return MeasureWithSox(path).lengthSeconds;
  };
  const auto pitch = [](const TempDir&, const std::string&, const std::vector<int16_t>& samples) {
    return testing::MedianPitchHz(samples);
  };
  const Case cases[] = {
      {"volume (RMS)", testing::Voice(1, 5, 5), testing::Voice(9, 5, 5), +rms},
      {"speed (1 / length)", testing::Voice(5, 5, 9), testing::Voice(5, 5, 1),
       +length},  // faster is shorter: low and high swapped
      {"pitch (Hz)", testing::Voice(5, 1, 5), testing::Voice(5, 9, 5), +pitch},
  };
  for (const Case& c : cases) {
    double measures[2];
    int i = 0;
    for (const VoiceWords& voice : {c.low, c.high}) {
      const Take take = SpeakAndRecord("pulse", "Seven lazy dogs were sleeping.", voice);
      const std::string path = dir / (std::string("take") + char('0' + i) + ".wav");
      testing::WriteWav(path, take.samples);
      measures[i++] = c.measure(dir, path, take.samples);
    }
    EXPECT_GT(measures[0], 0) << c.name;
    EXPECT_LT(measures[0], measures[1]) << c.name;
  }
}

TEST(PulseSink, CancelSilencesTheTextWithinATenthOfASecond) {
  const std::string text =
      "This is a long text that would take several seconds to say, so that there is time "
      "to cancel it somewhere in the middle.";
  const Take take = SpeakAndRecord("pulse", text, {}, 700ms);
  const long last = testing::LastAudibleSample(take.samples);
  ASSERT_GE(take.cancelledAt, 0);
  EXPECT_LE(last, take.cancelledAt + testing::kRate / 10)
      << "sound went on " << Seconds(last - take.cancelledAt) << " s after the cancel";
  EXPECT_LE(take.returnedAt, take.cancelledAt + testing::kRate / 10)
      << "answered " << Seconds(take.returnedAt - take.cancelledAt) << " s after the cancel";
  // Something was said before the cancel.
  EXPECT_GT(last, take.cancelledAt - testing::kRate / 2);
}

// A working server is never given up on: not when a text comes after the stream has
// stood idle for seconds or run dry for a moment (a key's call between two lines),
// nor after a text cut short by a cancel, and each of those texts lasts about as
// long as its audio. Each round has a stream of its own, as a driver loaded anew.
TEST(PulseSink, AWorkingServerIsNotLostAfterIdleTimeOrACancel) {
  std::mutex mutex;
  std::vector<std::string> notices;
  SetSinkNotices([&](const std::string& line) {
    std::lock_guard lock(mutex);
    notices.push_back(line);
  });
  std::unique_ptr<SpeechEngine> engine;
  const char* line = "Yes, go on.";
  TempDir dir;
  ASSERT_TRUE(testing::SpeakToWav(dir / "line.wav", {line}));
  const double line_s = MeasureWithSox(dir / "line.wav").lengthSeconds;
  auto speak = [&](const char* text, std::optional<Clock::duration> cancel_after) {
    SpeechJob job;
    job.text = text;
    std::thread canceller;
    if (cancel_after) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(*cancel_after);
        job.cancelled = true;
      });
    }
    const auto start = Clock::now();
    engine->Speak(job);
    if (canceller.joinable()) canceller.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (int round = 0; round < 4; ++round) {
    std::string error;
    engine = OpenSpeechEngine({.output = "pulse", .voice = ""}, error);
    ASSERT_NE(engine, nullptr) << error;
    speak("The first line.", std::nullopt);
    std::this_thread::sleep_for(5s);
    EXPECT_LT(speak(line, std::nullopt), line_s + 0.5) << "round " << round << ", after idle";
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(speak(line, std::nullopt), line_s + 0.5) << "round " << round << ", after a moment";
    speak("A longer line, during which a key is pressed, so that it is cut short.", 600ms);
    EXPECT_LT(speak(line, std::nullopt), line_s + 0.5) << "round " << round << ", after a cancel";
  }
  SetSinkNotices(nullptr);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(notices.empty()) << notices.front();
}

TEST(PulseSink, ConnectsAnewWhenTheServerRestarts) {
  OwnServer server;
  ASSERT_TRUE(server.Start());
  test_support::ScopedEnv use_it("PULSE_SERVER", server.server());
  std::string error;
  auto engine = OpenSpeechEngine({.output = "pulse", .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  auto speak = [&](const char* text) {
    SpeechJob job;
    job.text = text;
    engine->Speak(job);
  };
  speak("Before.");

  server.Stop();
  speak("While the server is away.");  // said to nobody, but answered
  ASSERT_TRUE(server.Start());

  MonitorRecorder recorder(server.server());
  ASSERT_TRUE(recorder.ok());
  speak("After the restart.");
  std::this_thread::sleep_for(200ms);
  const auto samples = recorder.Stop();
  EXPECT_GT(testing::LastAudibleSample(samples), 0) << "nothing was heard after the restart";
}

TEST(PulseSink, GivesUpOnAStuckServerAndGoesOnWhenItIsBack) {
  OwnServer server;
  ASSERT_TRUE(server.Start());
  test_support::ScopedEnv use_it("PULSE_SERVER", server.server());
  std::string error;
  auto engine = OpenSpeechEngine({.output = "pulse", .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  SpeechJob stuck;
  stuck.text = "A long text, during which the sound server stops answering for a while.";
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    server.Signal(SIGSTOP);
  });
  engine->Speak(stuck);  // comes back although the server never drains
  stopper.join();
  server.Signal(SIGCONT);

  MonitorRecorder recorder(server.server());
  ASSERT_TRUE(recorder.ok());
  SpeechJob after;
  after.text = "Back again.";
  engine->Speak(after);
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(testing::LastAudibleSample(recorder.Stop()), 0) << "nothing was heard afterwards";
}

}  // namespace
}  // namespace driver
