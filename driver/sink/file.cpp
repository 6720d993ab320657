// The file sinks: everything spoken goes into one file,
// 16-bit mono, in the format that its output asks for, through libsndfile: WAV,
// FLAC, Ogg Vorbis, Ogg Opus and MP3 where the installed libsndfile writes them; FLAC
// through a writer of our own (flac.cpp), a frame per text. A WAV header and a FLAC
// STREAMINFO are brought up to date at each checkpoint (and at the end, and when the
// file cannot grow), so that the file is whole up to it even when the driver is
// killed; the file's bytes depend only on the samples and where the texts end, never
// on when it was brought up to date. The lossy formats, at bit rates for speech, are
// completed when the sink closes. Opus takes only a few rates: the samples are
// brought to the next one up by linear interpolation.
//
// A file that cannot grow (a full disk) keeps the pace: texts take their real
// length on a play clock, unwritten; a WAV or FLAC file is written on at the start
// of a later text when there is room again. libsndfile writes through a descriptor
// of the sink's own (its virtual I/O), so that every write(2) that fails is seen,
// whatever the encoder makes of it: the MP3 encoder holds samples back and takes no
// notice of a write that fails later.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "driver/sink/flac.h"
#include "driver/sink/output_file.h"
#include "driver/sink/play_clock.h"
#include "driver/sink/sink.h"

