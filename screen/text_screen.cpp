// The text screen's state and lifecycle, and the operations that place the cursor,
// set the text area, clear it and scroll it. Cells live in video memory; whole rows
// of 160 bytes move with one block copy.
#include "screen/text_screen.h"

#include <algorithm>

#include "platform/address_space.h"
#include "platform/dos_errors.h"
#include "platform/host.h"
#include "platform/program_end.h"
#include "platform/program_records.h"
#include "platform/video.h"
#include "screen/screen_internal.h"

namespace screen {

TextScreen textScreen;

namespace {

constexpr uint32_t kRowBytes = platform::kScreenColumns * 2;
constexpr platform::Cell kBlank{' ', 7};

}  // namespace

int16_t CursorRow() { return textScreen.row; }
int16_t CursorColumn() { return textScreen.column; }
bool IsRedirected() { return textScreen.redirected; }
TextArea CurrentTextArea() { return textScreen.area; }

bool ValidTextArea(int16_t top, int16_t bottom) {
  return 1 <= top && top <= bottom && bottom <= kLastRow;
}

bool ValidCursorPlace(const TextArea& area, int16_t row, int16_t column) {
  bool row_ok = (area.top <= row && row <= area.bottom) || row == kLastRow;
  return row_ok && 1 <= column && column <= kLastColumn;
}

namespace detail {

void FirstOperation() {
  if (textScreen.started) return;
  textScreen.started = true;
  if (textScreen.startScroll) {
    textScreen.startScroll = false;
    ScrollTextArea();
  }
  platform::SetCursorVisible(false);
}

void SyncCursor() {
  platform::SetCursorPosition(textScreen.row, std::min<int>(textScreen.column, kLastColumn));
}

void BlankRows(int first, int last) {
  // One blank cell, then the blanked span doubles with each copy.
  platform::WriteCell(first, 1, kBlank);
  const platform::LinearAddress start = platform::CellAddress(first, 1);
  const uint32_t total = static_cast<uint32_t>(last - first + 1) * kRowBytes;
  for (uint32_t done = 2; done < total; done *= 2) {
    platform::CopyBytes(platform::LinearAddress{start.value + done}, start,
                        std::min(done, total - done));
  }
}

void ScreenLineEnd() {
  TextScreen& s = textScreen;
  s.column = 1;
  if (s.row == kLastRow && !InsideArea(kLastRow)) s.row = s.area.bottom;
  if (s.row == s.area.bottom) {
    ScrollTextArea();
  } else {
    ++s.row;
  }
}

void ClearAreaCells() {
  BlankRows(textScreen.area.top, textScreen.area.bottom);
  if (textScreen.area.bottom < kLastRow) BlankRows(kLastRow, kLastRow);
  textScreen.row = textScreen.area.top;
  textScreen.column = 1;
}

}  // namespace detail

void StartTextScreen() {
  static bool end_registered = false;
  textScreen = TextScreen{};
  textScreen.redirected = !platform::CurrentHost().StdoutIsConsole();
  const platform::CursorPlace at = platform::CursorPosition();
  textScreen.row = static_cast<int16_t>(at.row);
  textScreen.column = static_cast<int16_t>(at.column);
  if (textScreen.row == kLastRow) {
    textScreen.row = kLastRow - 1;
    textScreen.startScroll = true;
  }
  if (!end_registered) {
    platform::AtProgramEnd(EndTextScreen);
    end_registered = true;
  }
}

void EndTextScreen() {
  // Where nothing has touched the screen, the console's cursor is still the right one.
  if (textScreen.started) detail::SyncCursor();
  platform::SetCursorVisible(true);
  textScreen.area = TextArea{};
}

void SetTextArea(int16_t top, int16_t bottom) {
  if (!ValidTextArea(top, bottom)) platform::FatalError(platform::kValueOutOfRange);
  if (textScreen.redirected) return;
  detail::FirstOperation();
  textScreen.area = TextArea{top, bottom};
  textScreen.row = top;
  textScreen.column = 1;
  detail::SyncCursor();
}

void ClearTextArea() {
  detail::FirstOperation();
  detail::ClearAreaCells();
  detail::SyncCursor();
}

void MoveCursor(int16_t row, int16_t column) {
  if (!ValidCursorPlace(textScreen.area, row, column))
    platform::FatalError(platform::kValueOutOfRange);
  detail::FirstOperation();
  textScreen.row = row;
  textScreen.column = column;
  detail::SyncCursor();
}

void ScrollTextArea() {
  // One scroll of video memory, noted as such so that the terminal scrolls as well.
  platform::ScrollVideoRows(textScreen.area.top, textScreen.area.bottom, kBlank.attribute);
}

void BeginLineInput() {
  detail::FirstOperation();
  detail::SyncCursor();
  platform::SetCursorVisible(true);
}

void EndLineInput() { platform::SetCursorVisible(false); }

}  // namespace screen

void platform::ResetTextScreen() { screen::textScreen = screen::TextScreen{}; }
