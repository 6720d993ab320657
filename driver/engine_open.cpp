// Opening the speech engine named by the driver's options: the sink first, then the
// engine that feeds it.
#include <string>

#include "driver/engine.h"

namespace driver {
namespace {

// Answers every text at once and says nothing.
class NullEngine final : public SpeechEngine {
 public:
  void Speak(SpeechJob&) override {}
};

}  // namespace

std::unique_ptr<SpeechEngine> OpenSpeechEngine(const EngineOptions& options, std::string& error) {
  if (options.output == "null") return std::make_unique<NullEngine>();
  error = "unknown audio output: " + options.output;
  return nullptr;
}

std::vector<std::string> ListVoices() { return {}; }

}  // namespace driver
