// Test helpers of the screen: rows filled and named so that moved rows show where
// they came from, and a fixture that starts the text screen on a console of known
// contents. Rows are read as strings with platform/testing/screen_text.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/fake_host.h"
#include "platform/testing/screen_text.h"
#include "platform/video.h"
#include "screen/text_screen.h"

namespace screen::testing {

using platform::testing::RowAttribute;
using platform::testing::RowText;
using platform::testing::ScreenText;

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
