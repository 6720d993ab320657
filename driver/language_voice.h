// A reader's `auto` voice: while it has chosen none, each of its texts is spoken in
// the engine's voice for the language of its latest texts (engine/language.h),
// told at the call, in call order, so that the voice depends on the texts alone
// (a recording is the same on one core and on all). Each change is told on stderr
// and in the call log: "reader pid 4242: text in German; voice de".
#pragma once

#include <string_view>

#include "driver/call_log.h"
#include "driver/engine/engine.h"
#include "driver/engine/language.h"

namespace driver {

struct LanguageVoice {
  const SpeechEngine* engine = nullptr;  // whose voices the languages map to
  bool following = false;                // the driver's voice is auto, or code 5 named auto
  bool driverVoiceIsAuto = false;        // the driver's own voice is that of kDefaultLanguage
  LanguageFollower follower;
};

// Sets the voice of a job whose reader chose none: a text spoken is taken into the
// window first; a transcription is made in the voice the texts have come to.
void ChooseLanguageVoice(LanguageVoice& voice, SpeechJob& job, const CallLog& log);

// Whether a voice name (code 5's buffer) is `auto`, blanks around it aside.
bool NamesAutoVoice(std::string_view name);

}  // namespace driver
