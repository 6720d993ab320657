// The look-ahead peak limiter (see limiter.h). The gain a sample gets is the mean,
// over the look-ahead, of the lowest gain needed in the look-ahead that follows
// each of those places; every such window holds the sample, so the mean never
// exceeds what the sample needs, and it falls and rises over the look-ahead instead
// of jumping. After a peak the gain comes back slowly, so that the limiting does not
// follow the waveform of a loud vowel.
#include "driver/engine/limiter.h"

#include <algorithm>
#include <cmath>

namespace driver {

PeakLimiter::PeakLimiter(float gain, int lookahead, int release)
    : gain_(gain),
      lookahead_(std::max(lookahead, 1)),
      recovery_(1.0f / static_cast<float>(std::max(release, 1))),
      samples_(static_cast<size_t>(lookahead_) + 1, 0.0f),
      needed_(samples_.size(), 1.0f),
      lowest_(samples_.size(), 1.0f) {}

// Rounds as std::lrint does in the default rounding mode (to nearest, ties to even)
// for magnitudes below 2^22, without the library call.
inline float RoundedToInteger(float x) {
  constexpr float kMagic = 12582912.0f;  // 1.5 * 2^23
  return (x + kMagic) - kMagic;
}

// The largest magnitude among the samples. The highest and the lowest are looked
// for apart, in the samples' own width, so that the loop is vectorized.
inline int PeakOf(const int16_t* samples, int count) {
  int16_t highest = 0, lowest = 0;
  for (int k = 0; k < count; ++k) {
    highest = std::max(highest, samples[k]);
    lowest = std::min(lowest, samples[k]);
  }
  return std::max(static_cast<int>(highest), -static_cast<int>(lowest));
}

void PeakLimiter::Push(const int16_t* samples, int count, std::vector<int16_t>& out) {
  const size_t ring = samples_.size();
  // Calm, at full gain, and every sample below the ceiling: they come out as they
  // went in, a look-ahead later, with no ring to go through for each (most of speech).
  if (current_ == 1.0f && calm_needed_ + 1 >= ring && calm_lowest_ + 1 >= ring &&
      pushed_ >= lookahead_ && static_cast<size_t>(count) >= ring &&
      static_cast<float>(PeakOf(samples, count)) * gain_ <= kCeiling) {
    PassDelayed(samples, count, out);
    return;
  }
  int i = 0;
  while (i < count) {
    // Below the ceiling, with the rings all 1 but for the entry the next sample
    // takes, and the ring full: Take's work less its searches, as long as the
    // samples stay below the ceiling.
    if (calm_needed_ + 1 >= ring && calm_lowest_ + 1 >= ring && pushed_ >= lookahead_) {
      const size_t start = out.size();
      out.resize(start + static_cast<size_t>(count - i));
      int16_t* to = out.data() + start;
      const int first = i;
      // In locals, which the stores into the rings cannot touch.
      float* const ring_samples = samples_.data();
      size_t next = next_;
      float current = current_;
      const float gain = gain_, recovery = recovery_;
      for (; i < count; ++i) {
        const float sample = static_cast<float>(samples[i]) * gain;
        if (std::fabs(sample) > kCeiling) break;
        ring_samples[next] = sample;
        if (++next == ring) next = 0;
        if (current < 1.0f) current = std::min(1.0f, current + (1.0f - current) * recovery);
        const float limited = std::clamp(ring_samples[next] * current, -kCeiling, kCeiling);
        *to++ = static_cast<int16_t>(RoundedToInteger(limited));
      }
      // The entries taken are 1 in the rings of needs: the one the first sample took
      // may not have been.
      if (i > first) {
        const size_t taken_first = next_;
        needed_[taken_first] = 1.0f;
        lowest_[taken_first] = 1.0f;
      }
      next_ = next;
      current_ = current;
      const auto taken = static_cast<size_t>(i - first);
      out.resize(start + taken);
      calm_needed_ += taken;
      calm_lowest_ += taken;
      real_ += static_cast<long>(taken);
      pushed_ += static_cast<long>(taken);
      emitted_ += static_cast<long>(taken);
      if (i == count) break;
    }
    Take(static_cast<float>(samples[i]) * gain_, true, out);
    ++i;
  }
}

void PeakLimiter::PassDelayed(const int16_t* samples, int count, std::vector<int16_t>& out) {
  const size_t ring = samples_.size(), held = ring - 1, n = static_cast<size_t>(count);
  const float gain = gain_;  // in a local, which the stores into the ring cannot touch
  const size_t start = out.size();
  out.resize(start + n);
  int16_t* to = out.data() + start;
  // The calm rings hold no sample past the ceiling, nor do the new ones pass it (Push
  // has looked): nothing to clamp, and the loops are vectorized.
  auto rounded = [](float sample) { return static_cast<int16_t>(RoundedToInteger(sample)); };
  // The samples held, oldest first (every entry of the ring but next_, from the one
  // after it round), then the new ones, each out `held` samples later.
  const size_t held_after = ring - 1 - next_;
  for (size_t j = 0; j < held_after; ++j) to[j] = rounded(samples_[next_ + 1 + j]);
  for (size_t j = 0; j < next_; ++j) to[held_after + j] = rounded(samples_[j]);
  if (gain == 1.0f) {  // espeak-ng's own level: the samples as they are
    std::copy(samples, samples + (n - held), to + held);
  } else {
    int16_t* const to_new = to + held;
    for (size_t j = 0; j < n - held; ++j)
      to_new[j] = rounded(static_cast<float>(samples[j]) * gain);
  }
  // The rings as taking the samples one by one leaves them: the last `held` samples
  // in (every entry but the new next_, from the one after it round), the needs all 1.
  needed_[next_] = 1.0f;
  lowest_[next_] = 1.0f;
  next_ = (next_ + n) % ring;
  const int16_t* const last = samples + (n - held);
  const size_t last_after = ring - 1 - next_;
  for (size_t j = 0; j < last_after; ++j)
    samples_[next_ + 1 + j] = static_cast<float>(last[j]) * gain;
  for (size_t j = 0; j < next_; ++j) samples_[j] = static_cast<float>(last[last_after + j]) * gain;
  calm_needed_ += n;
  calm_lowest_ += n;
  real_ += count;
  pushed_ += count;
  emitted_ += count;
}

void PeakLimiter::Flush(std::vector<int16_t>& out) {
  while (emitted_ < real_) Take(0.0f, false, out);
}

void PeakLimiter::Take(float sample, bool real, std::vector<int16_t>& out) {
  const float magnitude = std::fabs(sample);
  samples_[next_] = sample;
  needed_[next_] = magnitude > kCeiling ? kCeiling / magnitude : 1.0f;
  // Most of speech is well below the ceiling: a ring that is all 1 has a minimum and
  // a mean of exactly 1, without going through it.
  const size_t ring = samples_.size();
  calm_needed_ = needed_[next_] == 1.0f ? calm_needed_ + 1 : 0;
  lowest_[next_] = calm_needed_ >= ring ? 1.0f : *std::min_element(needed_.begin(), needed_.end());
  calm_lowest_ = lowest_[next_] == 1.0f ? calm_lowest_ + 1 : 0;
  next_ = (next_ + 1) % ring;
  if (real) ++real_;
  // The oldest sample in the ring goes out, once the ring holds real ones only.
  if (++pushed_ <= lookahead_) return;
  float mean = 1.0f;
  if (calm_lowest_ < ring) {
    mean = 0;
    for (float lowest : lowest_) mean += lowest;
    mean /= static_cast<float>(ring);
  }
  current_ = std::min(mean, current_ + (1.0f - current_) * recovery_);
  const float limited = std::clamp(samples_[next_] * current_, -kCeiling, kCeiling);
  out.push_back(static_cast<int16_t>(RoundedToInteger(limited)));
  ++emitted_;
}

}  // namespace driver
