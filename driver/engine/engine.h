// The contract between the driver and a speech engine, in one place: what an engine
// must provide, what it may provide, and what it is given. Besides its class, an
// engine provides its row of tables.h (its name, how it opens, its voices), from
// which everything else the driver says of it is made; espeak-ng itself runs in a
// worker process behind its engine (worker.h).
//
// Threads: an engine's jobs come one at a time, never two at once. The driver's
// engine takes them on the one engine thread (speech_queue.h), or, when it
// AnswersAtOnce, on the event loop's; each speaker of a recording on a thread of its
// own (recording.h). Unwritten is asked from the event loop while jobs run. A job's
// `cancelled` is set from the event loop's side at any time, and its progress is
// marked from the engine's and its sink's threads alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/progress.h"
#include "driver/sink/sink.h"
#include "protocol/driver_block.h"

namespace driver {

// What an engine is given.
//
// The five voice words of a job, as its reader set them (voice.h maps the scale).
struct VoiceWords {
  static constexpr uint16_t kMiddle = protocol::kMiddleVoiceStep;
  uint16_t leading0 = 0, leading1 = 0, volume = kMiddle, pitch = kMiddle, speed = kMiddle;
};

enum class JobKind : uint8_t { kSpeak, kTranscribe, kSelectVoice };

struct SpeechJob {
  JobKind kind = JobKind::kSpeak;
  std::string text;  // the bytes of buffer 1, as the reader put them there
  VoiceWords voice;
  std::string voiceName;  // the engine voice its reader chose; empty for the driver's own
  std::string caller;     // who asked, as the log names it: "reader pid 4242"
  std::atomic<bool> cancelled{false};  // set by the connection side; checked often
  SpeechProgress progress;             // marked by the engine and its sink while speech moves
  // What the engine found, read once the job is finished.
  std::optional<std::string> phonemes;  // kTranscribe: none when the engine cannot
  bool voiceChosen = false;             // kSelectVoice
  std::string chosenVoice;              // kSelectVoice: the voice as the engine names it
  std::string failure;                  // why the engine could not do the job (it crashed, it hung)
};

// The sink of the user's --output, opened at the engine's sample rate: an engine's
// row (tables.h) gets one with the voice when it opens. nullptr and a one-line
// reason when the output cannot open. An engine that plays through audio of its own
// never calls it.
using SinkOpener = std::function<std::unique_ptr<AudioSink>(int sample_rate, std::string& error)>;

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  // What an engine must provide.
  //
  // Speaks job.text with job.voice (and job.voiceName, when not empty): returns when
  // the audio has played but for the sink's answer lead, or soon after
  // job.cancelled, and calls job.progress.Mark() while the speech moves.
  virtual void Speak(SpeechJob& job) = 0;

  // What an engine may provide.
  //
  // The phoneme names of job.text in the voice the job names, at most 255 bytes;
  // none from an engine that has no phonemes.
  virtual std::optional<std::string> Transcribe(SpeechJob&) { return std::nullopt; }
  // Whether the engine has a voice of the name in job.text (and its name for it in
  // job.chosenVoice, for later jobs' voiceName); the voice is unchanged when not.
  virtual bool SelectVoice(SpeechJob&) { return false; }
  // The voice name (for a job's voiceName) of the engine's voice for a language that
  // CLD2 tells ("de"); empty when it has none. Called by the event loop.
  virtual std::string VoiceForLanguage(const std::string&) const { return {}; }
  // An engine whose every job is done the moment it is asked (one that plays nothing),
  // which the event loop may then run itself instead of waking the engine thread.
  virtual bool AnswersAtOnce() const { return false; }
  // Texts answered but not yet in the output, for an engine that records ahead
  // (safe from any thread); 0 for every other.
  virtual size_t Unwritten() const { return 0; }
};

// The voice name that stands for the driver's default: each caller's voice follows
// the language of its texts (language.h), the driver's own voice where the engine
// has none for it.
inline constexpr char kAutoVoice[] = "auto";

// The driver's side: opening the engine that its options name.
struct EngineOptions {
  std::string output{};  // an --output value (tables.h); empty for the default
  std::string voice{};   // engine voice name; empty (or kAutoVoice) for the default
  std::string engine{};  // an --engine name (tables.h); empty for the default
};

// The engine and output of sbtalker's own tables (tables.h) that the options name;
// nullptr and a one-line reason when the engine or its sink cannot be opened.
std::unique_ptr<SpeechEngine> OpenSpeechEngine(const EngineOptions& options, std::string& error);

}  // namespace driver
