// Helpers of the engine and sink tests: temporary directories and environment,
// speaking into a WAV file, recording the private PulseAudio's monitor while an
// engine speaks, and the measures taken of a recording (sox for length and
// loudness, an autocorrelation for the voice's pitch).
#pragma once

#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/engine/engine.h"

namespace driver::testing {

using Clock = std::chrono::steady_clock;
inline constexpr int kRate = 22050;  // espeak-ng's sample rate; recordings use it too

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talkron-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline VoiceWords Voice(uint16_t volume, uint16_t pitch, uint16_t speed) {
  return {0, 0, volume, pitch, speed};
}

inline std::vector<int16_t> ReadWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return samples;
}

inline void WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return;
  sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

// Speaks the texts one after another through a wav engine into path.
inline bool SpeakToWav(const std::string& path, const std::vector<std::string>& texts,
                       VoiceWords voice = {}) {
  std::string error;
  auto engine = OpenSpeechEngine({.output = "wav:" + path, .voice = ""}, error);
  if (engine == nullptr) return false;
  for (const std::string& text : texts) {
    SpeechJob job;
    job.text = text;
    job.voice = voice;
    engine->Speak(job);
  }
  return true;
}

// What sox says of a recording once the silence before and after the speech is cut
// off (below 0.5 % of full scale).
struct SoxMeasure {
  double length_s = 0;
  double rms = 0;
};

inline SoxMeasure MeasureWithSox(const std::string& path) {
  const std::string command = "sox '" + path +
                              "' -n silence 1 0.005 0.5% reverse silence 1 0.005 0.5% reverse "
                              "stat 2>&1";
  SoxMeasure measure;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return measure;
  char line[256];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    sscanf(line, "Length (seconds): %lf", &measure.length_s);
    sscanf(line, "RMS amplitude: %lf", &measure.rms);
  }
  pclose(pipe);
  return measure;
}

// The median fundamental frequency of the voiced 40 ms frames, by autocorrelation
// over 60 to 400 Hz.
inline double MedianPitchHz(const std::vector<int16_t>& samples) {
  const size_t frame = kRate * 40 / 1000, hop = frame / 2;
  const size_t min_lag = kRate / 400, max_lag = kRate / 60;
  std::vector<double> pitches;
  for (size_t start = 0; start + frame + max_lag < samples.size(); start += hop) {
    double energy = 0;
    for (size_t i = 0; i < frame; ++i) energy += double(samples[start + i]) * samples[start + i];
    if (std::sqrt(energy / frame) < 1500) continue;  // not voiced, or too quiet to tell
    double best = 0;
    size_t best_lag = 0;
    for (size_t lag = min_lag; lag <= max_lag; ++lag) {
      double sum = 0, norm = 0;
      for (size_t i = 0; i < frame; ++i) {
        sum += double(samples[start + i]) * samples[start + i + lag];
        norm += double(samples[start + i + lag]) * samples[start + i + lag];
      }
      const double r = sum / std::sqrt(energy * norm + 1);
      if (r > best) {
        best = r;
        best_lag = lag;
      }
    }
    if (best > 0.6) pitches.push_back(double(kRate) / best_lag);
  }
  if (pitches.empty()) return 0;
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  return pitches[pitches.size() / 2];
}

// Index of the first sample from `from` on louder than 0.5 % of full scale, or -1.
inline long FirstAudibleSample(const std::vector<int16_t>& samples, size_t from = 0) {
  for (size_t i = from; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > 164) return static_cast<long>(i);
  }
  return -1;
}

// Where a text's audio ends in a recording: its sound starts where it does in the
// WAV sink's samples of it, and the silence after the sound (the pause at the end of
// a sentence) is part of it.
inline long EndOfAudio(const std::vector<int16_t>& recording, const std::vector<int16_t>& wav) {
  return FirstAudibleSample(recording) - FirstAudibleSample(wav) + static_cast<long>(wav.size());
}

// Index of the last sample louder than 0.5 % of full scale, or -1.
inline long LastAudibleSample(const std::vector<int16_t>& samples) {
  for (long i = static_cast<long>(samples.size()) - 1; i >= 0; --i) {
    if (std::abs(samples[i]) > 164) return i;
  }
  return -1;
}

