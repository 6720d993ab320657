// A look-ahead peak limiter on the engine's samples: above espeak-ng's own level the
// loudest sounds of speech would pass full scale, so the gain comes down smoothly
// ahead of each sample that would pass the ceiling and comes back after it, while
// the rest of the speech keeps the level asked for. No sample leaves louder than
// the ceiling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace driver {

class PeakLimiter {
 public:
  // The ceiling, just below full scale (-0.5 dBFS).
  static constexpr float kCeiling = 30934.0f;
  // At espeak-ng's 22,050 samples a second: 5 ms ahead, back up within about 40 ms.
  static constexpr int kLookahead = 110;
  static constexpr int kRelease = 880;

  // Samples are multiplied by gain, then limited.
  explicit PeakLimiter(float gain, int lookahead = kLookahead, int release = kRelease);

  // Takes count samples and appends the limited samples that are ready to out: each
  // comes out lookahead samples after it went in.
  void Push(const int16_t* samples, int count, std::vector<int16_t>& out);
  // Appends the samples still held, at the end of a text.
  void Flush(std::vector<int16_t>& out);

 private:
  void Take(float sample, bool real, std::vector<int16_t>& out);
  // Push's way for count samples (at least a ring's) that all stay below the ceiling
  // at full gain.
  void PassDelayed(const int16_t* samples, int count, std::vector<int16_t>& out);

  float gain_;
  int lookahead_;
  float recovery_;  // the share of the way back to full gain taken each sample
  // Rings of lookahead + 1 entries at next_: the samples not yet out, the gain each
  // needs to stay below the ceiling, and that need's minimum over the look-ahead.
  std::vector<float> samples_, needed_, lowest_;
  size_t next_ = 0;
  // How many of the last entries of needed_ and of lowest_ are 1: the ring starts so.
  size_t calm_needed_ = samples_.size(), calm_lowest_ = samples_.size();
  long pushed_ = 0;    // samples taken, the flush's silence included
  long real_ = 0;      // samples given to Push
  long emitted_ = 0;   // samples out
  float current_ = 1;  // the gain applied to the last sample out
};

}  // namespace driver
