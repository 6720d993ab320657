// espeak-ng's voices, voice names and transcriptions (see espeak.h). Speaking
// itself is the worker's (worker.cpp), which alone calls into espeak-ng's synthesis.
#include "driver/engine/espeak.h"

#include <espeak-ng/speak_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "driver/engine/text.h"
#include "protocol/driver_block.h"

namespace driver {
namespace {

constexpr int kSynthStepMs = 10;
constexpr const char* kDefaultVoice = "en";
constexpr size_t kMaxVoiceNameBytes = 40;
constexpr const char* kMbrolaProgram = "/usr/bin/mbrola";
constexpr const char* kMbrolaVoices = "/usr/share/mbrola/";

std::string_view Trimmed(std::string_view name) {
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// Names compare without regard to case, and "_" stands for a blank, as in the
// names that --list-voices shows.
bool SameName(std::string_view a, const char* b) {
  if (b == nullptr || a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] == '_' ? ' ' : a[i], y = b[i] == '_' ? ' ' : b[i];
    if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y)))
      return false;
  }
  return true;
}

// The languages of a voice: a priority byte, then the language's name, NUL-ended;
// a priority of 0 ends the list.
template <typename Visit>
void ForEachLanguage(const espeak_VOICE& voice, Visit visit) {
  for (const char* at = voice.languages; at != nullptr && *at != 0; at += std::strlen(at + 1) + 2)
    visit(static_cast<int>(static_cast<unsigned char>(*at)), at + 1);
}

std::vector<const espeak_VOICE*> Listed(const char* kind) {
  std::vector<const espeak_VOICE*> voices;
  if (InitializeEspeakOnce() <= 0) return voices;
  espeak_VOICE spec{};
  spec.languages = kind;
  for (const espeak_VOICE** v = espeak_ListVoices(kind ? &spec : nullptr); v && *v; ++v)
    voices.push_back(*v);
  return voices;
}

// An installed MBROLA voice "mb-en1" needs the program and /usr/share/mbrola/en1.
bool MbrolaInstalled(const char* identifier) {
  std::string_view id(identifier);
  const size_t dash = id.rfind("mb-");
  if (dash == std::string_view::npos) return false;
  const std::string voice(id.substr(dash + 3));
  // Built by appending: GCC 12 misreads "literal" + string as an overlapping copy.
  std::string file = kMbrolaVoices;
  file.append(voice);
  std::string in_folder = file;
  in_folder.append("/").append(voice);
  return access(kMbrolaProgram, X_OK) == 0 &&
         (access(in_folder.c_str(), R_OK) == 0 || access(file.c_str(), R_OK) == 0);
}

// The name espeak_SetVoiceByName takes for a listed voice name, file or language
// (without variant); none when espeak-ng does not list it.
std::optional<std::string> ListedVoice(std::string_view name) {
  // Names and languages from the one list: espeak-ng reads every voice file anew
  // for each (some 4 ms).
  std::optional<std::string> found;  // a language code
  for (const espeak_VOICE* v : Listed(nullptr)) {
    if (SameName(name, v->name) || SameName(name, v->identifier)) return std::string(v->identifier);
    ForEachLanguage(*v, [&](int, const char* language) {
      if (!found && SameName(name, language)) found = std::string(name);
    });
  }
  for (const espeak_VOICE* v : Listed("mb")) {
    if ((SameName(name, v->name) || SameName(name, v->identifier)) &&
        MbrolaInstalled(v->identifier))
      return std::string(v->identifier);
  }
  // A language code: espeak-ng lists the voices for it best first.
  if (!found) return std::nullopt;
  for (const espeak_VOICE* v : Listed(found->c_str())) {
    const bool mbrola = std::strncmp(v->identifier ? v->identifier : "", "mb/", 3) == 0;
    if (!mbrola || MbrolaInstalled(v->identifier)) return std::string(v->identifier);
  }
  return std::nullopt;
}

