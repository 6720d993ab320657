// The language of a caller's texts, for the driver's `auto` voice: a text's
// language as CLD2 tells it and how sure it is, the window of a caller's recent
// texts and the margin before its voice follows them to another language, and
// espeak-ng's voice for each language that CLD2 tells.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace driver {

struct LanguageGuess {
  std::string code;       // CLD2's code ("de", "zh-Hant"); empty when it cannot tell
  int percent = 0;        // of the text's letters in that language
  bool reliable = false;  // CLD2 is sure of it
  int letters = 0;        // the text's bytes that CLD2 scored: its letters
};

// The language of UTF-8 text.
LanguageGuess GuessLanguage(std::string_view utf8);

// The language's name in English, for the log: "German"; the code for one CLD2
// does not name.
std::string LanguageName(const std::string& code);

// espeak-ng's voice for a language of CLD2 (a language code that espeak-ng lists);
// empty when espeak-ng speaks none.
std::string EspeakVoiceForLanguage(const std::string& code);

// The language of the driver's own voice, which a caller speaks in until its texts
// tell another.
inline constexpr char kDefaultLanguage[] = "en";

// One caller's recent texts and the language its voice follows.
struct LanguageFollower {
  std::deque<std::string> window;  // the latest texts, at most kWindowBytes of them
  size_t windowBytes = 0;
  std::string language = kDefaultLanguage;
};

// The window holds the latest texts up to this many bytes (the newest one whole):
// some three lines of a book, so that a language is told from more than a name or
// an option word, and a new one is followed within two lines.
inline constexpr size_t kWindowBytes = 160;
// A switch needs the window's guess sure, of at least this share of its letters
// and this many of them, and the newest text's own language: so a name or an
// option word never turns the voice.
inline constexpr int kSwitchPercent = 60;
inline constexpr int kWindowLetters = 20;
// A text of this many letters, of which CLD2 is sure on its own and that is all in
// one language, is a sentence that decides alone.
inline constexpr int kSentenceLetters = 32;
inline constexpr int kSentencePercent = 90;

// Takes the caller's next text (UTF-8, as spoken): true when its language changes,
// to follower.language.
bool FollowLanguage(LanguageFollower& follower, std::string_view text);

}  // namespace driver
