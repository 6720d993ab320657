// The language of texts with CLD2, a caller's window of recent texts, and the map
// to espeak-ng's voices (see language.h).
#include "driver/engine/language.h"

#include <cld2/public/compact_lang_det.h>

#include <cctype>
#include <cstdio>  // compact_lang_det.h needs FILE
#include <map>
#include <set>

namespace CLD2 {
// In libcld2 but declared only in its internal headers.
const char* LanguageCode(Language lang);
const char* LanguageName(Language lang);
Language GetLanguageFromName(const char* src);
}  // namespace CLD2

namespace driver {
namespace {

// Where CLD2's code is not the language code that espeak-ng lists.
const std::map<std::string, std::string>& EspeakSpellings() {
  static const std::map<std::string, std::string> spellings = {
      {"no", "nb"},         // Norwegian: espeak-ng speaks Bokmål
      {"iw", "he"},         // Hebrew's old code
      {"zh", "cmn"},        // Chinese: Mandarin
      {"zh-Hant", "cmn"}};  // in traditional characters too
  return spellings;
}

// The language codes of espeak-ng 1.51's voices (`espeak-ng --voices`, without
// their regional variants), which CLD2 may tell; the table test checks each against
// espeak-ng's own list.
const std::set<std::string>& EspeakLanguages() {
  static const std::set<std::string> languages = {
      "af", "am", "an", "ar",  "as", "az", "ba", "be", "bg", "bn", "bs", "ca", "cmn", "cs",
      "cv", "cy", "da", "de",  "el", "en", "eo", "es", "et", "eu", "fa", "fi", "fr",  "ga",
      "gd", "gn", "gu", "haw", "he", "hi", "hr", "ht", "hu", "hy", "ia", "id", "is",  "it",
      "ja", "ka", "kk", "kl",  "kn", "ko", "ku", "ky", "la", "lb", "lt", "lv", "mi",  "mk",
      "ml", "mr", "ms", "mt",  "my", "nb", "ne", "nl", "om", "or", "pa", "pl", "pt",  "qu",
      "ro", "ru", "sd", "si",  "sk", "sl", "sq", "sr", "sv", "sw", "ta", "te", "th",  "tk",
      "tn", "tr", "tt", "ug",  "uk", "ur", "uz", "vi", "yue"};
  return languages;
}

// How much of a text tells its language: its ASCII letters, each other character
// once, and a character of the scripts from U+3000 on (kana, Han, Hangul), which
// stands for a syllable or a word, three times.
int Letters(std::string_view utf8) {
  int letters = 0;
  for (unsigned char b : utf8) letters += std::isalpha(b) ? 1 : b >= 0xE3 ? 3 : b >= 0xC0;
  return letters;
}

std::string JoinedWindow(const LanguageFollower& follower) {
  std::string joined;
  joined.reserve(follower.windowBytes + follower.window.size());
  for (const std::string& text : follower.window) joined.append(text).append(" ");
  return joined;
}

}  // namespace

LanguageGuess GuessLanguage(std::string_view utf8) {
  CLD2::Language top3[3];
  int percent3[3];
  double scores3[3];
  int text_bytes = 0;  // not the letters: CLD2 counts blanks and marks too
  bool reliable = false;
  const CLD2::Language language = CLD2::ExtDetectLanguageSummary(
      utf8.data(), static_cast<int>(utf8.size()), true, nullptr, 0, CLD2::UNKNOWN_LANGUAGE, top3,
      percent3, scores3, &text_bytes, &reliable);
  LanguageGuess guess;
  if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return guess;
  guess.code = CLD2::LanguageCode(language);
  guess.percent = top3[0] == language ? percent3[0] : 0;
  guess.reliable = reliable;
  guess.letters = Letters(utf8);
  return guess;
}

std::string LanguageName(const std::string& code) {
  const CLD2::Language language = CLD2::GetLanguageFromName(code.c_str());
  if (language == CLD2::UNKNOWN_LANGUAGE) return code;
  std::string name = CLD2::LanguageName(language);  // "GERMAN", "ChineseT"
  bool capitals = true;
  for (char c : name) capitals &= !std::islower(static_cast<unsigned char>(c));
  if (capitals)
    for (size_t i = 1; i < name.size(); ++i)
      name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  return name;
}

std::string EspeakVoiceForLanguage(const std::string& code) {
  const auto spelled = EspeakSpellings().find(code);
  const std::string espeak = spelled == EspeakSpellings().end() ? code : spelled->second;
  return EspeakLanguages().count(espeak) ? espeak : std::string();
}

bool FollowLanguage(LanguageFollower& follower, std::string_view text) {
  follower.window.emplace_back(text);
  follower.windowBytes += text.size();
  while (follower.window.size() > 1 && follower.windowBytes > kWindowBytes) {
    follower.windowBytes -= follower.window.front().size();
    follower.window.pop_front();
  }
  const LanguageGuess own = GuessLanguage(text);
  if (own.code.empty() || own.code == follower.language) return false;
  const LanguageGuess window = GuessLanguage(JoinedWindow(follower));
  // While the window is sure of the caller's language, no text alone turns it.
  if (window.reliable && window.code == follower.language) return false;
  const bool sentence =
      own.reliable && own.letters >= kSentenceLetters && own.percent >= kSentencePercent;
  const bool window_tells = window.reliable && window.percent >= kSwitchPercent &&
                            window.letters >= kWindowLetters && window.code == own.code;
  if (!sentence && !window_tells) return false;
  follower.language = own.code;
  return true;
}

}  // namespace driver
