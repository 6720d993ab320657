// WAV files of the engine and sink tests: read, written, and spoken into through a
// real engine with the wav output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/engine/engine.h"

namespace driver::testing {

inline constexpr int kRate = 22050;  // espeak-ng's sample rate; recordings use it too

// The voice words of a job: volume, pitch and speed, the leading words 0.
VoiceWords Voice(uint16_t volume, uint16_t pitch, uint16_t speed);

// The samples of a 16-bit WAV file (all channels interleaved); none when it cannot
// be read.
std::vector<int16_t> ReadWav(const std::string& path);
// A mono 16-bit WAV file at kRate.
void WriteWav(const std::string& path, const std::vector<int16_t>& samples);

// Speaks the texts one after another through a wav engine into path; false when the
// engine does not open.
bool SpeakToWav(const std::string& path, const std::vector<std::string>& texts,
                VoiceWords voice = {});

}  // namespace driver::testing