bool ListedVariant(std::string_view variant) {
  for (const espeak_VOICE* v : Listed("variant")) {
    std::string_view id = v->identifier ? v->identifier : "";
    if (id.starts_with("!v/")) id.remove_prefix(3);
    if (SameName(variant, v->name) || SameName(variant, std::string(id).c_str())) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> ResolveVoiceName(std::string_view name) {
  name = Trimmed(name);
  if (name.empty() || name.size() > kMaxVoiceNameBytes) return std::nullopt;
  const size_t plus = name.find('+');
  std::optional<std::string> voice = ListedVoice(name.substr(0, plus));
  if (!voice || plus == std::string_view::npos) return voice;
  const std::string_view variant = name.substr(plus + 1);
  if (variant.empty() || !ListedVariant(variant)) return std::nullopt;
  voice->append("+").append(variant);
  return voice;
}

// Stopping espeak-ng and starting it again hangs in espeak_Terminate (its event
// thread is not started anew), so it is started once and left running.
// It starts with no voice, and nothing works before one is chosen.
// espeak-ng 1.51 also opens and closes a stream on the sound server when it starts,
// even in synchronous mode, and that can hang (a server being spawned, or stuck);
// nothing here plays through espeak-ng, so the server is hidden from it meanwhile.
int InitializeEspeakOnce() {
  static const int sample_rate = [] {
    const char* old = std::getenv("PULSE_SERVER");
    const std::optional<std::string> server = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("PULSE_SERVER", "unix:/nonexistent/sbtalker-espeak-probe", 1);
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, kSynthStepMs, nullptr, 0);
    if (server) {
      setenv("PULSE_SERVER", server->c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
    if (rate <= 0 || (espeak_SetVoiceByName(kDefaultVoiceFile) != EE_OK &&
                      espeak_SetVoiceByName(kDefaultVoice) != EE_OK))
      return 0;
    return rate;
  }();
  return sample_rate;
}

std::string EspeakVoiceName(const std::string& voice) {
  return voice.empty() ? kDefaultVoice : voice;
}

std::string VoiceNameProblem(std::string_view name) {
  const std::string_view trimmed = Trimmed(name);
  std::string problem;
  if (trimmed.size() > kMaxVoiceNameBytes) {
    problem = "a voice name has at most ";
    return problem.append(std::to_string(kMaxVoiceNameBytes)).append(" bytes");
  }
  if (ResolveVoiceName(trimmed)) return {};
  problem = "espeak-ng has no voice \"";
  return problem.append(trimmed).append("\" (see --list-voices)");
}

bool SelectVoiceByName(std::string_view name) {
  const std::optional<std::string> espeak_name = ResolveVoiceName(name);
  return espeak_name && espeak_SetVoiceByName(espeak_name->c_str()) == EE_OK;
}

std::vector<std::string> EspeakVoiceNames() {
  std::vector<std::string> names;
  for (const espeak_VOICE* v : Listed(nullptr))
    if (v->name != nullptr) names.emplace_back(v->name);
  return names;
}

std::vector<std::string> EspeakVoiceTable(const std::string& language_wanted) {
  std::vector<std::string> lines = {
      "Pty Language       Age/Gender VoiceName          File                 Other Languages"};
  for (const espeak_VOICE* v :
       Listed(language_wanted.empty() ? nullptr : language_wanted.c_str())) {
    int priority = 0;
    std::string language, others;
    ForEachLanguage(*v, [&](int p, const char* name) {
      if (language.empty()) {
        priority = p;
        language = name;
      } else {
        others.append("(").append(name).append(" ").append(std::to_string(p)).append(")");
      }
    });
    const char gender = v->gender == 1 ? 'M' : v->gender == 2 ? 'F' : '-';
    const std::string age = v->age == 0 ? "--" : std::to_string(v->age);
    std::string name = v->name ? v->name : "";
    std::replace(name.begin(), name.end(), ' ', '_');  // one word per column
    char line[256];
    std::snprintf(line, sizeof line, "%2d  %-15s%3s/%c      %-18s %-20s %s", priority,
                  language.c_str(), age.c_str(), gender, name.c_str(),
                  v->identifier ? v->identifier : "", others.c_str());
    std::string text = line;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    lines.push_back(text);
  }
  return lines;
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

}  // namespace driver
