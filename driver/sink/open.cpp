// The --output value to the audio sink it names, what `auto` stands for, and where
// the sinks' notices go. `null` names none: OpenSpeechEngine answers it with an
// engine that plays nothing.
#include <mutex>
#include <string>

#include "driver/sink/sink.h"

namespace driver {
namespace {

// Any rate will do to learn whether an output opens; espeak-ng's is the likeliest.
constexpr int kProbeRate = 22050;

std::mutex g_notices_mutex;
std::function<void(const std::string&)> g_notices;

}  // namespace

void SetSinkNotices(std::function<void(const std::string&)> notify) {
  std::lock_guard lock(g_notices_mutex);
  g_notices = std::move(notify);
}

void SinkNotice(const std::string& line) {
  std::lock_guard lock(g_notices_mutex);
  if (g_notices) g_notices(line);
}

OutputChoice ChooseOutput(const std::string& output) {
  if (output != "auto") return {output, output, ""};
  std::string pulse_error, alsa_error;
  if (OpenPulseSink(kProbeRate, pulse_error) != nullptr) return {"pulse", "auto: pulse", ""};
  if (OpenAlsaSink("default", kProbeRate, alsa_error) != nullptr) {
    return {"alsa", "auto: alsa", ""};
  }
  // Two lines that fit 80 columns, so that the notice is read before the reader
  // paints its screen; the libraries' reasons would take as many again.
  return {"null-realtime", "auto: null-realtime",
          "sbtalker: no audio output (neither PulseAudio nor ALSA's default device opens):\n"
          "speech goes nowhere, at speaking pace. Choose an output with --output (--help)."};
}

std::unique_ptr<AudioSink> OpenAudioSink(const std::string& output, int sample_rate,
                                         std::string& error) {
  if (output == "auto") {
    const OutputChoice choice = ChooseOutput(output);
    return OpenAudioSink(choice.output, sample_rate, error);
  }
  if (output == "pulse") return OpenPulseSink(sample_rate, error);
  if (output == "alsa") return OpenAlsaSink("default", sample_rate, error);
  if (output.starts_with("alsa:") && output.size() > 5) {
    return OpenAlsaSink(output.substr(5), sample_rate, error);
  }
  if (output.starts_with("wav:") && output.size() > 4) {
    return OpenFileSink(output.substr(4), true, sample_rate, error);
  }
  if (IsFileOutput(output)) return OpenFileSink(output, false, sample_rate, error);
  if (output == "null-realtime") return OpenRealtimeNullSink(sample_rate);
  error = "unknown audio output \"" + output +
          "\" (use auto, pulse, alsa, alsa:DEVICE, wav:PATH, FILE.wav, FILE.flac, FILE.ogg, "
          "FILE.opus, FILE.mp3, null or null-realtime)";
  return nullptr;
}

}  // namespace driver
