// Opening the speech engine named by the driver's options: espeak-ng first (its
// sample rate decides the sink's), then the sink. The null output skips the engine
// altogether: it answers every text at once and has no phonemes and no voices.
#include <string>

#include "driver/engine/engine.h"
#include "driver/engine/espeak.h"
#include "driver/sink/sink.h"

namespace driver {
namespace {

class NullEngine final : public SpeechEngine {
 public:
  void Speak(SpeechJob&) override {}
};

}  // namespace

std::unique_ptr<SpeechEngine> OpenSpeechEngine(const EngineOptions& options, std::string& error) {
  if (options.output == "null") return std::make_unique<NullEngine>();
  int sample_rate = 0;
  if (!StartEspeak(options.voice, sample_rate, error)) return nullptr;
  std::unique_ptr<AudioSink> sink = OpenAudioSink(options.output, sample_rate, error);
  if (sink == nullptr) {
    StopEspeak();
    return nullptr;
  }
  return MakeEspeakEngine(std::move(sink), options.voice);
}

std::vector<std::string> ListVoices() { return EspeakVoiceNames(); }

}  // namespace driver
