// Speaking one text: the voice words set as espeak-ng parameters, the text made
// speakable, synthesized in steps of 10 ms that go to the sink as they come, then
// the sink finished. A cancel stops synthesis at the next step and drops the rest.
#include "driver/engine_espeak.h"

#include <espeak-ng/speak_lib.h>

#include <span>

#include "driver/engine_text.h"
#include "driver/engine_voice.h"

namespace driver {
namespace {

// The buffer length given to espeak_Initialize, and so how much is made between two looks at the
// cancel flag: at 22050 Hz, about 220 samples.
constexpr int kSynthStepMs = 10;

// What the synthesis callback feeds; set only while espeak_Synth runs.
struct Feed {
  AudioSink* sink = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
};
// Global because the callback is handed no engine: the user data passed to espeak_Synth is null.
Feed g_feed;
// The library's state is one per process: this flag refuses a second start and makes a repeated
// StopEspeak do nothing.
bool g_started = false;

int OnSamples(short* samples, int count, espeak_EVENT*) {
  if (g_feed.sink == nullptr) return 0;
  if (*g_feed.cancelled) return 1;
  // espeak-ng marks the end of synthesis with a call whose samples are null, so there is nothing
  // to write then.
  if (samples != nullptr && count > 0) {
    g_feed.sink->Write(std::span<const int16_t>(samples, static_cast<size_t>(count)),
                       *g_feed.cancelled);
  }
  // Looked at again because a cancel may come while Write runs; 1 tells espeak-ng to stop, 0 to go
  // on.
  return *g_feed.cancelled ? 1 : 0;
}

class EspeakEngine final : public SpeechEngine {
 public:
  explicit EspeakEngine(std::unique_ptr<AudioSink> sink) : sink_(std::move(sink)) {}

  // Ends the library for the whole process, so StartEspeak must succeed again before another
  // engine can speak.
  ~EspeakEngine() override { StopEspeak(); }

  void Speak(SpeechJob& job) override {
    if (job.cancelled) return;
    SetVoice(MapVoiceWords(job.voice));
    const std::string text = SpeakableText(job.text);
    g_feed = {sink_.get(), &job.cancelled};
    // In synchronous mode this returns only after the last callback, so the text and the job
    // outlive their use through g_feed. The size counts the closing zero byte.
    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                 espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
    g_feed = {};
    sink_->Finish(job.cancelled);
  }

 private:
  void SetVoice(const EngineVoice& voice) {
    if (voice == voice_) return;
    espeak_SetParameter(espeakVOLUME, voice.amplitude, 0);
    espeak_SetParameter(espeakPITCH, voice.pitch, 0);
    espeak_SetParameter(espeakRATE, voice.rate, 0);
    voice_ = voice;
  }

  std::unique_ptr<AudioSink> sink_;
  EngineVoice voice_{-1, -1, -1};  // nothing set yet
};

}  // namespace

bool StartEspeak(const std::string& voice, int& sample_rate, std::string& error) {
  if (g_started) {
    error = "the speech engine is open already";
    return false;
  }
  sample_rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kSynthStepMs, nullptr, 0);
  if (sample_rate <= 0) {
    error = "cannot start espeak-ng (is espeak-ng-data installed?)";
    return false;
  }
  const std::string name = voice.empty() ? "en" : voice;
  if (espeak_SetVoiceByName(name.c_str()) != EE_OK) {
    // g_started is still false, so StopEspeak would not end the library after this failure.
    espeak_Terminate();
    error = "espeak-ng has no voice \"" + name + "\" (see --list-voices)";
    return false;
  }
  espeak_SetSynthCallback(OnSamples);
  g_started = true;
  return true;
}

void StopEspeak() {
  if (!g_started) return;
  espeak_Terminate();
  g_started = false;
}

std::vector<std::string> EspeakVoiceNames() {
  const bool was_started = g_started;
  if (!was_started && espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0) <= 0) return {};
  std::vector<std::string> names;
  for (const espeak_VOICE** voice = espeak_ListVoices(nullptr); voice && *voice; ++voice) {
    if ((*voice)->name != nullptr) names.emplace_back((*voice)->name);
  }
  // A library that was open before the call stays open for its engine. The names are copies and
  // outlive the library's list.
  if (!was_started) espeak_Terminate();
  return names;
}

std::unique_ptr<SpeechEngine> MakeEspeakEngine(std::unique_ptr<AudioSink> sink) {
  return std::make_unique<EspeakEngine>(std::move(sink));
}

}  // namespace driver
