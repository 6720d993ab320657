// The rows of video memory read into strings.
#include "platform/testing/screen_text.h"

#include "platform/video.h"

namespace platform::testing {

// Walks video memory through ReadCell, one row at a time; ScreenText is RowText over rows 1 to 25.
std::string RowText(int row) {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column)
    text += static_cast<char>(ReadCell(row, column).character);
  // Length 2 keeps the NUL in the set; on an all-blank row npos + 1 wraps to 0, giving an empty
  // string.
  return text.substr(0, text.find_last_not_of(std::string(" \0", 2)) + 1);
}

int RowAttribute(int row) {
  int attribute = ReadCell(row, 1).attribute;
  for (int column = 2; column <= kScreenColumns; ++column)
    if (ReadCell(row, column).attribute != attribute) return -1;
  return attribute;
}

std::vector<std::string> ScreenText() {
  std::vector<std::string> rows;
  for (int row = 1; row <= kScreenRows; ++row) rows.push_back(RowText(row));
  return rows;
}

}  // namespace platform::testing
