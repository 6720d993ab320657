// The file sinks: one file for everything spoken, in the format of its extension;
// a WAV file whole after every text.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "driver/engine/engine.h"
#include "driver/sink/flac.h"
#include "driver/sink/sink.h"
#include "driver/testing/sound_measures.h"
#include "driver/testing/wav_files.h"
#include "tests/support/temp_dir.h"

namespace driver {
namespace {

using test_support::TempDir;
using testing::ReadWav;
using testing::SpeakToWav;

// Texts are recorded ahead: once the engine has none left unwritten, the header
// counts them all.
void WaitWritten(const SpeechEngine& engine) {
  for (int waited = 0; engine.Unwritten() > 0 && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(engine.Unwritten(), 0u);
}

TEST(WavSink, HeaderIsUpToDateOnceATextIsWritten) {
  TempDir dir;
  const std::string path = dir / "speech.wav";
  std::string error;
  auto engine = OpenSpeechEngine({.output = "wav:" + path, .voice = ""}, error);
  ASSERT_NE(engine, nullptr) << error;
  EXPECT_TRUE(ReadWav(path).empty());  // readable, and empty, before the first text

  SpeechJob first;
  first.text = "One line.";
  engine->Speak(first);
  WaitWritten(*engine);
  // Read while the sink still holds the file open, as after a kill.
  const size_t after_first = ReadWav(path).size();
  EXPECT_GT(after_first, size_t{testing::kRate / 4});

  SpeechJob second;
  second.text = "And another.";
  engine->Speak(second);
  WaitWritten(*engine);
  const size_t after_second = ReadWav(path).size();
  EXPECT_GT(after_second, after_first + testing::kRate / 4);
  EXPECT_EQ(std::filesystem::file_size(path), 44 + after_second * 2);  // header + samples
}

TEST(WavSink, Utf8AndCp437OfOneTextSoundAlike) {
  TempDir dir;
  ASSERT_TRUE(SpeakToWav(dir / "utf8.wav", {"Il \xC3\xA9tait une fois \xC3\xA0 No\xC3\xABl"}));
  ASSERT_TRUE(SpeakToWav(dir / "cp437.wav", {"Il \x82tait une fois \x85 No\x89l"}));
  // espeak-ng carries some state from text to text, so equal texts give samples
  // that differ a little; their lengths agree closely.
  const double utf8 = double(ReadWav(dir / "utf8.wav").size());
  const double cp437 = double(ReadWav(dir / "cp437.wav").size());
  ASSERT_GT(utf8, testing::kRate);
  EXPECT_NEAR(cp437, utf8, utf8 * 0.02);
}

// A UTF-8 line of prose as the reader shows it in code page 437, its quotes, dash
// and ellipsis the C library's stand-ins, sounds as the UTF-8 line itself.
TEST(WavSink, ProseWithStandInsSoundsAsItsUtf8) {
  TempDir dir;
  ASSERT_TRUE(
      SpeakToWav(dir / "utf8.wav",
                 {"na\xC3\xAFve \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x93 fine\xE2\x80\xA6 "
                  "it\xE2\x80\x99s \xE2\x80\x94 done, well\xE2\x80\x94maybe"}));
  ASSERT_TRUE(
      SpeakToWav(dir / "cp437.wav", {"na\x8Bve \"quoted\" - fine... it's -- done, well--maybe"}));
  const double utf8 = double(ReadWav(dir / "utf8.wav").size());
  const double cp437 = double(ReadWav(dir / "cp437.wav").size());
  ASSERT_GT(utf8, testing::kRate);
  EXPECT_NEAR(cp437, utf8, utf8 * 0.02);
}

TEST(WavSink, ControlCharactersAreNotSpoken) {
  TempDir dir;
  ASSERT_TRUE(SpeakToWav(dir / "plain.wav", {"Hello there"}));
  ASSERT_TRUE(SpeakToWav(dir / "controls.wav", {std::string("Hello\a\x1B\0there", 14)}));
  const double plain = double(ReadWav(dir / "plain.wav").size());
  ASSERT_GT(plain, testing::kRate / 2);
  EXPECT_NEAR(double(ReadWav(dir / "controls.wav").size()), plain, plain * 0.02);
}

// A file read back with libsndfile: its length in seconds and its loudest sample.
struct ReadBack {
  double lengthSeconds = -1;
  int peak = 0;
};

ReadBack ReadBackFile(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<int16_t> samples(size_t(info.samplerate));
  ReadBack back{0, 0};
  sf_count_t frames = 0;
  while (sf_count_t n = sf_read_short(file, samples.data(), sf_count_t(samples.size()))) {
    frames += n;
    for (sf_count_t i = 0; i < n; ++i) back.peak = std::max(back.peak, std::abs(int(samples[i])));
  }
  sf_close(file);
  back.lengthSeconds = double(frames) / info.samplerate;
  return back;
}

TEST(FileSink, EachFormatHoldsWhatTheWavSinkHolds) {
  TempDir dir;
  const std::vector<std::string> texts = {"One line of a longer file.", "And the next line."};
  ASSERT_TRUE(SpeakToWav(dir / "reference.wav", texts));
  const double expected_s = ReadBackFile(dir / "reference.wav").lengthSeconds;
  ASSERT_GT(expected_s, 1.0);
  for (const char* extension : {"wav", "WAV", "flac", "ogg", "opus", "mp3"}) {
    const std::string path = dir / (std::string("speech.") + extension);
    {
      std::string error;
      auto engine = OpenSpeechEngine({.output = path, .voice = ""}, error);
      ASSERT_NE(engine, nullptr) << error;
      for (const std::string& text : texts) {
        SpeechJob job;
        job.text = text;
        engine->Speak(job);
      }
    }
    const ReadBack back = ReadBackFile(path);
    EXPECT_NEAR(back.lengthSeconds, expected_s, expected_s * 0.01) << extension;
    EXPECT_GT(back.peak, 3000) << extension << ": no speech in it";
  }
}

// The FLAC writer is lossless and whole after every text whose STREAMINFO is
// written, whatever the lengths of the texts (about a block, many blocks; one shorter than a frame
// may be, which waits for the end) and the samples (full scale both ways, steps from one end to the
// other).
TEST(FileSink, FlacFramesDecodeToTheSamplesWrittenAfterEveryText) {
  TempDir dir;
  const std::string path = dir / "speech.flac";
  FlacWriter writer;
  ASSERT_TRUE(OpenFlacWriter(writer, path, testing::kRate)) << writer.error;
  std::vector<int16_t> all;
  unsigned seed = 1;
  auto read_back = [&](std::vector<int16_t>& back) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return sf_count_t{-1};
    back.assign(all.size() + 1, 0);
    const sf_count_t got = sf_read_short(file, back.data(), sf_count_t(back.size()));
    sf_close(file);
    back.resize(size_t(std::max<sf_count_t>(got, 0)));
    return info.frames;
  };
  // Noisy tones, and stretches each of the frame's codings takes: silence (a
  // constant), a smooth tone (a high predictor order) and loud noise (verbatim).
  enum Kind { kNoisyTone, kSilence, kSmooth, kNoise };
  struct Text {
    size_t length;
    Kind kind;
  };
  for (const Text& t : {Text{16, kNoisyTone}, Text{4095, kNoisyTone}, Text{4096, kNoisyTone},
                        Text{4097, kNoisyTone}, Text{4111, kNoisyTone}, Text{4112, kNoisyTone},
                        Text{100'000, kNoisyTone}, Text{5, kNoisyTone}, Text{9000, kSilence},
                        Text{20'000, kSmooth}, Text{8192, kNoise}, Text{3, kSilence}}) {
    const size_t length = t.length;
    std::vector<int16_t> text(length);
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      const double tone = 20000 * std::sin(double(i) * 0.01 * double(length % 7 + 1));
      text[i] = t.kind == kSilence  ? 0
                : t.kind == kSmooth ? static_cast<int16_t>(30000 * std::sin(double(i) * 0.003))
                : t.kind == kNoise  ? static_cast<int16_t>(seed >> 16)
                                    : static_cast<int16_t>(tone + double(seed >> 20) - 2048);
    }
    if (length > 10 && t.kind == kNoisyTone) {
      text[3] = INT16_MIN;
      text[4] = INT16_MAX;
      text[5] = INT16_MIN;
    }
    ASSERT_TRUE(WriteFlacSamples(writer, text));
    ASSERT_TRUE(EndFlacFrame(writer));
    ASSERT_TRUE(WriteFlacStreamInfo(writer));
    all.insert(all.end(), text.begin(), text.end());
    if (length < 16) continue;  // waits for the next text, or the end
    // Read while the writer still holds the file, as after a kill.
    std::vector<int16_t> back;
    EXPECT_EQ(read_back(back), sf_count_t(all.size())) << "after a text of " << length;
    EXPECT_TRUE(back == all) << "after a text of " << length;
  }
  CloseFlacWriter(writer);
  std::vector<int16_t> back;
  EXPECT_EQ(read_back(back), sf_count_t(all.size())) << "once closed";
  EXPECT_TRUE(back == all) << "once closed";
}

// Texts of samples as a sink is given them: a tone with noise, of lengths about a
// FLAC block, many blocks and shorter than a FLAC frame may be.
std::vector<std::vector<int16_t>> MadeUpTexts() {
  std::vector<std::vector<int16_t>> texts;
  unsigned seed = 7;
  for (size_t length :
       {size_t{3000}, size_t{10}, size_t{9000}, size_t{4112}, size_t{20'000}, size_t{5}}) {
    std::vector<int16_t> text(length);
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      text[i] =
          static_cast<int16_t>(12000 * std::sin(double(i) * 0.03) + double(seed >> 21) - 1024);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// When a writer brings the file up to date.
enum class Checkpoints { kNever, kOnceAtTheStart, kAfterEveryText, kAfterEveryWrite };

// Each text written in pieces, as a text's samples come, then finished.
void WriteTexts(AudioSink& sink, const std::vector<std::vector<int16_t>>& texts,
                Checkpoints checkpoints) {
  const std::atomic<bool> cancelled{false};
  if (checkpoints == Checkpoints::kOnceAtTheStart) sink.Checkpoint();
  for (const std::vector<int16_t>& text : texts) {
    for (size_t at = 0; at < text.size(); at += 1000) {
      sink.Write(std::span(text).subspan(at, std::min<size_t>(1000, text.size() - at)), cancelled);
      if (checkpoints == Checkpoints::kAfterEveryWrite) sink.Checkpoint();
    }
    sink.Finish(cancelled);
    if (checkpoints == Checkpoints::kAfterEveryText) sink.Checkpoint();
  }
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// All the samples of a file as libsndfile reads them; none when it cannot.
std::vector<int16_t> ReadSamples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<int16_t> samples;
  std::vector<int16_t> piece(4096);
  while (sf_count_t n = sf_read_short(file, piece.data(), sf_count_t(piece.size())))
    samples.insert(samples.end(), piece.begin(), piece.begin() + n);
  sf_close(file);
  return samples;
}

struct LosslessCase {
  FileKind kind;
  const char* extension;
};
constexpr LosslessCase kLossless[] = {{FileKind::kWav, "wav"}, {FileKind::kFlac, "flac"}};

// A child opens a sink of the kind at path, writes with it, and is killed before the
// sink closes: whether it was so killed.
::testing::AssertionResult KilledWriter(const std::string& path, FileKind kind,
                                        const std::function<void(AudioSink&)>& write) {
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    std::string error;
    auto sink = OpenFileSink(path, kind, testing::kRate, error);
    if (sink == nullptr) _exit(1);
    write(*sink);
    raise(SIGKILL);
    _exit(2);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "not waited";
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
    return ::testing::AssertionFailure() << "the writer ended with status " << status;
  return ::testing::AssertionSuccess();
}

// The file's bytes depend on the samples and where the texts end, never on when it
// was brought up to date (a recording's checkpoints come with time).
TEST(FileSink, TheFileIsTheSameHoweverOftenItIsBroughtUpToDate) {
  TempDir dir;
  const auto texts = MadeUpTexts();
  std::vector<int16_t> all;
  for (const auto& text : texts) all.insert(all.end(), text.begin(), text.end());
  for (const LosslessCase& c : kLossless) {
    std::string first;
    for (Checkpoints checkpoints : {Checkpoints::kNever, Checkpoints::kOnceAtTheStart,
                                    Checkpoints::kAfterEveryText, Checkpoints::kAfterEveryWrite}) {
      const std::string path =
          dir / ("speech-" + std::to_string(int(checkpoints)) + "." + c.extension);
      {
        std::string error;
        auto sink = OpenFileSink(path, c.kind, testing::kRate, error);
        ASSERT_NE(sink, nullptr) << error;
        WriteTexts(*sink, texts, checkpoints);
      }
      const std::string bytes = FileBytes(path);
      if (first.empty()) {
        first = bytes;
        EXPECT_TRUE(ReadSamples(path) == all) << c.extension;
      }
      EXPECT_TRUE(bytes == first) << c.extension << ", checkpoints " << int(checkpoints);
    }
  }
}

// A driver killed mid-recording leaves a file that is whole up to its last
// checkpoint, and only checkpoints rewrite its header: a child writes, brings the
// file up to date after the first text, writes two more texts and a part of one,
// and is killed before the sink closes.
TEST(FileSink, AKilledWriterLeavesTheFileWholeUpToItsLastCheckpoint) {
  TempDir dir;
  const auto texts = MadeUpTexts();
  for (const LosslessCase& c : kLossless) {
    const std::string path = dir / (std::string("killed.") + c.extension);
    ASSERT_TRUE(KilledWriter(path, c.kind, [&](AudioSink& sink) {
      const std::atomic<bool> cancelled{false};
      WriteTexts(sink, {texts[0]}, Checkpoints::kAfterEveryText);
      WriteTexts(sink, {texts[2], texts[3]}, Checkpoints::kNever);
      sink.Write(std::span(texts[4]).first(7000), cancelled);
    })) << c.extension;
    // All up to the checkpoint, none of what came after it.
    EXPECT_TRUE(ReadSamples(path) == texts[0]) << c.extension;
  }
}

// A recording writes minutes of audio between two checkpoints of its clock: the
// file is brought up to date by the audio written as well, so that a writer killed
// after 30 s of audio and no checkpoint loses no more than 2 s of it.
TEST(FileSink, AKilledWriterLosesAtMostTwoSecondsOfAudio) {
  TempDir dir;
  const auto texts = MadeUpTexts();
  std::vector<int16_t> long_text;
  while (long_text.size() < size_t(30 * testing::kRate))
    long_text.insert(long_text.end(), texts[4].begin(), texts[4].end());
  for (const LosslessCase& c : kLossless) {
    const std::string path = dir / (std::string("long.") + c.extension);
    ASSERT_TRUE(KilledWriter(path, c.kind, [&](AudioSink& sink) {
      sink.Checkpoint();  // as a recording's writer: it checkpoints, and did just now
      const std::atomic<bool> cancelled{false};
      for (size_t at = 0; at < long_text.size(); at += 4410)
        sink.Write(std::span(long_text).subspan(at, std::min<size_t>(4410, long_text.size() - at)),
                   cancelled);
    })) << c.extension;
    const std::vector<int16_t> read = ReadSamples(path);
    EXPECT_GE(read.size() + size_t(2 * testing::kRate), long_text.size()) << c.extension;
    EXPECT_TRUE(std::equal(read.begin(), read.end(), long_text.begin())) << c.extension;
  }
}

// The lossy formats at bit rates fit for speech: a few seconds of speech come out
// no bigger than their encoders' defaults make them (lame: 32 kbit/s at 22050 Hz
// mono), nor so small that speech would suffer.
TEST(FileSink, TheLossyFormatsAreAtSpeechBitRates) {
  TempDir dir;
  ASSERT_TRUE(
      SpeakToWav(dir / "speech.wav", {"A few seconds of speech, as a reader reads a file aloud.",
                                      "One line after the other, with the pauses between them."}));
  const std::vector<int16_t> speech = ReadWav(dir / "speech.wav");
  const double seconds = double(speech.size()) / testing::kRate;
  ASSERT_GT(seconds, 4.0);
  struct Case {
    FileKind kind;
    const char* extension;
    double leastKbps, mostKbps;
  };
  // With their headers (Vorbis: some 4 KiB): a few kbit/s more than over a book;
  // MP3's header is one frame, so it stays below lame's constant rate.
  const Case cases[] = {{FileKind::kOggVorbis, "ogg", 24, 44},
                        {FileKind::kOggOpus, "opus", 20, 28},
                        {FileKind::kMp3, "mp3", 24, 32}};
  for (const Case& c : cases) {
    const std::string path = dir / (std::string("speech.") + c.extension);
    {
      std::string error;
      auto sink = OpenFileSink(path, c.kind, testing::kRate, error);
      ASSERT_NE(sink, nullptr) << error;
      WriteTexts(*sink, {speech}, Checkpoints::kNever);
    }
    const double kbps = double(std::filesystem::file_size(path)) * 8 / seconds / 1000;
    EXPECT_GE(kbps, c.leastKbps) << c.extension;
    EXPECT_LE(kbps, c.mostKbps) << c.extension;
  }
}

// The Vorbis encoder is handed a write in pieces: whatever the writes' lengths (less
// than a piece, about one, many pieces in one write), the file decodes to as many
// samples as were written, each where it was written, but for the codec's loss.
TEST(FileSink, AVorbisFileHoldsTheSamplesHoweverTheyComeInWrites) {
  TempDir dir;
  std::vector<int16_t> all;
  for (const auto& text : MadeUpTexts()) all.insert(all.end(), text.begin(), text.end());
  double power = 0;
  for (int16_t sample : all) power += double(sample) * sample;
  const std::atomic<bool> cancelled{false};
  for (size_t write_length : {size_t{7}, size_t{1023}, size_t{1024}, size_t{1025}, all.size()}) {
    const std::string path = dir / ("speech-" + std::to_string(write_length) + ".ogg");
    {
      std::string error;
      auto sink = OpenFileSink(path, FileKind::kOggVorbis, testing::kRate, error);
      ASSERT_NE(sink, nullptr) << error;
      for (size_t at = 0; at < all.size(); at += write_length)
        sink->Write(std::span(all).subspan(at, std::min(write_length, all.size() - at)), cancelled);
      sink->Finish(cancelled);
    }
    const std::vector<int16_t> decoded = ReadSamples(path);
    ASSERT_EQ(decoded.size(), all.size()) << "writes of " << write_length;
    double loss = 0;
    for (size_t i = 0; i < all.size(); ++i) loss += std::pow(double(decoded[i]) - all[i], 2);
    EXPECT_LT(loss / power, 0.01) << "writes of " << write_length;  // a sample astray: 0.013
  }
}

// A file under the name already, longer than what is recorded, is emptied first:
// the recording is the same byte for byte as into a new file, and a file that is
// empty already is taken as it is.
TEST(FileSink, AnOldFileUnderTheNameIsReplacedWhole) {
  TempDir dir;
  const auto texts = MadeUpTexts();
  for (FileKind kind : {FileKind::kWav, FileKind::kFlac}) {
    const std::string fresh = dir / "fresh", old = dir / "old", empty = dir / "empty";
    std::ofstream(old, std::ios::binary) << std::string(8 << 20, '\xff');
    std::ofstream(empty, std::ios::binary).flush();
    for (const std::string& path : {fresh, old, empty}) {
      std::string error;
      auto sink = OpenFileSink(path, kind, testing::kRate, error);
      ASSERT_NE(sink, nullptr) << error;
      WriteTexts(*sink, texts, Checkpoints::kAfterEveryText);
    }
    const std::string recorded = FileBytes(fresh);
    ASSERT_LT(recorded.size(), size_t{8 << 20});
    EXPECT_TRUE(FileBytes(old) == recorded) << "kind " << int(kind);
    EXPECT_TRUE(FileBytes(empty) == recorded) << "kind " << int(kind);
    for (const std::string& path : {fresh, old, empty}) std::filesystem::remove(path);
  }
}

// A FIFO (which another user may plant under the name chosen) would hold the
// driver in a write for good, and a device is no file: each is refused in one line
// and left as it was.
TEST(FileSink, OnlyARegularFileIsTakenAsTheOutput) {
  TempDir dir;
  const std::string fifo = dir / "planted.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string symlink_to_device = dir / "null.flac";
  std::filesystem::create_symlink("/dev/null", symlink_to_device);
  struct Case {
    std::string path;
    FileKind kind;
    const char* kindSaid;
  };
  const Case cases[] = {{fifo, FileKind::kWav, "a FIFO"},
                        {symlink_to_device, FileKind::kFlac, "a device"},
                        {"/dev/null", FileKind::kMp3, "a device"},
                        {dir.path().string(), FileKind::kOggVorbis, ""}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(OpenFileSink(c.path, c.kind, testing::kRate, error), nullptr) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.kindSaid), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(FileSink, AnUnknownExtensionIsNoOutput) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(OpenSpeechEngine({.output = dir / "speech.xyz", .voice = ""}, error), nullptr);
  EXPECT_NE(error.find("unknown audio output"), std::string::npos) << error;
}

}  // namespace
}  // namespace driver
