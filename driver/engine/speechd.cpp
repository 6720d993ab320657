// The speech-dispatcher engine (see speechd.h). libspeechd reports the end and the
// cancellation of messages from its own thread, through callbacks without a user
// pointer; they note the message ids here, and the engine thread waits for its id.
// The voice words and the reader's voice are set before each text, since readers
// share the one connection.
// Its row in the table of engines is speechd's.
#include "driver/engine/speechd.h"

#include <libspeechd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include "driver/engine/tables.h"
#include "driver/engine/text.h"

namespace driver {
namespace {

constexpr auto kCancelWait = std::chrono::seconds(1);
constexpr auto kCancelCheck = std::chrono::milliseconds(10);
constexpr size_t kLongestVoiceName = 40;

// Messages that speech-dispatcher has finished speaking or cancelled.
struct Ended {
  std::mutex lock;
  std::condition_variable changed;
  std::set<size_t> ids;
};
Ended g_ended;

void OnEnded(size_t msg_id, size_t, SPDNotificationType) {
  {
    std::lock_guard<std::mutex> hold(g_ended.lock);
    g_ended.ids.insert(msg_id);
  }
  g_ended.changed.notify_all();
}

std::string_view Trimmed(std::string_view name) {
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// How a voice is chosen: by a synthesis voice's name, else by a language code.
struct VoiceChoice {
  enum Kind { kNone, kDefault, kSynthesisVoice, kLanguage } kind = kNone;
  std::string name;
};

class SpeechdEngine final : public SpeechEngine {
 public:
  explicit SpeechdEngine(SPDConnection* connection) : connection_(connection) {}
  ~SpeechdEngine() override { spd_close(connection_); }

  bool TakeDefaultVoice(const std::string& voice) {
    if (voice.empty()) {
      default_ = VoiceChoice{VoiceChoice::kDefault, {}};
      return true;
    }
    default_ = Find(voice);
    return default_.kind != VoiceChoice::kNone && Use(default_);
  }

  void Speak(SpeechJob& job) override {
    if (job.cancelled) return;
    UseVoiceOf(job);
    spd_set_volume(connection_, SpeechdLevel(job.voice.volume));
    spd_set_voice_pitch(connection_, SpeechdLevel(job.voice.pitch));
    spd_set_voice_rate(connection_, SpeechdLevel(job.voice.speed));
    const std::string text = SpeakableText(job.text);
    if (Trimmed(text).empty()) return;  // speech-dispatcher would never report its end
    const int id = spd_say(connection_, SPD_TEXT, text.c_str());
    if (id < 0) return;
    std::unique_lock<std::mutex> hold(g_ended.lock);
    const auto ended = [&] { return g_ended.ids.count(static_cast<size_t>(id)) > 0; };
    while (!ended() && !job.cancelled) g_ended.changed.wait_for(hold, kCancelCheck);
    if (!ended()) {
      hold.unlock();
      spd_cancel(connection_);
      hold.lock();
      g_ended.changed.wait_for(hold, kCancelWait, ended);
    }
    g_ended.ids.erase(static_cast<size_t>(id));
  }

  bool SelectVoice(SpeechJob& job) override {
    const VoiceChoice choice = Find(job.text);
    if (choice.kind == VoiceChoice::kNone) return false;
    job.chosenVoice = choice.name;
    return true;
  }

 private:
  VoiceChoice Find(std::string_view wanted) {
    wanted = Trimmed(wanted);
    if (wanted.empty() || wanted.size() > kLongestVoiceName) return {};
    VoiceChoice found;
    if (SPDVoice** voices = spd_list_synthesis_voices(connection_)) {
      for (SPDVoice** v = voices; *v != nullptr; ++v) {
        if ((*v)->name != nullptr && wanted == (*v)->name) {
          found = VoiceChoice{VoiceChoice::kSynthesisVoice, (*v)->name};
          break;
        }
        if ((*v)->language != nullptr && wanted == (*v)->language)
          found = VoiceChoice{VoiceChoice::kLanguage, (*v)->language};
      }
      free_spd_voices(voices);
    }
    return found;
  }

  bool Use(const VoiceChoice& choice) {
    switch (choice.kind) {
      case VoiceChoice::kSynthesisVoice:
        return spd_set_synthesis_voice(connection_, choice.name.c_str()) == 0;
      case VoiceChoice::kLanguage:
        return spd_set_language(connection_, choice.name.c_str()) == 0;
      default:
        return true;
    }
  }

  // Each reader speaks in the voice it chose (checked by SelectVoice), else in the
  // driver's; the connection holds the last one taken.
  void UseVoiceOf(const SpeechJob& job) {
    const std::string wanted = job.voiceName.empty() ? std::string() : job.voiceName;
    if (wanted == current_) return;
    const VoiceChoice choice = wanted.empty() ? default_ : Find(wanted);
    if (choice.kind == VoiceChoice::kNone || !Use(choice)) return;
    current_ = wanted;
  }

  SPDConnection* connection_;
  VoiceChoice default_;
  std::string current_;  // the reader's voice name the connection holds; empty: the default
};

// libspeechd's reasons end in a line end and may hold more: the driver says it in one line.
std::string OneLine(const char* why, const char* otherwise) {
  std::string line = why ? why : otherwise;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

SPDConnection* Connect(std::string& error) {
  char* why = nullptr;
  SPDConnectionAddress* address = spd_get_default_address(&why);
  if (address == nullptr) {
    error = "no speech-dispatcher address: ";
    error.append(OneLine(why, "unknown"));
    std::free(why);
    return nullptr;
  }
  SPDConnection* connection =
      spd_open2("sbtalker", "sbtalker", nullptr, SPD_MODE_THREADED, address, 1, &why);
  SPDConnectionAddress__free(address);
  if (connection == nullptr) {
    error = "cannot connect to speech-dispatcher: ";
    error.append(OneLine(why, "not running"));
    std::free(why);
    return nullptr;
  }
  return connection;
}

}  // namespace

int SpeechdLevel(uint16_t word) {
  const int step = std::clamp(static_cast<int16_t>(word), int16_t{0}, int16_t{9});
  return (step - 5) * 20;
}

std::unique_ptr<SpeechEngine> OpenSpeechdEngine(const std::string& voice, std::string& error) {
  SPDConnection* connection = Connect(error);
  if (connection == nullptr) return nullptr;
  connection->callback_end = OnEnded;
  connection->callback_cancel = OnEnded;
  if (spd_set_notification_on(connection, SPD_END) != 0 ||
      spd_set_notification_on(connection, SPD_CANCEL) != 0) {
    spd_close(connection);
    error = "speech-dispatcher does not report the end of messages";
    return nullptr;
  }
  auto engine = std::make_unique<SpeechdEngine>(connection);
  if (!engine->TakeDefaultVoice(voice)) {
    error = "speech-dispatcher has no voice or language \"";
    error.append(voice).append("\" (see --list-voices)");
    return nullptr;
  }
  return engine;
}

namespace {

// Whether a voice's language is the one asked for or one of its kind (fr: fr-be),
// as espeak-ng matches a language; case aside.
bool OfLanguage(std::string_view language, std::string_view wanted) {
  if (language.size() < wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(language[i])) !=
        std::tolower(static_cast<unsigned char>(wanted[i])))
      return false;
  }
  return language.size() == wanted.size() || language[wanted.size()] == '-';
}

}  // namespace

std::vector<std::string> SpeechdVoiceTable(const std::string& language, std::string& error) {
  SPDConnection* connection = Connect(error);
  if (connection == nullptr) return {};
  std::vector<std::string> lines;
  if (SPDVoice** voices = spd_list_synthesis_voices(connection)) {
    for (SPDVoice** v = voices; *v != nullptr; ++v) {
      const std::string voice_language = (*v)->language ? (*v)->language : "";
      if (!language.empty() && !OfLanguage(voice_language, language)) continue;
      std::string line = (*v)->name ? (*v)->name : "";
      line += "\t";
      line += voice_language;
      line += "\t";
      line += (*v)->variant ? (*v)->variant : "";
      lines.push_back(line);
    }
    free_spd_voices(voices);
  }
  spd_close(connection);
  return lines;
}

extern const EngineRow kSpeechdEngine = {
    .name = "speechd",
    .description = "the user's speech-dispatcher",
    .open = [](const std::string& voice, const worker::SinkOpener&,
               std::string& error) { return OpenSpeechdEngine(voice, error); },
    .listVoices = SpeechdVoiceTable,
    .ownAudio = "speech-dispatcher"};

}  // namespace driver
