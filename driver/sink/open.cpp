// The --output value to the audio sink it names. `null` names none: OpenSpeechEngine
// answers it with an engine that plays nothing.
#include <string>

#include "driver/sink/sink.h"

namespace driver {

std::unique_ptr<AudioSink> OpenAudioSink(const std::string& output, int sample_rate,
                                         std::string& error) {
  if (output == "pulse") return OpenPulseSink(sample_rate, error);
  if (output == "alsa") return OpenAlsaSink("default", sample_rate, error);
  if (output.starts_with("alsa:") && output.size() > 5) {
    return OpenAlsaSink(output.substr(5), sample_rate, error);
  }
  if (output.starts_with("wav:") && output.size() > 4) {
    return OpenWavSink(output.substr(4), sample_rate, error);
  }
  if (output == "null-realtime") return OpenRealtimeNullSink(sample_rate);
  error = "unknown audio output \"" + output +
          "\" (use pulse, alsa, alsa:DEVICE, wav:PATH, null or null-realtime)";
  return nullptr;
}

}  // namespace driver
