// The prose rule as a table: what is spoken now and what waits, for a text after the
// words kept so far.
#include "driver/prose.h"

#include <gtest/gtest.h>

namespace driver {
namespace {

// One row of the table: kept and text go into JoinProse, now and keptAfter are the two halves of
// the step expected back.
struct Case {
  // Also becomes the test's name, so two rows must differ in more than punctuation.
  const char* name;
  const char* kept;
  const char* text;
  // Empty when the whole text waits, and also for a blank text with nothing kept before it.
  const char* now;
  const char* keptAfter;
};

// Lines long enough not to be short (40 characters or more).
const Case kCases[] = {
    {"ends with a full stop", "", "certain responsibilities if you distribute copies.",
     "certain responsibilities if you distribute copies.", ""},
    {"kept up to the last comma", "",
     "certain responsibilities if you distribute copies of the software, or if",
     "certain responsibilities if you distribute copies of the software,", "or if"},
    {"kept words begin the next text", "or if",
     "you modify it: responsibilities to respect the freedom of others.",
     "or if you modify it: responsibilities to respect the freedom of others.", ""},
    {"no clause mark: kept whole", "", "   these rights or asking you to surrender the rights", "",
     "these rights or asking you to surrender the rights"},
    {"kept whole again", "these rights or asking",
     "you to surrender the rights and so on and so forth", "",
     "these rights or asking you to surrender the rights and so on and so forth"},
    {"a closing quote and bracket stay with the mark", "",
     "refers to version 3 (of the \"License.\") and the following words",
     "refers to version 3 (of the \"License.\")", "and the following words"},
    {"typographic closing quote", "", "he said \u201Cnot here,\u201D and then he went on his way",
     "he said \u201Cnot here,\u201D", "and then he went on his way"},
    {"a dash ends a clause", "", "the program \u2013 whatever it is \u2013 is given as it is to",
     "the program \u2013 whatever it is \u2013", "is given as it is to"},
    {"a mark within a word is none", "", "the value 3.14 and the name e.g.x stand here in the", "",
     "the value 3.14 and the name e.g.x stand here in the"},
    {"a word hyphenated across the line end", "the freedom of the exam-",
     "ple that we give to all of our users is this one.",
     "the freedom of the example that we give to all of our users is this one.", ""},
    {"a hyphen before a capital stays", "the version of GNU-",
     "Linux that we give to all of our users is this one.",
     "the version of GNU- Linux that we give to all of our users is this one.", ""},
    {"a short text ends the sentence", "the freedom of", "others", "the freedom of others", ""},
    {"a short text alone as it came", "", "  0. Definitions", "  0. Definitions", ""},
    {"a blank text ends the paragraph", "the freedom of", "   ", "the freedom of", ""},
    {"a blank text alone stays a pause", "", "", "", ""},
    {"a text ending in a mark as it came", "", "  For example, if you distribute copies, then.",
     "  For example, if you distribute copies, then.", ""},
};

class ProseTable : public ::testing::TestWithParam<Case> {};

// Both halves are compared, so words lost or spoken twice at the cut fail the test. In the row
// "kept up to the last comma" the text is over 40 characters and ends without a mark; the cut
// falls after "software," and the five bytes of "or if" wait, well under the limit of 100.
TEST_P(ProseTable, SpeaksToTheLastClauseMark) {
  const Case& c = GetParam();
  const ProseStep step = JoinProse(c.kept, c.text);
  EXPECT_EQ(step.now, c.now);
  EXPECT_EQ(step.kept, c.keptAfter);
}

// GoogleTest takes only letters, digits and underscores in these names, so each other character is
// replaced: "no clause mark: kept whole" becomes "no_clause_mark__kept_whole".
INSTANTIATE_TEST_SUITE_P(Cases, ProseTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The line has 60 characters: too long to be a short text, and within kKeptAtMost, so the first
// time it waits whole. Joined with itself it has 60 + 1 + 60 = 121 bytes, which is over 100, and
// all of it is spoken.
TEST(Prose, KeptWordsPastTheirLimitAreSpoken) {
  std::string kept;
  const std::string line = "and these are words of a line without any clause mark at all";
  ProseStep step;
  int texts = 0;
  // The limit is what ends this loop: with no clause mark in the line, now would otherwise stay
  // empty however many texts came.
  do {
    step = JoinProse(kept, line);
    kept = step.kept;
    ++texts;
  } while (step.now.empty());
  EXPECT_TRUE(step.kept.empty());
  EXPECT_EQ(texts, 2);  // the first line waited whole, the second not
  EXPECT_EQ(step.now, line + " " + line);
}

}  // namespace
}  // namespace driver
