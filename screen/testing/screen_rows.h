// Test helpers: rows of video memory rendered as strings, so that tests of what the
// screen shows compare strings, and a fixture that starts the text screen on a
// console of known contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/fake_host.h"
#include "platform/video.h"
#include "screen/text_screen.h"

namespace screen::testing {

// The 80 characters of a row, trailing blanks dropped.
inline std::string RowText(int row) {
  std::string text;
  for (int column = 1; column <= platform::kScreenColumns; ++column)
    text += static_cast<char>(platform::ReadCell(row, column).character);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The attributes of a row as one value when they are all alike, else -1.
inline int RowAttribute(int row) {
  int attribute = platform::ReadCell(row, 1).attribute;
  for (int column = 2; column <= platform::kScreenColumns; ++column)
    if (platform::ReadCell(row, column).attribute != attribute) return -1;
  return attribute;
}

// All 25 rows, for comparing a whole screen before and after.
inline std::vector<std::string> ScreenText() {
  std::vector<std::string> rows;
  for (int row = 1; row <= platform::kScreenRows; ++row) rows.push_back(RowText(row));
  return rows;
}

// Every cell of a row set to one character and attribute.
inline void FillRow(int row, char character, uint8_t attribute) {
  for (int column = 1; column <= platform::kScreenColumns; ++column)
    platform::WriteCell(row, column, {static_cast<uint8_t>(character), attribute});
}

// A row holding its own name ("r01" .. "r25") on blanks, so moved rows show where
// they came from.
inline std::string RowName(int row) { return (row < 10 ? "r0" : "r") + std::to_string(row); }
inline void FillNamedRows(uint8_t attribute = 7) {
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    FillRow(row, ' ', attribute);
    std::string name = RowName(row);
    for (size_t i = 0; i < name.size(); ++i)
      platform::WriteCell(row, static_cast<int>(i) + 1, {static_cast<uint8_t>(name[i]), attribute});
  }
}

// "ABC...": n letters counted from `from`, the alphabet repeating.
inline std::string Letters(int from, int n) {
  std::string text;
  for (int i = from; i < from + n; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

// A fresh machine with a console of dots in attribute 7 and the cursor at (1, 1).
class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() {
    for (int row = 1; row <= platform::kScreenRows; ++row) FillRow(row, '.', 7);
  }

  // The text screen as the program finds it: console cursor at (row, column).
  void Start(int row = 1, int column = 1) {
    platform::SetCursorPosition(row, column);
    StartTextScreen();
  }

  // The cursor at (row, column), column 81 reached by printing "!" at column 80.
  void PlaceCursor(int16_t row, int16_t column) {
    MoveCursor(row, column == 81 ? int16_t{80} : column);
    if (column == 81) PrintText("!");
  }

  platform::testing::FakeHost host;
};

}  // namespace screen::testing
