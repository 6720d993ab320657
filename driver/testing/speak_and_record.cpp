// A take: an engine speaking, a canceller on a thread of its own, and the monitor.
#include "driver/testing/speak_and_record.h"

#include <gtest/gtest.h>

#include <thread>

namespace driver::testing {

// Speaks on the calling thread while the recorder runs and, if asked, a second thread sets the
// job's cancelled flag after the delay. The moments of cancelling and returning are noted as clock
// times and turned into sample indices once recording has ended.
Take SpeakAndRecord(const std::string& output, const std::string& text, VoiceWords voice,
                    std::optional<Clock::duration> cancel_after) {
  Take take;
  std::string error;
  auto engine = OpenSpeechEngine({.output = output, .voice = ""}, error);
  EXPECT_NE(engine, nullptr) << error;
  if (engine == nullptr) return take;
  MonitorRecorder recorder;
  EXPECT_TRUE(recorder.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  SpeechJob job;
  job.text = text;
  job.voice = voice;
  std::thread canceller;
  Clock::time_point cancelled;
  if (cancel_after) {
    canceller = std::thread([&] {
      std::this_thread::sleep_for(*cancel_after);
      cancelled = Clock::now();
      job.cancelled = true;
    });
  }
  engine->Speak(job);
  const auto returned = Clock::now();
  // The join comes before cancelled is read and job goes away; if Speak returns early, it waits
  // out the rest of the delay.
  if (canceller.joinable()) canceller.join();
  // Keeps recording past the return, so that the fit around that moment also has later pieces.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  take.samples = recorder.Stop();
  take.returnedAt = recorder.SampleAt(returned);
  if (cancel_after) take.cancelledAt = recorder.SampleAt(cancelled);
  return take;
}

}  // namespace driver::testing
