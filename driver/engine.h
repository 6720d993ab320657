// What the driver's call dispatch needs of a speech engine: it speaks one text with
// the five voice words on the engine thread and returns when the audio has played
// (or at once when the job is cancelled). Opening an engine opens its audio sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace driver {

struct VoiceWords {
  uint16_t leading0 = 0, leading1 = 0, volume = 5, pitch = 5, speed = 5;
};

struct SpeechJob {
  std::string text;  // the bytes of buffer 1, as the reader put them there
  VoiceWords voice;
  std::atomic<bool> cancelled{false};  // set by the connection side; checked often
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // Runs on the engine thread only.
  virtual void Speak(SpeechJob& job) = 0;
};

struct EngineOptions {
  std::string output = "pulse";  // pulse, alsa, wav:PATH, null, null-realtime
  std::string voice;             // engine voice name; empty for the default
};

// nullptr and a one-line reason when the engine or its sink cannot be opened.
std::unique_ptr<SpeechEngine> OpenSpeechEngine(const EngineOptions& options, std::string& error);

// Names of the voices the engine offers, for --list-voices.
std::vector<std::string> ListVoices();

}  // namespace driver
