// The peak limiter: every sample comes out, none above the ceiling; what stays
// below it keeps its level; the gain falls before a peak rather than at it.
#include "driver/engine/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace driver {
namespace {

std::vector<int16_t> Limited(float gain, const std::vector<int16_t>& in, size_t chunk = 300) {
  PeakLimiter limiter(gain);
  std::vector<int16_t> out;
  for (size_t at = 0; at < in.size(); at += chunk)
    limiter.Push(in.data() + at, static_cast<int>(std::min(chunk, in.size() - at)), out);
  limiter.Flush(out);
  return out;
}

// A 200 Hz tone at espeak-ng's sample rate, quiet, then loud, then quiet again.
std::vector<int16_t> QuietLoudQuiet(int quiet, int loud) {
  std::vector<int16_t> tone;
  for (int i = 0; i < 22050; ++i) {
    const int amplitude = i >= 8000 && i < 12000 ? loud : quiet;
    tone.push_back(
        static_cast<int16_t>(std::lrint(amplitude * std::sin(i * 2 * M_PI * 200 / 22050))));
  }
  return tone;
}

TEST(PeakLimiter, BelowTheCeilingSamplesOnlyTakeTheGain) {
  const std::vector<int16_t> tone = QuietLoudQuiet(3000, 12000);
  const std::vector<int16_t> out = Limited(2.0f, tone, 77);
  ASSERT_EQ(out.size(), tone.size());
  for (size_t i = 0; i < tone.size(); ++i) ASSERT_NEAR(out[i], 2 * tone[i], 1) << i;
}

TEST(PeakLimiter, NoSamplePassesTheCeilingAndTheRestKeepsItsLevel) {
  const std::vector<int16_t> tone = QuietLoudQuiet(4000, 32000);
  const std::vector<int16_t> out = Limited(4.0f, tone);  // the loud part 12 dB over full scale
  ASSERT_EQ(out.size(), tone.size());
  int peak = 0;
  for (int16_t s : out) peak = std::max(peak, std::abs(int(s)));
  EXPECT_LE(peak, int(PeakLimiter::kCeiling));
  EXPECT_GT(peak, int(PeakLimiter::kCeiling) - 200);  // limited, not scaled down
  // Well before the loud part and once the gain is back after it: four times the input.
  for (size_t i : {size_t{2000}, size_t{7000}, size_t{20000}, size_t{21500}})
    for (size_t j = i; j < i + 200; ++j) ASSERT_NEAR(out[j], 4 * tone[j], 2) << j;
  // The gain is already down where the loud part begins, a look-ahead early.
  for (size_t j = 8000; j < 8000 + 110; ++j)
    ASSERT_LE(std::abs(int(out[j])), int(PeakLimiter::kCeiling)) << j;
  EXPECT_LT(std::abs(int(out[7995])), std::abs(4 * tone[7995]) - 100);
}

// Pushed a sample at a time or in espeak-ng's pieces of 10 ms and more, calm or
// loud, at any gain: the same samples come out.
TEST(PeakLimiter, TheSamplesDoNotDependOnHowTheyArePushed) {
  std::vector<int16_t> speech;
  for (int round = 0; round < 3; ++round) {
    const std::vector<int16_t> part = QuietLoudQuiet(2500 + 1000 * round, 20000 + 6000 * round);
    speech.insert(speech.end(), part.begin(), part.end());
  }
  for (float gain : {0.5f, 1.0f, 1.7f, 3.0f}) {
    const std::vector<int16_t> one_by_one = Limited(gain, speech, 1);
    ASSERT_EQ(one_by_one.size(), speech.size());
    for (size_t chunk : {size_t{111}, size_t{220}, size_t{1000}, speech.size()})
      EXPECT_TRUE(Limited(gain, speech, chunk) == one_by_one) << "gain " << gain << ", " << chunk;
  }
}

}  // namespace
}  // namespace driver
