// Text buffer bytes to speakable UTF-8: which texts count as UTF-8, the code page 437
// table, and control characters turned into blanks.
#include "driver/engine/text.h"

#include <gtest/gtest.h>

namespace driver {
namespace {

TEST(Utf8Check, TellsWellFormedTextFromTheRest) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xC3\xA7"
       "a co\xC3\xBBte",
       true},                       // ça coûte
      {"\xE2\x82\xAC 5", true},     // € 5
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\x80", false},              // stray continuation byte
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\x87"
       "a co\x96te tr\x8As cher",
       false},  // the same French in code page 437
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(SpeakableText, KeepsUtf8AndConvertsEverythingElseFromCp437) {
  EXPECT_EQ(SpeakableText("No\xC3\xABl"), "No\xC3\xABl");  // Noël, given in UTF-8
  EXPECT_EQ(SpeakableText("No\x89l"), "No\xC3\xABl");      // Noël, given in code page 437
  EXPECT_EQ(SpeakableText("Hello"), "Hello");
}

// The reader shows a dash as "-" or "--"; it is said as a dash, while a hyphen
// within a word stays one.
TEST(SpeakableText, SaysTheStandInsOfDashesAsDashes) {
  struct Case {
    std::string bytes, spoken;
  };
  const Case cases[] = {
      {"fine - ok - yes", "fine \u2013 ok \u2013 yes"},
      {"na\x8bve - fine", "na\u00efve \u2013 fine"},
      {"well--maybe -- so", "well\u2014maybe \u2014 so"},
      {"well-known -5 x- -y --output a---b ---", "well-known -5 x- -y --output a---b ---"},
      {"- a list --", "- a list --"},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeakableText(c.bytes), c.spoken) << c.bytes;
}

TEST(SpeakableText, TurnsControlCharactersIntoBlanks) {
  struct Case {
    std::string bytes, spoken;
  };
  const Case cases[] = {
      {std::string("one\0two", 7), "one two"},
      {"bell\x07 tab\t esc\x1B[1m del\x7F", "bell  tab  esc [1m del "},
      {"line\r\n", "line  "},
      {"C1 \xC2\x85 next", "C1   next"},               // U+0085 in UTF-8
      {"\x01\x02 smiles \x89", "   smiles \xC3\xAB"},  // code page 437 glyphs 01h, 02h
  };
  for (const Case& c : cases) EXPECT_EQ(SpeakableText(c.bytes), c.spoken) << c.bytes;
}

}  // namespace
}  // namespace driver
