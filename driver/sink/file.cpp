// The file sinks, --output FILE and wav:PATH: everything spoken goes into one file,
// 16-bit mono, in the format that the name's extension asks for, through
// libsndfile: wav, flac, ogg (Vorbis), opus and mp3 where the installed libsndfile
// writes them; FLAC through a writer of our own (flac.cpp). WAV and FLAC files are
// brought up to date after every text, so they are whole even when the driver is
// killed between texts; the lossy formats are completed when the sink closes. Opus takes only a few
// rates: the samples are brought to the next one up by linear interpolation.
//
// A file that cannot grow (a full disk) keeps the pace: texts take their real
// length on a play clock, unwritten; a WAV or FLAC file is written on at the start
// of a later text when there is room again.
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "driver/sink/flac.h"
#include "driver/sink/play_clock.h"
#include "driver/sink/sink.h"

namespace driver {
namespace {

struct FileFormat {
  const char* extension;
  const char* name;
  int format;
};

constexpr FileFormat kFormats[] = {
    {"wav", "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"flac", "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},  // written by flac.cpp
    {"ogg", "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"opus", "Ogg Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {"mp3", "MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};

bool IsFlac(const FileFormat& format) {
  return (format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
}

const FileFormat* FormatOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const FileFormat& f : kFormats) {
    if (extension == f.extension) return &f;
  }
  return nullptr;
}

// The rate the file is written at: the sample rate itself, unless the format
// takes only a few.
int FileRate(const FileFormat& format, int sample_rate) {
  if ((format.format & SF_FORMAT_SUBMASK) != SF_FORMAT_OPUS) return sample_rate;
  for (int rate : kOpusRates) {
    if (rate >= sample_rate) return rate;
  }
  return kOpusRates[std::size(kOpusRates) - 1];
}

// Linear interpolation from one rate to another, across calls.
struct Resampler {
  double step = 1;      // input samples per output sample
  double position = 0;  // of the next output sample, after `previous`
  int16_t previous = 0;

  void Convert(std::span<const int16_t> in, std::vector<int16_t>& out) {
    out.clear();
    for (int16_t sample : in) {
      while (position < 1.0) {
        out.push_back(static_cast<int16_t>(std::lround(previous + (sample - previous) * position)));
        position += step;
      }
      position -= 1.0;
      previous = sample;
    }
  }
};

SNDFILE* OpenFile(const std::string& path, int mode, const FileFormat& format, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format.format;
  return sf_open(path.c_str(), mode, &info);
}

class FileSink final : public AudioSink {
 public:
  FileSink(SNDFILE* file, FlacWriter flac, std::string path, const FileFormat& format,
           int sample_rate, int file_rate)
      : file_(file),
        flac_(std::move(flac)),
        path_(std::move(path)),
        format_(format),
        file_rate_(file_rate) {
    clock_.sampleRate = sample_rate;
    resampler_.step = double(sample_rate) / file_rate;
  }
  ~FileSink() override {
    if (file_ != nullptr) sf_close(file_);
    CloseFlacWriter(flac_);
  }

  void Write(std::span<const int16_t> samples, const std::atomic<bool>&) override {
    MarkPlayed();  // a write is the file's progress
    if (!in_text_) {
      in_text_ = true;
      if (full_) TryAgain();
    }
    if (full_) {
      AddToPlayClock(clock_, samples.size());
      return;
    }
    std::span<const int16_t> out = samples;
    if (file_rate_ != clock_.sampleRate) {
      resampler_.Convert(samples, resampled_);
      out = resampled_;
    }
    if (flac_.fd >= 0
            ? !WriteFlacSamples(flac_, out)
            : sf_write_short(file_, out.data(), sf_count_t(out.size())) != sf_count_t(out.size())) {
      Lose(flac_.fd >= 0 ? flac_.error : sf_strerror(file_));
      AddToPlayClock(clock_, samples.size());
    } else if (retrying_) {
      retrying_ = false;
      SinkNotice("the " + std::string(format_.name) + " file " + path_ + " is written again");
    }
  }

  void Finish(const std::atomic<bool>& cancelled) override {
    in_text_ = false;
    if (full_) {
      WaitForPlayClock(clock_, cancelled, kAnswerLead, [this] { MarkPlayed(); });
      return;
    }
    if (flac_.fd >= 0 && !FlushFlacWriter(flac_)) {
      Lose(flac_.error);
      return;
    }
    UpdateHeader();
  }

 private:
  // Only a WAV header says how long the file is; libsndfile's Ogg files come out
  // unreadable when asked to.
  void UpdateHeader() {
    if (file_ != nullptr && (format_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
      sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
  }

  void Lose(const std::string& reason) {
    full_ = true;
    UpdateHeader();         // what was written stays readable
    if (retrying_) return;  // still full: told already
    SinkNotice("cannot write the " + std::string(format_.name) + " file " + path_ + ": " + reason +
               "; texts take their time unwritten");
  }

  // libsndfile writes nothing more once a write has failed: a WAV file is opened
  // anew to be written on at its end. The lossy formats cannot be.
  void TryAgain() {
    if (flac_.fd >= 0) {  // what failed is written again first
      full_ = false;
      retrying_ = true;
      return;
    }
    if ((format_.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV) return;
    if (file_ != nullptr) sf_close(file_);
    file_ = OpenFile(path_, SFM_RDWR, format_, file_rate_);
    if (file_ == nullptr || sf_seek(file_, 0, SEEK_END) < 0) return;
    full_ = false;
    retrying_ = true;  // until a write goes through
  }

  SNDFILE* file_;    // every format but FLAC
  FlacWriter flac_;  // FLAC
  const std::string path_;
  const FileFormat& format_;
  const int file_rate_;
  Resampler resampler_;
  std::vector<int16_t> resampled_;
  PlayClock clock_;
  bool in_text_ = false;
  bool full_ = false;      // nothing can be written
  bool retrying_ = false;  // opened again after being full, nothing written since
};

}  // namespace

bool IsFileOutput(const std::string& output) { return FormatOf(output) != nullptr; }

std::unique_ptr<AudioSink> OpenFileSink(const std::string& path, bool as_wav, int sample_rate,
                                        std::string& error) {
  const FileFormat& format = as_wav ? kFormats[0] : *FormatOf(path);
  const int rate = FileRate(format, sample_rate);
  if (IsFlac(format)) {
    FlacWriter flac;
    if (!OpenFlacWriter(flac, path, rate)) {
      error = "cannot write the FLAC file " + path + ": " + flac.error;
      return nullptr;
    }
    return std::make_unique<FileSink>(nullptr, std::move(flac), path, format, sample_rate, rate);
  }
  SF_INFO check{};
  check.samplerate = rate;
  check.channels = 1;
  check.format = format.format;
  if (!sf_format_check(&check)) {
    error = std::string("this libsndfile cannot write ") + format.name + " files (" + path + ")";
    return nullptr;
  }
  SNDFILE* file = OpenFile(path, SFM_WRITE, format, rate);
  if (file == nullptr) {
    error = std::string("cannot write the ") + format.name + " file " + path + ": " +
            sf_strerror(nullptr);
    return nullptr;
  }
  // A valid header from the start: an empty but complete WAV file.
  if ((format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
    sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  }
  return std::make_unique<FileSink>(file, FlacWriter{}, path, format, sample_rate, rate);
}

}  // namespace driver