namespace driver {
namespace {

// The most audio written before the header is brought up to date, whatever the
// time: what a driver killed mid-recording may lose.
constexpr std::chrono::seconds kAudioBetweenUpdates{2};

struct FileFormat {
  const char* name;
  int format;
  // libsndfile's SFC_SET_COMPRESSION_LEVEL (0 the best sound, 1 the smallest file)
  // and SFC_SET_BITRATE_MODE for the lossy formats; below 0, libsndfile's own.
  double compressionLevel = -1;
  int bitrateMode = -1;
  // The most samples handed to the encoder in one call; 0 for all of a write.
  size_t encoderPiece = 0;
};

// In the order of FileKind. The lossy formats at bit rates fit for speech, each file
// no bigger than that format's own encoder makes of the same audio by default:
// - Ogg Vorbis at quality 1 (libsndfile's quality is 1 - level), some 34 kbit/s of
//   speech at 22050 Hz, where oggenc's default, quality 3, gives 46. Handed over
//   1024 samples at a time, as oggenc does: libvorbis moves all the samples it holds
//   unencoded after each block it encodes, so that a text of seconds given at once
//   costs a copy of the rest per block and keeps the samples out of the cache (a
//   fifth more time in all);
// - Ogg Opus at 24 kbit/s (libsndfile's target is 6 + 250 * (1 - level) kbit/s a
//   channel), where opusenc's default gives some 40;
// - MP3 at an average 26 kbit/s, some 30 of speech (lame's average rate runs above
//   its target on speech: 28 gave 33.4 on a licence's text), where lame by default
//   takes a constant 32 at 22050 Hz mono (libsndfile's bit rate from 16 to 32 kHz,
//   MPEG-2, is 160 - 152 * level kbit/s). An average rate, not a constant one, for its
//   header: mpg123 (libsndfile's decoder) then cuts the encoder's delay and padding,
//   so that the file holds as many samples as were written.
constexpr FileFormat kFormats[] = {
    {.name = "WAV", .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {.name = "FLAC", .format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16},  // written by flac.cpp
    {.name = "Ogg Vorbis",
     .format = SF_FORMAT_OGG | SF_FORMAT_VORBIS,
     .compressionLevel = 0.9,
     .encoderPiece = 1024},
    {.name = "Ogg Opus", .format = SF_FORMAT_OGG | SF_FORMAT_OPUS, .compressionLevel = 0.928},
    {.name = "MP3",
     .format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
     .compressionLevel = 0.882,
     .bitrateMode = SF_BITRATE_MODE_AVERAGE},
};
static_assert(std::size(kFormats) == size_t(FileKind::kMp3) + 1);

constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};

bool IsFlac(const FileFormat& format) {
  return (format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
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

// The file that libsndfile writes, and the first failure of a write since it was
// last looked at.
struct FileIo {
  int fd = -1;
  int error = 0;  // an errno
};

FileIo& IoOf(void* user) { return *static_cast<FileIo*>(user); }

sf_count_t IoLength(void* user) {
  struct stat st {};
  return fstat(IoOf(user).fd, &st) == 0 ? sf_count_t(st.st_size) : -1;
}

sf_count_t IoSeek(sf_count_t offset, int whence, void* user) {
  return lseek(IoOf(user).fd, off_t(offset), whence);
}

sf_count_t IoTell(void* user) { return lseek(IoOf(user).fd, 0, SEEK_CUR); }

sf_count_t IoRead(void* into, sf_count_t count, void* user) {
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = read(IoOf(user).fd, static_cast<char*>(into) + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

sf_count_t IoWrite(const void* from, sf_count_t count, void* user) {
  FileIo& io = IoOf(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t n = write(io.fd, static_cast<const char*>(from) + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (io.error == 0) io.error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

SF_VIRTUAL_IO kFileIo = {IoLength, IoSeek, IoRead, IoWrite, IoTell};

// Opened for writing from its start (emptied), or for writing on at its end (a WAV
// file). nullptr, with errno or libsndfile's reason in `why`, when it cannot be.
SNDFILE* OpenFile(FileIo& io, const std::string& path, int mode, const FileFormat& format, int rate,
                  std::string& why) {
  if (io.fd >= 0) close(io.fd);
  io.error = 0;
  io.fd = OpenOutputFile(path, mode == SFM_WRITE, why);
  if (io.fd < 0) return nullptr;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format.format;
  SNDFILE* file = sf_open_virtual(&kFileIo, mode, &info, &io);
  if (file == nullptr) {
    why = io.error != 0 ? std::strerror(io.error) : sf_strerror(nullptr);
    close(io.fd);
    io.fd = -1;
  }
  return file;
}

class FileSink final : public AudioSink {
 public:
  FileSink(SNDFILE* file, std::unique_ptr<FileIo> io, FlacWriter flac, std::string path,
           const FileFormat& format, int sample_rate, int file_rate)
      : file_(file),
        io_(std::move(io)),
        flac_(std::move(flac)),
        path_(std::move(path)),
        format_(format),
        file_rate_(file_rate) {
    clock_.sampleRate = sample_rate;
    resampler_.step = double(sample_rate) / file_rate;
  }
  ~FileSink() override {
    if (file_ != nullptr) sf_close(file_);
    if (io_ && io_->fd >= 0) close(io_->fd);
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
    if (flac_.fd >= 0 ? !WriteFlacSamples(flac_, out) : !WriteSamples(out)) {
      Lose(flac_.fd >= 0 ? flac_.error : WriteError());
      AddToPlayClock(clock_, samples.size());
      return;
    }
    if (retrying_) {
      retrying_ = false;
      SinkNotice("the " + std::string(format_.name) + " file " + path_ + " is written again");
    }
    // A recording writes far faster than speech plays: brought up to date by the
    // audio written too, not only by the time, a killed driver loses seconds of it.
    if (header_says_ == kUnknown ||
        InFile() >= header_says_ + uint64_t(kAudioBetweenUpdates.count()) * file_rate_)
      BringUpToDate();
  }

  bool Unwritable() const override { return full_; }

  void Finish(const std::atomic<bool>& cancelled) override {
    in_text_ = false;
    if (full_) {
      WaitForPlayClock(clock_, cancelled, kAnswerLead, [this] { MarkPlayed(); });
      return;
    }
    if (flac_.fd >= 0 && !EndFlacFrame(flac_)) {
      Lose(flac_.error);
      return;
    }
    if (file_ != nullptr && io_->error != 0) {
      Lose(WriteError());
      return;
    }
    // A writer that never checkpoints (one that waits for every text, as for a
    // sound device) has the file brought up to date after every text instead.
    if (!checkpointed_) BringUpToDate();
  }

  void Checkpoint() override {
    checkpointed_ = true;
    BringUpToDate();
  }

 private:
  // The header rewritten if the file has grown since it last was.
  void BringUpToDate() {
    if (full_ || InFile() == header_says_) return;
    if (!UpdateHeader()) {
      Lose(flac_.fd >= 0 ? flac_.error : WriteError());
      return;
    }
    header_says_ = InFile();
  }

  // The samples that have reached the file, as far as its header can tell of them.
  uint64_t InFile() const { return flac_.fd >= 0 ? flac_.totalSamples : written_; }

  // Whether the samples were taken and what the encoder made of them so far reached
  // the file.
  bool WriteSamples(std::span<const int16_t> out) {
    const size_t piece = format_.encoderPiece > 0 ? format_.encoderPiece : out.size();
    for (size_t at = 0; at < out.size(); at += piece) {
      const std::span<const int16_t> part = out.subspan(at, std::min(piece, out.size() - at));
      const sf_count_t taken = sf_write_short(file_, part.data(), sf_count_t(part.size()));
      written_ += uint64_t(std::max<sf_count_t>(taken, 0));
      if (taken != sf_count_t(part.size()) || io_->error != 0) return false;
    }
    return io_->error == 0;
  }

  std::string WriteError() const {
    return io_->error != 0 ? std::strerror(io_->error) : sf_strerror(file_);
  }

  // Only a WAV header and a FLAC STREAMINFO say how long the file is; libsndfile's
  // Ogg files come out unreadable when asked to. Whether it was written.
  bool UpdateHeader() {
    if (flac_.fd >= 0) return WriteFlacStreamInfo(flac_);
    if (file_ != nullptr && (format_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
      sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
      return io_->error == 0;
    }
    return true;
  }

  void Lose(std::string reason) {  // a copy: the header written below may set flac_.error
    full_ = true;
    UpdateHeader();  // what was written stays readable
    header_says_ = kUnknown;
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
    std::string why;
    file_ = OpenFile(*io_, path_, SFM_RDWR, format_, file_rate_, why);
    if (file_ == nullptr || sf_seek(file_, 0, SEEK_END) < 0) return;
    full_ = false;
    retrying_ = true;  // until a write goes through
  }

  SNDFILE* file_;               // every format but FLAC
  std::unique_ptr<FileIo> io_;  // what file_ writes to
  FlacWriter flac_;             // FLAC
  const std::string path_;
  const FileFormat& format_;
  const int file_rate_;
  Resampler resampler_;
  std::vector<int16_t> resampled_;
  PlayClock clock_;
  bool in_text_ = false;
  bool full_ = false;          // nothing can be written
  bool retrying_ = false;      // opened again after being full, nothing written since
  bool checkpointed_ = false;  // the writer brings the file up to date
  uint64_t written_ = 0;       // samples that libsndfile took
  static constexpr uint64_t kUnknown = UINT64_MAX;
  uint64_t header_says_ = 0;  // samples, as the header was last written
};

}  // namespace

std::unique_ptr<AudioSink> OpenFileSink(const std::string& path, FileKind kind, int sample_rate,
                                        std::string& error) {
  const FileFormat& format = kFormats[size_t(kind)];
  const int rate = FileRate(format, sample_rate);
  if (IsFlac(format)) {
    FlacWriter flac;
    if (!OpenFlacWriter(flac, path, rate)) {
      error = "cannot write the FLAC file " + path + ": " + flac.error;
      return nullptr;
    }
    return std::make_unique<FileSink>(nullptr, nullptr, std::move(flac), path, format, sample_rate,
                                      rate);
  }
  SF_INFO check{};
  check.samplerate = rate;
  check.channels = 1;
  check.format = format.format;
  if (!sf_format_check(&check)) {
    error = std::string("this libsndfile cannot write ") + format.name + " files (" + path + ")";
    return nullptr;
  }
  auto io = std::make_unique<FileIo>();
  std::string why;
  SNDFILE* file = OpenFile(*io, path, SFM_WRITE, format, rate, why);
  if (file == nullptr) {
    error = std::string("cannot write the ") + format.name + " file " + path + ": " + why;
    return nullptr;
  }
  // A valid header from the start: an empty but complete WAV file.
  if ((format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
    sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  }
  // Unchanged (libsndfile's own) where libsndfile does not take them.
  if (format.compressionLevel >= 0) {
    double level = format.compressionLevel;
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  if (format.bitrateMode >= 0) {
    int mode = format.bitrateMode;
    sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  }
  return std::make_unique<FileSink>(file, std::move(io), FlacWriter{}, path, format, sample_rate,
                                    rate);
}

}  // namespace driver
