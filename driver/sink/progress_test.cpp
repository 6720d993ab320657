// Every sink moves the progress mark it is watched with while what it was given
// plays (or is written), so that the event loop's signs of life follow its speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "driver/sink/sink.h"
#include "driver/testing/own_pulse_server.h"
#include "driver/testing/wav_files.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

std::vector<int16_t> Tone(std::chrono::milliseconds length) {
  std::vector<int16_t> samples(size_t(testing::kRate * length.count() / 1000));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = int16_t(2000 * std::sin(2 * M_PI * 440 * double(i) / testing::kRate));
  return samples;
}

// The marks a sink makes while it is given a tone and finishes it, with the times
// at which the text began and ended, all in steady-clock nanoseconds.
struct Marks {
  int64_t begun = 0, ended = 0;
  std::vector<int64_t> seen;  // each distinct mark, in order
};

Marks WatchMarks(AudioSink& sink, std::chrono::milliseconds length) {
  SpeechProgress progress;
  sink.WatchProgress(&progress);
  Marks marks;
  std::atomic<bool> done{false}, cancelled{false};
  marks.begun = SpeechProgress::Now();
  // The sink is used from one thread, as the engine thread would; marks are read here.
  std::thread engine([&] {
    const std::vector<int16_t> tone = Tone(length);
    for (size_t at = 0; at < tone.size(); at += 4096) {
      sink.Write(
          std::span<const int16_t>(tone).subspan(at, std::min<size_t>(4096, tone.size() - at)),
          cancelled);
    }
    sink.Finish(cancelled);
    done = true;
  });
  while (!done) {
    const int64_t mark = progress.LastMarkNs();
    if (mark != 0 && (marks.seen.empty() || marks.seen.back() != mark)) marks.seen.push_back(mark);
    std::this_thread::sleep_for(5ms);
  }
  engine.join();
  marks.ended = SpeechProgress::Now();
  if (progress.LastMarkNs() != 0 &&
      (marks.seen.empty() || marks.seen.back() != progress.LastMarkNs()))
    marks.seen.push_back(progress.LastMarkNs());
  sink.WatchProgress(nullptr);
  return marks;
}

// The longest stretch of the text without a mark.
std::chrono::nanoseconds LongestStill(const Marks& marks) {
  int64_t longest = 0, last = marks.begun;
  for (int64_t mark : marks.seen) {
    longest = std::max(longest, mark - last);
    last = mark;
  }
  return std::chrono::nanoseconds(std::max(longest, marks.ended - last));
}

TEST(SinkProgress, APlayingSinkMarksItsProgressAllAlong) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<AudioSink>(std::string&)> open;
  };
  std::unique_ptr<testing::OwnServer> gone;
  const Case cases[] = {
      {"null-realtime", [](std::string&) { return OpenRealtimeNullSink(testing::kRate); }},
      {"pulse", [](std::string& error) { return OpenPulseSink(testing::kRate, error); }},
      {"pulse, its server gone",
       [&](std::string& error) {
         gone = std::make_unique<testing::OwnServer>();
         if (!gone->Start()) return std::unique_ptr<AudioSink>();  // the failure says why
         test_support::ScopedEnv use_it("PULSE_SERVER", gone->server());
         std::unique_ptr<AudioSink> sink = OpenPulseSink(testing::kRate, error);
         gone->Stop();
         return sink;
       }},
  };
  for (const Case& c : cases) {
    std::string error;
    std::unique_ptr<AudioSink> sink = c.open(error);
    ASSERT_NE(sink, nullptr) << c.name << ": " << error;
    const Marks marks = WatchMarks(*sink, 1500ms);
    ASSERT_GE(marks.ended - marks.begun, int64_t(1'200'000'000)) << c.name << ": not played out";
    // The event loop looks every half second; a mark well within each look.
    EXPECT_LT(LongestStill(marks), 250ms) << c.name << ": " << marks.seen.size() << " marks";
  }
}

TEST(SinkProgress, AFileSinkMarksEveryWrite) {
  TempDir dir;
  std::string error;
  std::unique_ptr<AudioSink> sink =
      OpenFileSink(dir / "out.wav", FileKind::kWav, testing::kRate, error);
  ASSERT_NE(sink, nullptr) << error;
  const Marks marks = WatchMarks(*sink, 1000ms);
  ASSERT_FALSE(marks.seen.empty());
  EXPECT_GE(marks.seen.back(), marks.begun);
}

}  // namespace
}  // namespace driver