// The silences of 200 ms or more between two sounds (samples of at most 0.5 % of
// full scale), in samples: the pauses between sentences and texts.
inline std::vector<long> Silences(const std::vector<int16_t>& samples) {
  std::vector<long> silences;
  long quiet = 0;
  bool heard = false;
  for (int16_t sample : samples) {
    if (std::abs(sample) <= 164) {
      ++quiet;
      continue;
    }
    if (heard && quiet >= kRate / 5) silences.push_back(quiet);
    heard = true;
    quiet = 0;
  }
  return silences;
}

// Records the null sink's monitor in 5 ms pieces on a thread of its own. Each piece
// is noted with its arrival time; the earliest arrival relative to its position in
// the recording gives when each sample was played (a late thread only makes pieces
// arrive later, never earlier, so the minimum is the least delayed estimate).
class MonitorRecorder {
 public:
  explicit MonitorRecorder(const char* server = nullptr) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(kRate / 200 * sizeof(int16_t));
    int error = 0;
    pa_ = pa_simple_new(server, "talkron-test", PA_STREAM_RECORD, "talkron.monitor", "monitor",
                        &spec, nullptr, &attributes, &error);
    if (pa_ == nullptr) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~MonitorRecorder() { Stop(); }

  bool ok() const { return pa_ != nullptr; }

  std::vector<int16_t> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (pa_ != nullptr) pa_simple_free(pa_);
    pa_ = nullptr;
    return samples_;
  }

  // What was recorded so far, while recording goes on.
  std::vector<int16_t> Snapshot() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

  // When sample `index` of the recording was played (an upper bound: it includes
  // the smallest delay that any piece had on its way here).
  Clock::time_point PlayedAt(long index) {
    std::lock_guard lock(mutex_);
    return offset_ + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(double(index) / kRate));
  }

  // The index of the sample played at the given time.
  long SampleAt(Clock::time_point when) {
    std::lock_guard lock(mutex_);
    return static_cast<long>(std::chrono::duration<double>(when - offset_).count() * kRate);
  }

 private:
  void Run() {
    std::vector<int16_t> piece(kRate / 200);
    bool first = true;
    while (!stop_) {
      int error = 0;
      if (pa_simple_read(pa_, piece.data(), piece.size() * sizeof(int16_t), &error) < 0) return;
      const auto now = Clock::now();
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), piece.begin(), piece.end());
      const auto offset = now - std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(double(samples_.size()) / kRate));
      if (first || offset < offset_) offset_ = offset;
      first = false;
    }
  }

  pa_simple* pa_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards samples_ and offset_
  std::vector<int16_t> samples_;
  Clock::time_point offset_{};
};

// What a take of SpeakAndRecord gives.
struct Take {
  std::vector<int16_t> samples;  // the monitor, from before the call to after its end
  long returned_at = 0;          // the sample being played when Speak returned
  long cancelled_at = -1;        // the sample being played when the job was cancelled
};

// Opens an engine with the given output, speaks the text while recording the
// monitor, and cancels the job after cancel_after when that is given.
inline Take SpeakAndRecord(const std::string& output, const std::string& text,
                           VoiceWords voice = {},
                           std::optional<Clock::duration> cancel_after = std::nullopt) {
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
  if (canceller.joinable()) canceller.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  take.samples = recorder.Stop();
  take.returned_at = recorder.SampleAt(returned);
  if (cancel_after) take.cancelled_at = recorder.SampleAt(cancelled);
  return take;
}

#ifdef PRIVATE_PULSE_SCRIPTS
// A server of the test's own, started and stopped by the fixture scripts.
class OwnServer {
 public:
  OwnServer() : socket_("unix:" + dir_ / "runtime/native") { Start(); }
  ~OwnServer() { Stop(); }
  bool Start() { return Run("private-pulse") == 0; }
  void Stop() { Run("private-pulse-stop"); }
  const char* server() const { return socket_.c_str(); }
  void Signal(int signal) {
    std::ifstream pid_file(dir_ / "pulse.pid");
    pid_t pid = 0;
    if (pid_file >> pid && pid > 0) kill(pid, signal);
  }

 private:
  int Run(const char* script) {
    return std::system((std::string(PRIVATE_PULSE_SCRIPTS) + "/" + script + " '" +
                        dir_.path().string() + "' >/dev/null")
                           .c_str());
  }
  TempDir dir_;
  std::string socket_;
};

#endif

}  // namespace driver::testing
