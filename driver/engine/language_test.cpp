// The language of texts and the voice that follows it: CLD2's guess on sentences,
// the map onto espeak-ng's voices, a caller's window and margin on made-up pages,
// on this machine's English texts and on its localized manual pages.
#include "driver/engine/language.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/engine/espeak.h"
#include "driver/engine/text.h"

namespace driver {
namespace {

namespace fs = std::filesystem;

TEST(GuessLanguage, TellsASentenceAndNothingOfSigns) {
  struct Case {
    const char* text;
    const char* code;  // "" for no sure guess
  };
  const Case cases[] = {
      {"Das ist ein deutscher Satz.", "de"},
      {"Ceci est une phrase en français.", "fr"},
      {"Esta es una frase en español.", "es"},
      {"Это предложение на русском языке.", "ru"},
      {"This is a sentence in English.", "en"},
      {"Dit is een zin in het Nederlands.", "nl"},
      {"To jest zdanie w języku polskim.", "pl"},
      {"これは日本語の文です。", "ja"},
      {"--verbose", ""},
      {"42", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const LanguageGuess guess = GuessLanguage(c.text);
    EXPECT_EQ(guess.reliable ? guess.code : "", c.code) << c.text;
  }
}

TEST(EspeakVoiceForLanguage, MapsCld2CodesOntoVoicesEspeakNgLists) {
  struct Case {
    const char* code;
    const char* voice;
  };
  const Case cases[] = {{"de", "de"},    {"fr", "fr"},  {"ru", "ru"},       {"no", "nb"},
                        {"iw", "he"},    {"zh", "cmn"}, {"zh-Hant", "cmn"}, {"en", "en"},
                        {"xx-Qaai", ""}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(EspeakVoiceForLanguage(c.code), c.voice) << c.code;
  // Every language CLD2 may name that maps to a voice maps to one espeak-ng takes.
  for (const char* code :
       {"af", "ar", "bg", "bn", "bs", "ca", "cs", "cy", "da", "de",     "el", "en",
        "es", "et", "eu", "fa", "fi", "fr", "ga", "hi", "hr", "hu",     "hy", "id",
        "is", "it", "iw", "ja", "ka", "kn", "ko", "lt", "lv", "mk",     "ml", "ms",
        "mt", "nl", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sq",     "sr", "sv",
        "sw", "ta", "te", "th", "tr", "uk", "ur", "vi", "zh", "zh-Hant"}) {
    const std::string voice = EspeakVoiceForLanguage(code);
    ASSERT_FALSE(voice.empty()) << code;
    EXPECT_EQ(VoiceNameProblem(voice), "") << code;
  }
}

// The language after each text of a page, one letter a text: d German, e English.
std::string Languages(const std::vector<std::string>& texts) {
  LanguageFollower follower;
  std::string seen;
  for (const std::string& text : texts) {
    FollowLanguage(follower, text);
    seen += follower.language == "de" ? 'd' : follower.language == "en" ? 'e' : '?';
  }
  return seen;
}

// Whether the languages seen are the ones wanted, where '.' takes either.
bool Matches(const std::string& seen, const std::string& wanted) {
  if (seen.size() != wanted.size()) return false;
  for (size_t i = 0; i < seen.size(); ++i)
    if (wanted[i] != '.' && wanted[i] != seen[i]) return false;
  return true;
}

TEST(FollowLanguage, SwitchesWithinTwoLinesOfABoundaryAndNotForAWord) {
  const std::vector<std::string> english = {
      "The quick brown fox jumps over the lazy dog while the farmer watches",
      "from his porch, drinking a cup of coffee and reading the morning paper.",
      "Nothing much happens in this village, and the people like it that way.",
      "Every Sunday the whole town gathers in the square for the market."};
  const std::vector<std::string> german = {
      "Der schnelle braune Fuchs springt über den faulen Hund, während der",
      "Bauer von seiner Veranda aus zusieht und eine Tasse Kaffee trinkt.",
      "In diesem Dorf passiert nicht viel, und die Leute mögen es so.",
      "Jeden Sonntag versammelt sich die ganze Stadt auf dem Marktplatz."};
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    const char* languages;  // after each text; '.' either, as within two lines
  };
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Case cases[] = {
      {"one German sentence decides alone", {"Das ist ein deutscher Satz."}, "d"},
      {"English, German, English", join({english, german, english}), "eeee.ddd.eee"},
      {"a name, an option word and a short English line in a German page",
       join({german, {"Wolfgang Amadeus Mozart", "--verbose", "See also"}, german}), "ddddddddddd"},
      {"short lines tell nothing", {"Wolfgang", "ls -l", "42", "Grüß Gott", "x"}, "eeeee"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(Matches(Languages(c.texts), c.languages)) << c.what << ": " << Languages(c.texts);
}

// The lines of a file, or of a manual page as man shows it in 80 columns.
std::vector<std::string> LinesOf(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buffer[4096];
  std::string line;
  while (fgets(buffer, sizeof buffer, pipe)) {
    line += buffer;
    if (line.back() != '\n') continue;
    line.pop_back();
    lines.push_back(line);
    line.clear();
  }
  pclose(pipe);
  return lines;
}

std::vector<std::string> ManPage(const fs::path& page) {
  return LinesOf("LC_ALL=C.UTF-8 MANWIDTH=80 man --encoding=UTF-8 -l '" + page.string() +
                 "' 2>/dev/null | col -bx");
}

// A text as the reader hands it over: at most a text buffer's 255 bytes.
std::string AsText(const std::string& line) { return SpeakableText(line.substr(0, 255)); }

TEST(FollowLanguage, NeverLeavesEnglishInTwentyEnglishTextsOfTheMachine) {
  std::vector<std::vector<std::string>> texts;
  for (const char* licence :
       {"Apache-2.0", "Artistic", "BSD", "CC0-1.0", "GFDL-1.2", "GFDL-1.3", "GPL-1", "GPL-2",
        "GPL-3", "LGPL-2", "LGPL-2.1", "LGPL-3", "MPL-1.1", "MPL-2.0"})
    texts.push_back(LinesOf(std::string("cat /usr/share/common-licenses/") + licence));
  for (const char* page : {"ls", "cp", "grep", "tar", "man", "sed"})
    texts.push_back(
        LinesOf(std::string("LC_ALL=C.UTF-8 MANWIDTH=80 man ") + page + " 2>/dev/null | col -bx"));
  for (const auto& lines : texts) {
    ASSERT_GT(lines.size(), 20u);
    LanguageFollower follower;
    for (const std::string& line : lines) {
      FollowLanguage(follower, AsText(line));
      ASSERT_EQ(follower.language, "en") << "at: " << line << "\nafter: " << lines.front();
    }
  }
}

// The manual pages' paragraphs in their folder's language, and the share of their
// lines that the follower speaks in that language's voice. A paragraph counts as
// written in a language when CLD2 is sure of it on the whole paragraph; pages hold
// English paragraphs too (untranslated parts, options, examples). Danish passes
// for Norwegian to CLD2 on short texts, Bosnian for Croatian and Malay for
// Indonesian: each such pair counts as one.
TEST(FollowLanguage, SpeaksTheLocalizedManualPagesInTheirLanguage) {
  const std::map<std::string, std::string> same = {{"no", "da"}, {"bs", "hr"}, {"ms", "id"}};
  auto language_of = [&](std::string code) {
    code = code.substr(0, code.find('-'));
    const auto it = same.find(code);
    return it == same.end() ? code : it->second;
  };
  int folders = 0, all_lines = 0, all_right = 0;
  std::ostringstream table;
  for (const auto& entry : fs::directory_iterator("/usr/share/man")) {
    std::string folder = entry.path().filename().string();
    if (folder.starts_with("man")) continue;
    const std::string code = folder.starts_with("zh") ? "zh" : folder.substr(0, 2);
    if (EspeakVoiceForLanguage(code).empty()) continue;
    const std::string want = language_of(code);
    std::vector<fs::path> pages;
    for (const auto& file : fs::recursive_directory_iterator(entry.path()))
      if (file.is_regular_file()) pages.push_back(file.path());
    std::sort(pages.begin(), pages.end());
    pages.resize(std::min<size_t>(pages.size(), 12));
    int lines = 0, right = 0;
    for (const fs::path& page : pages) {
      LanguageFollower follower;
      std::vector<std::string> paragraph;
      const std::vector<std::string> shown = ManPage(page);
      std::vector<std::string> voice_of_line;
      for (const std::string& line : shown) {
        FollowLanguage(follower, AsText(line));
        voice_of_line.push_back(language_of(follower.language));
      }
      // Paragraphs: lines between empty ones.
      for (size_t at = 0; at < shown.size();) {
        size_t end = at;
        std::string text;
        while (end < shown.size() && shown[end].find_first_not_of(' ') != std::string::npos)
          text += shown[end++] + " ";
        const LanguageGuess guess = GuessLanguage(SpeakableText(text));
        if (end - at >= 2 && guess.reliable && language_of(guess.code) == want) {
          for (size_t i = at; i < end; ++i) {
            ++lines;
            right += voice_of_line[i] == want;
          }
        }
        at = end + 1;
      }
    }
    if (lines == 0) continue;
    ++folders;
    all_lines += lines;
    all_right += right;
    const double share = 100.0 * right / lines;
    table << folder << " " << right << "/" << lines << " " << share << "%\n";
    EXPECT_GE(share, 70.0) << folder;
  }
  std::printf("%sall %d/%d\n", table.str().c_str(), all_right, all_lines);
  EXPECT_GE(100.0 * all_right, 90.0 * all_lines);
  if (folders == 0) GTEST_SKIP() << "no localized manual pages on this machine";
}

}  // namespace
}  // namespace driver
