// A FLAC file written a text at a time, a frame per text, whole after every
// WriteFlacStreamInfo: see flac.cpp. 16-bit mono.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace driver {

struct FlacWriter {
  int fd = -1;
  int sampleRate = 0;
  off_t end = 0;  // where the next frame goes
  uint64_t totalSamples = 0;
  uint32_t minBlock = 0, maxBlock = 0;
  std::vector<int16_t> pending;  // less than a block, not yet in a frame
  std::string error;             // why the last call failed
};

// Each returns false, with `error` set, when the file cannot be written.
bool OpenFlacWriter(FlacWriter& writer, const std::string& path, int sample_rate);
bool WriteFlacSamples(FlacWriter& writer, std::span<const int16_t> samples);
// Ends a text: the pending samples as a frame of their own, but for fewer than 16,
// which wait for the next text (libFLAC takes no shorter frame but the last). The
// frames depend only on the samples and where the texts end.
bool EndFlacFrame(FlacWriter& writer);
// STREAMINFO brought up to date with the frames written so far: the file is whole
// up to them. Leaves the frames as they are.
bool WriteFlacStreamInfo(FlacWriter& writer);
bool WriteFlacFrame(FlacWriter& writer, size_t samples);
// Writes what is pending as the stream's last frame and closes the file.
void CloseFlacWriter(FlacWriter& writer);

}  // namespace driver
