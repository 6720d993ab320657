// The wav:PATH sink: everything spoken goes into one 16-bit mono WAV file. The
// header is brought up to date after every text, so the file is whole even when the
// driver is killed between texts.
#include <sndfile.h>

#include "driver/sink/sink.h"

namespace driver {
namespace {

class WavSink final : public AudioSink {
 public:
  explicit WavSink(SNDFILE* file) : file_(file) {}
  ~WavSink() override { sf_close(file_); }

  void Write(std::span<const int16_t> samples, const std::atomic<bool>&) override {
    sf_write_short(file_, samples.data(), static_cast<sf_count_t>(samples.size()));
  }

  void Finish(const std::atomic<bool>&) override {
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  }

 private:
  SNDFILE* file_;
};

}  // namespace

std::unique_ptr<AudioSink> OpenWavSink(const std::string& path, int sample_rate,
                                       std::string& error) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    error = "cannot write the WAV file " + path + ": " + sf_strerror(nullptr);
    return nullptr;
  }
  // A valid header from the start: an empty but complete WAV file.
  sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  return std::make_unique<WavSink>(file);
}

}  // namespace driver
