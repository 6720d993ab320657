// The voice of a reader's texts' language, and the notice of each change (see
// language_voice.h).
#include "driver/language_voice.h"

#include <cstdio>
#include <string>

#include "driver/engine/text.h"

namespace driver {

void ChooseLanguageVoice(LanguageVoice& voice, SpeechJob& job, const CallLog& log) {
  if (!voice.following || !voice.engine) return;
  LanguageFollower& follower = voice.follower;
  const bool changed =
      job.kind == JobKind::kSpeak && FollowLanguage(follower, SpeakableText(job.text));
  // The driver's own voice where it is the language's: the same sound as --voice en.
  const bool own = voice.driverVoiceIsAuto && follower.language == kDefaultLanguage;
  job.voiceName = own ? std::string() : voice.engine->VoiceForLanguage(follower.language);
  if (!changed) return;
  std::string shown = job.voiceName.empty() ? kDefaultLanguage : job.voiceName;
  shown.erase(0, shown.find(':') + 1);  // speech-dispatcher's "language:de"
  std::string line =
      job.caller + ": text in " + LanguageName(follower.language) + "; voice " + shown;
  if (job.voiceName.empty() && !own) line += " (the engine has none for it)";
  std::fprintf(stderr, "sbtalker: %s\n", line.c_str());
  LogNotice(log, line);
}

bool NamesAutoVoice(std::string_view name) {
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  return name.substr(first, name.find_last_not_of(' ') + 1 - first) == kAutoVoice;
}

}  // namespace driver
