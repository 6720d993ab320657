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

constexpr int kAudible = 164;  // 0.5 % of full scale

}  // namespace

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

long FirstAudibleSample(const std::vector<int16_t>& samples, size_t from) {
  for (size_t i = from; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > kAudible) return static_cast<long>(i);
  }
  return -1;
}

long LastAudibleSample(const std::vector<int16_t>& samples) {
  for (long i = static_cast<long>(samples.size()) - 1; i >= 0; --i) {
    if (std::abs(samples[i]) > kAudible) return i;
  }
  return -1;
}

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
    if (heard && quiet >= kRate / 5) silences.push_back(quiet);
    heard = true;
    quiet = 0;
  }
  return silences;
}

}  // namespace driver::testing
