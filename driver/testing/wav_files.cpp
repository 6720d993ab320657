// WAV files through libsndfile, and speech into one through the wav output.
#include "driver/testing/wav_files.h"

#include <sndfile.h>

namespace driver::testing {

// Builds voice words, reads and writes 16-bit samples through libsndfile, and has a real engine
// speak texts into a WAV file. ReadWav returns the samples without the file's rate, whereas
// WriteWav fixes it at kRate.
VoiceWords Voice(uint16_t volume, uint16_t pitch, uint16_t speed) {
  return {0, 0, volume, pitch, speed};
}

std::vector<int16_t> ReadWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  // A frame holds one sample for each channel, so 100 stereo frames need room for 200.
  std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return samples;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  // For writing, libsndfile needs rate, channels and format set before the open.
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return;
  sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

bool SpeakToWav(const std::string& path, const std::vector<std::string>& texts, VoiceWords voice) {
  std::string error;
  auto engine = OpenSpeechEngine({.output = "wav:" + path, .voice = ""}, error);
  if (engine == nullptr) return false;
  // One engine speaks the texts in order, with a fresh job for each; the result tells only that
  // the engine opened.
  for (const std::string& text : texts) {
    SpeechJob job;
    job.text = text;
    job.voice = voice;
    engine->Speak(job);
  }
  return true;
}

}  // namespace driver::testing
