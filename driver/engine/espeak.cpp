// Speaking one text: the job's engine voice taken, the voice words set as espeak-ng
// parameters and a level, the text made speakable, synthesized in steps of 10 ms that
// go to the sink as they come (scaled to the level), then the sink finished. A cancel stops
// synthesis at the next step and drops the rest. Transcriptions (codes 0 and 6) and voice choices
// (code 5) run on the engine thread too, through the same espeak-ng.
#include "driver/engine/espeak.h"

#include <espeak-ng/speak_lib.h>

#include <cmath>
#include <span>
#include <string_view>

#include "driver/engine/text.h"
#include "driver/engine/voice.h"
#include "protocol/driver_block.h"

namespace driver {
namespace {

constexpr int kSynthStepMs = 10;
constexpr const char* kDefaultVoice = "en";

// What the synthesis callback feeds; set only while espeak_Synth runs.
struct Feed {
  AudioSink* sink = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  float gain = 1;  // at most 1: the samples only ever get quieter
};
Feed g_feed;
bool g_engine_open = false;
bool g_parameters_set = false;  // espeak-ng holds the engine's last voice words

int OnSamples(short* samples, int count, espeak_EVENT*) {
  if (g_feed.sink == nullptr) return 0;
  if (*g_feed.cancelled) return 1;
  if (samples != nullptr && count > 0) {
    if (g_feed.gain != 1) {
      for (int i = 0; i < count; ++i)
        samples[i] = static_cast<short>(std::lrint(samples[i] * g_feed.gain));
    }
    g_feed.sink->Write(std::span<const int16_t>(samples, static_cast<size_t>(count)),
                       *g_feed.cancelled);
  }
  return *g_feed.cancelled ? 1 : 0;
}

// A voice name as a reader may give it: espeak-ng also takes a voice file's path
// below its data directory, so a name that climbs out of it is refused.
bool IsPlainVoiceName(std::string_view name) {
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  std::string steps(1, '/');  // built by appending: GCC 12 misreads "literal" + string
  steps.append(name).push_back('/');
  return name.front() != '/' && steps.find("/../") == std::string::npos;
}

class EspeakEngine final : public SpeechEngine {
 public:
  // StartEspeak has just chosen default_voice.
  EspeakEngine(std::unique_ptr<AudioSink> sink, std::string default_voice)
      : sink_(std::move(sink)),
        default_voice_(std::move(default_voice)),
        voice_name_(default_voice_) {}

  ~EspeakEngine() override { StopEspeak(); }

  void Speak(SpeechJob& job) override {
    if (job.cancelled) return;
    UseVoiceOf(job);
    const EngineVoice voice = MapVoiceWords(job.voice);
    SetVoice(voice);
    const std::string text = SpeakableText(job.text);
    g_feed = {sink_.get(), &job.cancelled, LevelGain(voice.levelDb)};
    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                 espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
    g_feed = {};
    sink_->Finish(job.cancelled);
  }

  std::optional<std::string> Transcribe(const SpeechJob& job) override {
    UseVoiceOf(job);
    return TranscribePhonemes(job.text);
  }

  bool SelectVoice(const std::string& name) override {
    if (!IsPlainVoiceName(name) || !SelectVoiceByName(name)) return false;
    voice_name_ = name;
    return true;
  }

 private:
  // Each reader speaks in the voice it chose; espeak-ng holds one at a time, and
  // taking another costs a fraction of a millisecond.
  void UseVoiceOf(const SpeechJob& job) {
    const std::string& name = job.voiceName.empty() ? default_voice_ : job.voiceName;
    if (name == voice_name_) return;
    if (SelectVoiceByName(name)) {
      voice_name_ = name;
    } else if (SelectVoiceByName(default_voice_)) {
      voice_name_ = default_voice_;
    }
  }

  void SetVoice(const EngineVoice& voice) {
    if (g_parameters_set && voice == voice_) return;
    espeak_SetParameter(espeakVOLUME, kEngineAmplitude, 0);
    espeak_SetParameter(espeakPITCH, voice.pitch, 0);
    espeak_SetParameter(espeakRATE, voice.rate, 0);
    voice_ = voice;
    g_parameters_set = true;
  }

  std::unique_ptr<AudioSink> sink_;
  EngineVoice voice_{};
  const std::string default_voice_;  // --voice, or espeak-ng's default
  std::string voice_name_;           // the voice espeak-ng holds now
};

}  // namespace

// Stopping espeak-ng and starting it again hangs in espeak_Terminate (its event
// thread is not started anew), so it is started once and left running.
// It starts with no voice, and nothing works before one is chosen.
int InitializeEspeakOnce() {
  static const int sample_rate = [] {
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kSynthStepMs, nullptr, 0);
    if (rate <= 0 || espeak_SetVoiceByName(kDefaultVoice) != EE_OK) return 0;
    return rate;
  }();
  return sample_rate;
}

bool StartEspeak(const std::string& voice, int& sample_rate, std::string& error) {
  if (g_engine_open) {
    error = "the speech engine is open already";
    return false;
  }
  sample_rate = InitializeEspeakOnce();
  if (sample_rate <= 0) {
    error = "cannot start espeak-ng (is espeak-ng-data installed?)";
    return false;
  }
  const std::string name = EspeakVoiceName(voice);
  if (espeak_SetVoiceByName(name.c_str()) != EE_OK) {
    error = "espeak-ng has no voice \"" + name + "\" (see --list-voices)";
    return false;
  }
  espeak_SetSynthCallback(OnSamples);
  g_engine_open = true;
  g_parameters_set = false;
  return true;
}

std::string EspeakVoiceName(const std::string& voice) {
  return voice.empty() ? kDefaultVoice : voice;
}

void StopEspeak() { g_engine_open = false; }

void ForgetVoiceParameters() { g_parameters_set = false; }

std::vector<std::string> EspeakVoiceNames() {
  if (InitializeEspeakOnce() <= 0) return {};
  std::vector<std::string> names;
  for (const espeak_VOICE** voice = espeak_ListVoices(nullptr); voice && *voice; ++voice) {
    if ((*voice)->name != nullptr) names.emplace_back((*voice)->name);
  }
  return names;
}

std::unique_ptr<SpeechEngine> MakeEspeakEngine(std::unique_ptr<AudioSink> sink,
                                               const std::string& voice) {
  return std::make_unique<EspeakEngine>(std::move(sink), EspeakVoiceName(voice));
}

std::string TranscribePhonemes(std::string_view text) {
  constexpr size_t kBufferLength = protocol::kMaxTextLength;
  if (InitializeEspeakOnce() <= 0) return {};
  const std::string spoken = SpeakableText(text);
  std::string phonemes;
  const void* next = spoken.c_str();
  while (next != nullptr) {
    const char* clause = espeak_TextToPhonemes(&next, espeakCHARS_UTF8, 0);
    if (clause == nullptr) break;
    std::string_view part(clause);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.empty()) continue;
    if (!phonemes.empty()) phonemes += ' ';
    phonemes += part;
  }
  if (phonemes.size() > kBufferLength) phonemes.resize(kBufferLength);
  return phonemes;
}

bool SelectVoiceByName(std::string_view name) {
  const auto first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  if (InitializeEspeakOnce() <= 0) return false;
  if (espeak_SetVoiceByName(std::string(name).c_str()) != EE_OK) return false;
  ForgetVoiceParameters();  // a new voice comes with its own volume, pitch and rate
  return true;
}

}  // namespace driver
