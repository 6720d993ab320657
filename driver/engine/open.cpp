// Opening the speech engine named by the driver's options: the espeak-ng worker
// (its sample rate decides the sink's) with the sink, or the user's
// speech-dispatcher, which plays itself. The null output skips the engine
// altogether: it answers every text at once and has no phonemes and no voices.
#include <string>

#include "driver/engine/engine.h"
#include "driver/engine/espeak.h"
#include "driver/engine/speechd.h"
#include "driver/engine/worker.h"

namespace driver {
namespace {

class NullEngine final : public SpeechEngine {
 public:
  void Speak(SpeechJob&) override {}
  bool AnswersAtOnce() const override { return true; }
};

}  // namespace

std::unique_ptr<SpeechEngine> OpenSpeechEngine(const EngineOptions& options, std::string& error) {
  if (options.engine == "speechd") return OpenSpeechdEngine(options.voice, error);
  if (options.output == "null") return std::make_unique<NullEngine>();
  return worker::OpenWorkerEngine(options, error);
}

std::vector<std::string> ListVoices() { return EspeakVoiceNames(); }

std::vector<std::string> ListVoiceTable(const std::string& language) {
  return EspeakVoiceTable(language);
}

}  // namespace driver
