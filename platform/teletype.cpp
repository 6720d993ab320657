// Teletype output on the cells of video memory; rows and columns count from 1.
#include "platform/teletype.h"

#include "platform/address_space.h"
#include "platform/host.h"
#include "platform/video.h"

namespace platform {
namespace {

// TeletypeOutput works on a local copy of the cursor and stores it once, after the last character.
// Line feeds and wraps both go through NextRow, which scrolls by ScrollWholeScreen when the copy
// is already on the bottom row and otherwise moves it down. The column is left alone there, so a
// wrap sets it to 1 first.
void ScrollWholeScreen() {
  constexpr uint32_t kRowBytes = kScreenColumns * 2;
  CopyBytes(CellAddress(1, 1), CellAddress(2, 1), (kScreenRows - 1) * kRowBytes);
  for (int column = 1; column <= kScreenColumns; ++column)
    WriteCell(kScreenRows, column, Cell{' ', 7});
}

void NextRow(CursorPlace& at) {
  if (at.row == kScreenRows) {
    ScrollWholeScreen();
  } else {
    ++at.row;
  }
}

}  // namespace

void TeletypeOutput(std::string_view text) {
  CursorPlace at = CursorPosition();
  for (char c : text) {
    switch (static_cast<uint8_t>(c)) {
      case 7:
        CurrentHost().Bell();
        break;
      case 8:
        if (at.column > 1) --at.column;
        break;
      case 10:
        NextRow(at);
        break;
      case 13:
        at.column = 1;
        break;
      default: {
        const uint8_t attribute = ReadCell(at.row, at.column).attribute;
        WriteCell(at.row, at.column, Cell{static_cast<uint8_t>(c), attribute});
        // The wrap comes at once: a character written at row 25, column 80 scrolls the screen
        // immediately.
        if (++at.column > kScreenColumns) {
          at.column = 1;
          NextRow(at);
        }
      }
    }
  }
  SetCursorPosition(at.row, at.column);
}

}  // namespace platform
