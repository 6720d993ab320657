// What the tests measure of a recording: sox's length and loudness of the speech,
// the voice's pitch, and where the sound starts and ends. Audible means louder than
// 0.5 % of full scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace driver::testing {

// What sox says of a recording once the silence before and after the speech is cut
// off.
struct SoxMeasure {
  double lengthSeconds = 0;
  double rms = 0;
};
SoxMeasure MeasureWithSox(const std::string& path);

// The median fundamental frequency of the voiced 40 ms frames, by autocorrelation
// over 60 to 400 Hz; 0 when no frame is voiced.
double MedianPitchHz(const std::vector<int16_t>& samples);

// Index of the first audible sample from `from` on, or -1.
long FirstAudibleSample(const std::vector<int16_t>& samples, size_t from = 0);
// Index of the last audible sample, or -1.
long LastAudibleSample(const std::vector<int16_t>& samples);

// The silences of 200 ms or more between two sounds, in samples: the pauses between
// sentences and texts.
std::vector<long> Silences(const std::vector<int16_t>& samples);

// Where a text's audio ends in a recording: its sound starts where it does in the
// WAV sink's samples of it, and the silence after the sound (the pause at the end of
// a sentence) is part of it.
long EndOfAudio(const std::vector<int16_t>& recording, const std::vector<int16_t>& wav);

// The seconds of sound: the 10 ms frames with an audible sample.
double AudibleSeconds(const std::vector<int16_t>& samples);

// A stretch of a steady tone, [start, end) in samples.
struct ToneStretch {
  long start = 0, end = 0;
};
// The stretches of 40 ms or more where nearly all of the sound is a sine of hz.
std::vector<ToneStretch> ToneStretches(const std::vector<int16_t>& samples, double hz);

}  // namespace driver::testing
