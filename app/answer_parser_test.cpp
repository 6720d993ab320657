// Taking the typed line apart: blanks, quotes, commas and "Redo from start".
#include "app/answer_parser.h"

#include <gtest/gtest.h>

namespace app {
namespace {

// Feeds each table line to ParseAnswer and compares the result, printing the line in brackets on
// failure so that blanks at its ends can be seen.
TEST(ParseAnswerTest, Table) {
  struct Case {
    std::string line;
    bool oneItem;
    std::string item;
  };
  const Case cases[] = {
      {"", true, ""},
      {"     ", true, ""},
      {"\"\"", true, ""},
      {"  \"\"  ", true, ""},
      {"notes.txt", true, "notes.txt"},
      {"   notes.txt   ", true, "notes.txt"},
      {"my notes.txt", true, "my notes.txt"},
      {"Notes.TXT", true, "Notes.TXT"},
      {"a,b", false, "a"},
      {"a,", false, "a"},
      {",", false, ""},
      {"\"a,b\"", true, "a,b"},
      {"\" a, b \"", true, " a, b "},
      {"\"a,b\"   ", true, "a,b"},
      {"\"open", true, "open"},
      {"\"open, still ", true, "open, still "},
      {"\"a\"b", false, "a"},
      {"\"a\" b", false, "a"},
      {"\"a\",b", false, "a"},
      {"a\"b", true, "a\"b"},
      {"a  \"b\"", true, "a  \"b\""},
      {std::string("\x01\xE9x", 3), true, std::string("\x01\xE9x", 3)},
  };
  for (const Case& c : cases) {
    const ParsedAnswer parsed = ParseAnswer(c.line);
    EXPECT_EQ(parsed.oneItem, c.oneItem) << "[" << c.line << "]";
    // When the flag is false, ReadAnswer asks again and drops the text, so the item is compared
    // for accepted lines alone. The item column of a row such as a,b shows what the parser cuts
    // out but is not checked.
    if (parsed.oneItem) {
      EXPECT_EQ(parsed.item, c.item) << "[" << c.line << "]";
    }
  }
}

}  // namespace
}  // namespace app
