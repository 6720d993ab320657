// espeak-ng for the engine worker: starting it once, the voices it lists and the
// names a reader may give one, phoneme transcriptions. espeak-ng keeps its state in
// globals, so all its calls come from one thread of one process (the worker's).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace driver {

// The file of the voice espeak-ng has for "en", the default voice, under
// espeak-ng-data/lang. espeak_SetVoiceByName loads a voice named by its file at
// once, but for a language name it first reads every voice file there is (some
// 4 ms, in every worker's start).
inline constexpr char kDefaultVoiceFile[] = "gmw/en";

// Starts espeak-ng for the process, the first time only, in the default voice (by
// its file, or by "en" where espeak-ng has no such file); its sample rate, or 0.
int InitializeEspeakOnce();

// The voice a --voice names (empty: the engine's default voice).
std::string EspeakVoiceName(const std::string& voice);

// Why espeak-ng would not take this voice name, or empty when it would: a voice's
// name or file, a language code (fr-fr), either with "+variant" when both are
// listed, at most 40 bytes; an MBROLA voice only when mbrola and that voice are
// installed. Blanks around the name are ignored.
std::string VoiceNameProblem(std::string_view name);

// What espeak_SetVoiceByName is given for a voice name that VoiceNameProblem has
// nothing against (a voice file, with its variant); none for any other name.
// Listing the voices reads espeak-ng's voice files, so the worker does it once per
// voice choice and its children take the answer.
std::optional<std::string> ResolveVoiceName(std::string_view name);

// Makes the named voice the one that speaks from now on, when VoiceNameProblem has
// nothing against it. False, and the voice unchanged, when it cannot.
bool SelectVoiceByName(std::string_view name);

// espeak-ng's phoneme names (ASCII) for the text buffer's bytes, read as speaking
// reads them, clauses separated by blanks; at most 255 bytes, so that it fits a
// text buffer.
std::string TranscribePhonemes(std::string_view text);

// The names of espeak-ng's voices, each one a valid --voice.
std::vector<std::string> EspeakVoiceNames();

// The lines of --list-voices: a header, then one line per voice with its
// priority, language, age and gender, name, file and other languages, in the
// columns of `espeak-ng --voices`. With a language, the voices espeak-ng lists for
// it, best first, as `espeak-ng --voices=LANGUAGE` does.
std::vector<std::string> EspeakVoiceTable(const std::string& language = "");

}  // namespace driver
