// The libvterm oracle.
#include "host/testing/vterm_oracle.h"

#include <gtest/gtest.h>

#include "protocol/cp437.h"

namespace host::testing {
using platform::SetCursorPosition;

using platform::ReadCell;

using platform::Cell;
using platform::CursorPosition;
using platform::CursorVisible;
using protocol::Cp437ToUnicode;

// Checks that a libvterm screen fed with the renderer's output matches emulated video memory, cell
// by cell. VtermHost takes a snapshot, has RenderFrame turn it into bytes and feeds these to the
// terminal, once in its constructor and again in each Flush; the view and the terminal carry over
// from frame to frame. The check reads the screen itself and not the snapshot, so a Flush must
// come between a screen change and the check.
int IndexedColour(const VTermColor& colour) {
  return VTERM_COLOR_IS_INDEXED(&colour) && !VTERM_COLOR_IS_DEFAULT_FG(&colour) &&
                 !VTERM_COLOR_IS_DEFAULT_BG(&colour)
             ? colour.indexed.idx
             : -1;
}

// ANSI counts red before blue, and yellow stands for brown; bright colours are 8
// above.
int AnsiIndexFor(int pc_colour) {
  // Swaps the red and blue bits: PC 1 (blue) gives 4, PC 4 (red) gives 1, and bright PC 9 gives 4
  // + 8 = 12.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[pc_colour & 7] + (pc_colour & 8);
}

void ExpectShows(const Vterm& vt, int term_row, int column, int row) {
  Cell want = ReadCell(row, column);
  VTermScreenCell got = vt.CellAt(term_row, column);
  std::string where = "screen " + std::to_string(row) + "," + std::to_string(column);
  // An erased cell (a scroll, a clear) holds no character and shows as a blank.
  const uint32_t shown = got.chars[0] == 0 ? uint32_t{' '} : got.chars[0];
  ASSERT_EQ(shown, uint32_t{Cp437ToUnicode(want.character)}) << where;
  ASSERT_EQ(IndexedColour(got.fg), AnsiIndexFor(want.attribute & 0x0F)) << where;
  // Bit 7 is blink and not a bright background, so three bits make the background: 0x9F expects
  // background 4, foreground 15 and blink.
  ASSERT_EQ(IndexedColour(got.bg), AnsiIndexFor((want.attribute >> 4) & 0x07)) << where;
  ASSERT_EQ(got.attrs.blink, want.attribute >> 7) << where;
  ASSERT_EQ(got.width, 1) << where;
}

VtermHost::VtermHost(platform::CursorPlace start) {
  vt.Feed(kTerminalStartBytes);
  StartTerminalView(view, 25, 80, start);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column)
      WriteCell(row, column, Cell{static_cast<uint8_t>('A' + (row + column) % 26), 0x07});
  }
  SetCursorPosition(start.row, start.column);
  TakeScreenSnapshot(snapshot);
  vt.Feed(RenderFrame(view, snapshot));
}

void VtermHost::Flush() {
  platform::testing::FakeHost::Flush();
  TakeScreenSnapshot(snapshot);
  std::string bytes = RenderFrame(view, snapshot);
  bytesWritten += bytes.size();
  vt.Feed(bytes);
  // Runs last, so that the callback finds the terminal already fed with this frame.
  if (afterFlush) afterFlush();
}

void VtermHost::ExpectTerminalShowsScreen() const {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ExpectShows(vt, row, column, row);
      // An ASSERT in ExpectShows leaves just that function; without this return one bad frame
      // could report 2000 cells.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  EXPECT_EQ(vt.Cursor().row, CursorPosition().row);
  EXPECT_EQ(vt.Cursor().column, CursorPosition().column);
  EXPECT_EQ(vt.cursor_visible(), CursorVisible());
  EXPECT_EQ(vt.cursor_shape(), platform::CurrentCursorShape() == platform::CursorShape::kInsert
                                   ? VTERM_PROP_CURSORSHAPE_BAR_LEFT
                                   : VTERM_PROP_CURSORSHAPE_BLOCK);
}

}  // namespace host::testing
