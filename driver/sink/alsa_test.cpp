// The alsa sink through ALSA's pulse plugin (the device "pulse"), which plays into
// the private PulseAudio, so that what the device played can be recorded.
#include <gtest/gtest.h>

#include "driver/engine/engine.h"
#include "driver/sink/sink.h"
#include "driver/testing/monitor_recorder.h"
#include "driver/testing/sound_measures.h"
#include "driver/testing/speak_and_record.h"
#include "driver/testing/wav_files.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;
using testing::MeasureWithSox;

constexpr const char* kDevice = "alsa:pulse";
constexpr const char* kLine = "The quick brown fox jumps over the lazy dog.";

double Seconds(long samples) { return double(samples) / testing::kRate; }

TEST(AlsaSink, PlaysTheTextInFullAndAnswersWhenItHasBeenHeard) {
  TempDir dir;
  ASSERT_TRUE(testing::SpeakToWav(dir / "wav-sink.wav", {kLine}));
  const testing::Take take = testing::SpeakAndRecord(kDevice, kLine);
  testing::WriteWav(dir / "played.wav", take.samples);

  // The tolerance is a tenth either way: a text of 3 s in the WAV file may last 2.7 to 3.3 s as
  // recorded.
  const double expected_s = MeasureWithSox(dir / "wav-sink.wav").lengthSeconds;
  EXPECT_NEAR(MeasureWithSox(dir / "played.wav").lengthSeconds, expected_s, expected_s * 0.1);
  ASSERT_GE(testing::LastAudibleSample(take.samples), 0);
  const long end = testing::EndOfAudio(take.samples, testing::ReadWav(dir / "wav-sink.wav"));
  // Answered when the answer's lead is left to be heard (give or take a 5 ms piece).
  const long lead = testing::kRate * kAnswerLead.count() / 1000;
  // Only an early answer fails here; a late one passes. The slack is in samples: at a rate of
  // 22050, 5 ms comes to 110.
  EXPECT_GE(take.returnedAt, end - lead - testing::kRate * 5 / 1000)
      << "answered " << Seconds(end - take.returnedAt) << " s before the end of the audio";
}

TEST(AlsaSink, TheDeviceRunsOnBetweenTextsAndPlaysTheNextInFull) {
  TempDir dir;
  ASSERT_TRUE(testing::SpeakToWav(dir / "wav-sink.wav", {"Second text."}));
  std::string error;
  auto engine = OpenSpeechEngine({.output = kDevice, .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  SpeechJob first;
  first.text = "First text.";
  engine->Speak(first);
  // Longer than the sink's 120 ms buffer, so the device runs dry and the second text's first write
  // has to move the write position up.
  std::this_thread::sleep_for(500ms);  // the device plays silence meanwhile

  // Started only now, so that the first text stays out of the measured length.
  testing::MonitorRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  std::this_thread::sleep_for(100ms);
  SpeechJob second;
  second.text = "Second text.";
  engine->Speak(second);
  // The answer comes with its lead still queued in the device; stopping the recorder at once would
  // cut off the end of the text.
  std::this_thread::sleep_for(300ms);
  testing::WriteWav(dir / "played.wav", recorder.Stop());
  const double expected_s = MeasureWithSox(dir / "wav-sink.wav").lengthSeconds;
  // With an expected length of 0 the tolerance would be 0 too, and a silent recording would pass.
  ASSERT_GT(expected_s, 0.5);
  EXPECT_NEAR(MeasureWithSox(dir / "played.wav").lengthSeconds, expected_s, expected_s * 0.1);
}

TEST(AlsaSink, CancelSilencesTheTextWithinATenthOfASecond) {
  const testing::Take take = testing::SpeakAndRecord(
      kDevice, "A long text that takes several seconds to say, to be cut off in its middle.", {},
      700ms);
  const long last = testing::LastAudibleSample(take.samples);
  ASSERT_GE(take.cancelledAt, 0);
  // Sound must have been heard in the half second before the cancel, or a text that never played
  // would meet the limit below.
  EXPECT_GT(last, take.cancelledAt - testing::kRate / 2);
  // Samples already queued have to be dropped for this: a full 120 ms buffer left to play out
  // would overrun the tenth of a second.
  EXPECT_LE(last, take.cancelledAt + testing::kRate / 10)
      << "sound went on " << Seconds(last - take.cancelledAt) << " s after the cancel";
  EXPECT_LE(take.returnedAt, take.cancelledAt + testing::kRate / 10);
}

}  // namespace
}  // namespace driver
