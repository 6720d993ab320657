// Opening the engine: every output that cannot be opened says why, in one line; the
// silent outputs answer without a sound server.
#include <gtest/gtest.h>

#include "driver/engine/engine.h"
#include "driver/engine/espeak.h"
#include "driver/sink/sink.h"
#include "driver/testing/monitor_recorder.h"
#include "driver/testing/wav_files.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using testing::Clock;

TEST(OpenSpeechEngine, FailsLoudlyWhenTheOutputCannotOpen) {
  TempDir dir;
  // A socket that does not exist makes "pulse" fail even on a machine where a sound server is
  // running.
  ScopedEnv no_server("PULSE_SERVER", ("unix:" + dir / "no-such-socket").c_str());
  struct Case {
    EngineOptions options;
    std::string reason;
  };
  // Each row fails at a different step: the sink's opening, the lookup of the output, or, in the
  // last row, the voice, since its output is a valid one. "wav:" has the prefix but no path, so no
  // row of the table takes it.
  const Case cases[] = {
      {{.output = "pulse", .voice = ""}, "sound server"},
      {{.output = "wav:" + dir / "missing/speech.wav", .voice = ""}, "WAV file"},
      {{.output = "alsa:no-such-device", .voice = ""}, "ALSA device no-such-device"},
      {{.output = "speakers", .voice = ""}, "unknown audio output"},
      {{.output = "wav:", .voice = ""}, "unknown audio output"},
      {{.output = "null-realtime", .voice = "no-such-voice"}, "no voice \"no-such-voice\""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(OpenSpeechEngine(c.options, error), nullptr) << c.options.output;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // A failed open leaves nothing behind: the next one works.
  std::string error;
  EXPECT_NE(OpenSpeechEngine({.output = "wav:" + dir / "speech.wav", .voice = ""}, error), nullptr)
      << error;
}

TEST(OpenSpeechEngine, TakesAVoiceByName) {
  std::string error;
  // This output needs no sound device, so the test can run on a machine without one.
  EXPECT_NE(OpenSpeechEngine({.output = "null-realtime", .voice = "de"}, error), nullptr) << error;
  const auto voices = EspeakVoiceNames();
  EXPECT_NE(std::find(voices.begin(), voices.end(), "English (America)"), voices.end());
}

TEST(NullRealtimeOutput, LastsAsLongAsTheAudioWould) {
  TempDir dir;
  const std::string text = "This text takes a while to say.";
  // The same text is first recorded to learn how long its audio is. Without that file the expected
  // time would mean nothing, so a failure ends the test here.
  ASSERT_TRUE(testing::SpeakToWav(dir / "speech.wav", {text}));
  const double audio_s = double(testing::ReadWav(dir / "speech.wav").size()) / testing::kRate;

  std::string error;
  auto engine = OpenSpeechEngine({.output = "null-realtime", .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  SpeechJob job;
  job.text = text;
  // The clock starts after the engine is open, or the time spent opening it could hide an answer
  // that came too early. Only a lower bound is checked, so a slow machine cannot fail the test.
  const auto start = Clock::now();
  engine->Speak(job);
  // Answered when the answer's lead is left, as a device would be.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(),
            audio_s - std::chrono::duration<double>(kAnswerLead).count());
}

}  // namespace
}  // namespace driver
