// The measures of a recording: sox run on its file, and plain loops over samples.
#include "driver/testing/sound_measures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "driver/testing/wav_files.h"
#include "tests/support/run_program.h"

namespace driver::testing {
namespace {

// Measures recordings in two ways: sox gives length and RMS from a file, and loops over samples at
// kRate give the rest. The searches for starts, ends, pauses and seconds of sound share this
// threshold, while pitch and tone detection judge whole frames by their energy and by how well
// they match a lag or a frequency. No state is kept between calls.
constexpr int kAudible = 164;  // 0.5 % of full scale

}  // namespace

// The silence effect trims from the front, so the sound is reversed to trim its end and then
// reversed back. A line that does not match leaves the fields alone, so they stay 0 when sox
// reports nothing.
SoxMeasure MeasureWithSox(const std::string& path) {
  const test_support::ProgramRun sox =
      test_support::RunProgram({"sox", path, "-n", "silence", "1", "0.005", "0.5%", "reverse",
                                "silence", "1", "0.005", "0.5%", "reverse", "stat"});
  SoxMeasure measure;
  std::istringstream lines(sox.output);
  for (std::string line; std::getline(lines, line);) {
    sscanf(line.c_str(), "Length (seconds): %lf", &measure.lengthSeconds);
    sscanf(line.c_str(), "RMS amplitude: %lf", &measure.rms);
  }
  return measure;
}

double MedianPitchHz(const std::vector<int16_t>& samples) {
  const size_t frame = kRate * 40 / 1000, hop = frame / 2;
  // Lags of 55 to 367 samples; the loop below stops early enough that a frame shifted by the
  // longest lag still lies inside the recording.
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
      // Dividing by both energies makes r independent of loudness, at most about 1; the added 1
      // avoids dividing by zero when the shifted frame is silent.
      const double r = sum / std::sqrt(energy * norm + 1);
      if (r > best) {
        best = r;
        best_lag = lag;
      }
    }
    // A best lag of 100 samples gives 220.5 Hz. Frames that match no shifted copy of themselves
    // well are left out of the median.
    if (best > 0.6) pitches.push_back(double(kRate) / best_lag);
  }
  if (pitches.empty()) return 0;
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  return pitches[pitches.size() / 2];
}

long FirstAudibleSample(const std::vector<int16_t>& samples, size_t from) {
  for (size_t i = from; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > kAudible) return static_cast<long>(i);
  }
  return -1;
}

long LastAudibleSample(const std::vector<int16_t>& samples) {
  // The index is signed so that it can pass below 0 and end the loop; an empty recording starts at
  // -1.
  for (long i = static_cast<long>(samples.size()) - 1; i >= 0; --i) {
    if (std::abs(samples[i]) > kAudible) return i;
  }
  return -1;
}

// If the sound starts at 5000 in the recording and at 200 in a WAV of 30000 samples, the text
// began at 4800 and ends at 34800. Both inputs need an audible sample, or a -1 enters the sum.
long EndOfAudio(const std::vector<int16_t>& recording, const std::vector<int16_t>& wav) {
  return FirstAudibleSample(recording) - FirstAudibleSample(wav) + static_cast<long>(wav.size());
}

std::vector<long> Silences(const std::vector<int16_t>& samples) {
  std::vector<long> silences;
  long quiet = 0;
  bool heard = false;
  for (int16_t sample : samples) {
    if (std::abs(sample) <= kAudible) {
      ++quiet;
      continue;
    }
    // A pause is stored when the next sound ends it, so silence at the start (nothing heard yet)
    // and at the end is not counted.
    if (heard && quiet >= kRate / 5) silences.push_back(quiet);
    heard = true;
    quiet = 0;
  }
  return silences;
}

double AudibleSeconds(const std::vector<int16_t>& samples) {
  const size_t frame = kRate / 100;
  size_t frames = 0;
  for (size_t start = 0; start < samples.size(); start += frame) {
    const auto end = samples.begin() + long(std::min(samples.size(), start + frame));
    if (std::any_of(samples.begin() + long(start), end,
                    [](int16_t s) { return std::abs(s) > kAudible; }))
      ++frames;
  }
  return double(frames) / 100;
}

std::vector<ToneStretch> ToneStretches(const std::vector<int16_t>& samples, double hz) {
  // Goertzel's power at hz over 10 ms frames, against the frame's whole power: near
  // 1 for the sine alone, far below for speech (many harmonics) and for silence.
  constexpr double kPi = 3.14159265358979323846;
  const size_t frame = kRate / 100;
  const double coefficient = 2 * std::cos(2 * kPi * hz / kRate);
  std::vector<ToneStretch> stretches;
  long run_start = -1;
  size_t run_frames = 0;
  for (size_t start = 0; start + frame <= samples.size(); start += frame) {
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = start; i < start + frame; ++i) {
      const double s0 = samples[i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += double(samples[i]) * samples[i];
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A sine of amplitude A over N samples has power (A * N / 2)^2 and energy A^2 * N / 2, so the
    // ratio is about 1. The loudness test comes first and keeps a silent frame from dividing by
    // zero.
    const bool tone = energy / frame > 20 * 20 && 2 * power / (frame * energy) > 0.7;
    if (tone) {
      if (run_frames++ == 0) run_start = long(start);
      continue;
    }
    if (run_frames >= 4) stretches.push_back({run_start, long(start)});
    run_frames = 0;
  }
  // A tone that lasts to the end meets no other frame to close it, so it is stored here.
  if (run_frames >= 4) stretches.push_back({run_start, long(samples.size())});
  return stretches;
}

}  // namespace driver::testing
