// Where the engine's samples go: 16-bit mono at the engine's rate, written while a
// text is synthesized, then finished (played out but for a small lead) once per
// text. A sink's calls come from one thread at a time: the thread of the engine
// that speaks into it (the engine thread, or a recording's speaker), or a
// recording's writer for its output. `cancelled` is set from elsewhere, so every
// wait checks it at least every 10 ms and gives up, dropping what was not yet played.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "driver/progress.h"

namespace driver {

// A text is finished (and its code 7 answered) once no more than this is left to be
// heard: enough for the reader's next call and the engine's first samples of the
// next text, which are appended to the running stream without a gap.
inline constexpr std::chrono::milliseconds kAnswerLead{60};

// A file that is being recorded is brought up to date this often at most, so that
// a driver killed loses no more than its last writes of this long.
inline constexpr std::chrono::milliseconds kCheckpointEvery{100};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Queues samples for playing; may wait for room, but not past a cancel.
  virtual void Write(std::span<const int16_t> samples, const std::atomic<bool>& cancelled) = 0;
  // Returns when everything written so far has been played but for kAnswerLead, or
  // soon after a cancel, with what was left dropped.
  virtual void Finish(const std::atomic<bool>& cancelled) = 0;
  // Brings what was written so far up to date where it is kept (a file's header), so
  // that it stays whole if the driver is killed; a sink that keeps nothing does
  // nothing. A recording calls it at most every kCheckpointEvery while it writes, and
  // whenever it has nothing more to write for now.
  virtual void Checkpoint() {}
  // Whether what is written now goes nowhere (a file on a full disk), so that texts
  // take their time unwritten rather than be queued ahead.
  virtual bool Unwritable() const { return false; }
  // The mark that the sink moves on whenever what it has played (or written) moves;
  // set by the engine around each text, none between texts.
  void WatchProgress(SpeechProgress* progress) { progress_.store(progress); }

 protected:
  // Safe from any thread, with or without a mark set.
  void MarkPlayed() {
    if (SpeechProgress* p = progress_.load()) p->Mark();
  }

 private:
  std::atomic<SpeechProgress*> progress_{nullptr};
};

// Where a sink tells, in one line without a program name, that its output was lost
// or has come back (the driver: stderr and its log). Set before the first sink
// opens; none by default.
void SetSinkNotices(std::function<void(const std::string&)> notify);
void SinkNotice(const std::string& line);

// Plays nothing, at the pace that the audio would take.
std::unique_ptr<AudioSink> OpenRealtimeNullSink(int sample_rate);
// The formats a file sink writes.
enum class FileKind { kWav, kFlac, kOggVorbis, kOggOpus, kMp3 };
// A file in that format, whatever its name.
std::unique_ptr<AudioSink> OpenFileSink(const std::string& path, FileKind kind, int sample_rate,
                                        std::string& error);
std::unique_ptr<AudioSink> OpenPulseSink(int sample_rate, std::string& error);
std::unique_ptr<AudioSink> OpenAlsaSink(const std::string& device, int sample_rate,
                                        std::string& error);

}  // namespace driver
