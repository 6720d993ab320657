// What the driver's call dispatch needs of a speech engine. Every job runs on the one
// engine thread: speaking a text with the five voice words (returning when the audio
// has played, or at once when the job is cancelled), a phoneme transcription, or the
// choice of an engine voice by name. Opening an engine opens its audio sink; espeak-ng
// itself runs in a worker process behind it (worker.h). The engines and outputs
// there are, and how each opens, are the rows of tables.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/progress.h"

namespace driver {

struct VoiceWords {
  uint16_t leading0 = 0, leading1 = 0, volume = 5, pitch = 5, speed = 5;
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
  // What the engine thread found, read once the job is finished.
  std::optional<std::string> phonemes;  // kTranscribe: none when the engine cannot
  bool voiceChosen = false;             // kSelectVoice
  std::string chosenVoice;              // kSelectVoice: the voice as the engine names it
  std::string failure;                  // why the engine could not do the job (it crashed, it hung)
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // All of these run on the engine thread only.
  virtual void Speak(SpeechJob& job) = 0;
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
  // (thread-safe); 0 for every other.
  virtual size_t Unwritten() const { return 0; }
};

// The voice name that stands for the driver's default: each caller's voice follows
// the language of its texts (language.h), the driver's own voice where the engine
// has none for it.
inline constexpr char kAutoVoice[] = "auto";

struct EngineOptions {
  std::string output{};  // an --output value (tables.h); empty for the default
  std::string voice{};   // engine voice name; empty (or kAutoVoice) for the default
  std::string engine{};  // an --engine name (tables.h); empty for the default
};

// The engine and output of sbtalker's own tables (tables.h) that the options name;
// nullptr and a one-line reason when the engine or its sink cannot be opened.
std::unique_ptr<SpeechEngine> OpenSpeechEngine(const EngineOptions& options, std::string& error);

}  // namespace driver
