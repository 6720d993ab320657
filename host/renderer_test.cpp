// The renderer against libvterm: its bytes, fed to a libvterm screen, must make the
// screen show what video memory holds (glyphs, colours, blink, the cursor and its
// visibility), leave cells never written as the terminal had them, and follow the
// window rule on smaller terminals.
#include "host/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "host/testing/vterm_oracle.h"
#include "platform/address_space.h"
#include "platform/testing/fake_host.h"
#include "platform/video.h"

namespace host {
namespace {
using platform::Cell;
using platform::CopyBytes;
using platform::CursorPlace;
using platform::CursorPosition;
using platform::CursorVisible;
using platform::FillBytes;
using platform::kVideoCells;
using platform::kVideoLinear;
using platform::LinearAddress;
using platform::SetCursorPosition;
using platform::SetCursorVisible;
using platform::WriteCell;

using testing::ExpectShows;
using testing::Vterm;

// A renderer with a terminal behind it, as the host has one.
struct Rig {
  Rig(int rows, int columns, CursorPlace start) : vt(rows, columns) {
    // The order matters: the terminal first gets its earlier text and start bytes, then the view
    // is told that its cursor stands at start. Video memory's cursor goes to the same place, so a
    // first flush with no work done starts with both cursors in agreement.
    vt.PreFill(start.row, start.column);
    vt.Feed(kTerminalStartBytes);
    StartTerminalView(view, rows, columns, start);
    SetCursorPosition(start.row, start.column);
  }
  // Taking the snapshot also takes the touched flags and the noted scrolls, so every snapshot
  // taken here is rendered and fed to the terminal. The bytes are returned as well, for the tests
  // that check what was sent and not just what it shows.
  std::string Flush() {
    TakeScreenSnapshot(snapshot);
    std::string bytes = RenderFrame(view, snapshot);
    vt.Feed(bytes);
    return bytes;
  }
  // Must stay the first member: members are built in this order, so the fake host stands before
  // the constructor's body sets the cursor, and it is destroyed last.
  platform::testing::FakeHost machine;  // a fresh address space and cursor
  Vterm vt;
  TerminalView view;
  ScreenSnapshot snapshot;
};

// Random screen work, noting which cells it wrote.
struct RandomScreen {
  explicit RandomScreen(uint32_t seed) : random(seed) {
    // Every cell starts out showing its own row: cells 0 to 79 get 1, cell 80 gets 2.
    for (int i = 0; i < kVideoCells; ++i) originRow[i] = i / 80 + 1;
  }
  // Both ends are included.
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

  // A cell is two bytes, and a write to either one marks it. Ranges may start or end in the middle
  // of a cell: count 2 from byte offset 3 covers bytes 3 and 4, which marks cells 1 and 2.
  void NoteBytes(uint32_t first, uint32_t count) {
    for (uint32_t b = first; b < first + count; ++b) written[(b - kVideoLinear) / 2] = true;
  }
  // Two of the six cases write a single cell, so about a third of the steps do. The others fill
  // bytes, copy bytes, move the cursor or switch its visibility.
  void Step() {
    constexpr uint32_t kVideoBytes = kVideoCells * 2;
    switch (Between(0, 5)) {
      case 0:
      case 1: {
        int row = Between(1, 25), column = Between(1, 80);
        WriteCell(
            row, column,
            Cell{static_cast<uint8_t>(Between(0, 255)), static_cast<uint8_t>(Between(0, 255))});
        written[(row - 1) * 80 + column - 1] = true;
        break;
      }
      case 2: {
        uint32_t first = kVideoLinear + static_cast<uint32_t>(Between(0, kVideoBytes - 1));
        // The count is cut to what is left of video memory: from byte offset 3990 of 4000 at most
        // 10 bytes are filled, not 300.
        uint32_t count = static_cast<uint32_t>(
            Between(1, std::min<int>(300, static_cast<int>(kVideoLinear + kVideoBytes - first))));
        FillBytes(LinearAddress{first}, static_cast<uint8_t>(Between(0, 255)), count);
        NoteBytes(first, count);
        break;
      }
      case 3: {
        uint32_t count = static_cast<uint32_t>(Between(1, 400));
        uint32_t to = kVideoLinear + static_cast<uint32_t>(Between(0, kVideoBytes - count));
        // Source and target are drawn independently, so they may overlap and start at odd bytes,
        // which swaps characters and attributes. Only the target is noted as written, even if the
        // source never was: the terminal must then show what video memory holds there.
        uint32_t from = kVideoLinear + static_cast<uint32_t>(Between(0, kVideoBytes - count));
        CopyBytes(LinearAddress{to}, LinearAddress{from}, count);
        NoteBytes(to, count);
        break;
      }
      case 4:
        // Column 81 is one past the screen's last. The checks read the place back with
        // CursorPosition() and so do not depend on what was asked for here.
        SetCursorPosition(Between(1, 25), Between(1, 81));
        break;
      case 5:
        SetCursorVisible(Between(0, 1) == 1);
        break;
    }
  }
  // A scroll of a random band: cells never written move with it, keeping the row
  // of the terminal's earlier contents they show.
  void Scroll() {
    // The band may be a single row, which is then simply blanked.
    int top = Between(1, 25), bottom = Between(top, 25);
    platform::ScrollVideoRows(top, bottom, static_cast<uint8_t>(Between(0, 255)));
    for (int row = top; row <= bottom; ++row) {
      for (int column = 0; column < 80; ++column) {
        // Rows are handled from the top down, so the row below is read before it is overwritten.
        // For a band of 3 to 5, row 3 takes the notes of row 4, row 4 those of row 5, and row 5
        // counts as written.
        int to = (row - 1) * 80 + column, from = to + 80;
        // The test for the bottom row must come first: with bottom at 25, from lies past the end
        // of both arrays and must not be read.
        written[to] = row == bottom || written[from];
        originRow[to] = row == bottom ? 0 : originRow[from];
      }
    }
  }
  std::mt19937 random;
  bool written[kVideoCells] = {};
  // Filled by the constructor. Means something only while the cell's written flag is false; the 0
  // given to a blanked row is never looked up, because that row is marked written.
  int originRow[kVideoCells];  // the earlier contents' row a cell never written shows
};

// For a terminal that shows all 25 rows, where terminal row and screen row are the same. Written
// cells are compared with video memory, the others with the terminal's earlier text; the latter
// are not compared in column 80.
void ExpectFullScreen(const Rig& rig, const RandomScreen& work) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (work.written[(row - 1) * 80 + column - 1]) {
        ExpectShows(rig.vt, row, column, row);
      } else if (column < 80) {
        // After one scroll of rows 3 to 5, a cell never written in row 3 must show the earlier
        // text of row 4.
        int origin = work.originRow[(row - 1) * 80 + column - 1];
        ASSERT_EQ(rig.vt.CellAt(row, column).chars[0], uint32_t(Vterm::PreFilled(origin, column)))
            << "untouched " << row << "," << column;
      }
      // A fatal failure inside ExpectShows leaves only that function, so it is looked for after
      // each cell; otherwise one bad frame could report up to 2000 cells.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  CursorPlace cursor = CursorPosition();
  EXPECT_EQ(rig.vt.Cursor().row, cursor.row);
  EXPECT_EQ(rig.vt.Cursor().column, cursor.column);
  EXPECT_EQ(rig.vt.cursor_visible(), CursorVisible());
}

TEST(TerminalRender, RandomScreenWorkShowsExactlyOnAFullTerminal) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rig rig(25, 80, CursorPlace{7, 12});
    RandomScreen work(seed);
    for (int flush = 0; flush < 40; ++flush) {
      // Zero steps are possible, so frames with nothing new are covered too.
      int steps = work.Between(0, 12);
      for (int i = 0; i < steps; ++i) work.Step();
      rig.Flush();
      ExpectFullScreen(rig, work);
      // The frames build on each other, so the first bad one ends the test.
      if (HasFailure()) return;
    }
  }
}

TEST(TerminalRender, ScrolledBandsScrollTheTerminalAndWhatItShowedMovesAlong) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rig rig(25, 80, CursorPlace{25, 1});
    RandomScreen work(seed);
    for (int flush = 0; flush < 40; ++flush) {
      for (int steps = work.Between(0, 8); steps > 0; --steps) {
        // One action in three is an ordinary step, the rest are scrolls, so several scrolls of
        // different bands often meet in one frame, mixed with writes.
        if (work.Between(0, 2) == 0)
          work.Step();
        else
          work.Scroll();
      }
      rig.Flush();
      ExpectFullScreen(rig, work);
      if (HasFailure()) return;
    }
  }
}

TEST(TerminalRender, AScrollSendsOnlyTheRowThatCameIn) {
  Rig rig(25, 80, CursorPlace{1, 1});
  SetCursorVisible(false);
  for (int row = 1; row <= 24; ++row)
    for (int column = 1; column <= 80; ++column)
      WriteCell(row, column, Cell{static_cast<uint8_t>('a' + (row + column) % 26), 7});
  rig.Flush();
  for (int lines = 1; lines <= 3; ++lines) {
    platform::ScrollVideoRows(1, 24, 7);
    // The row that came in is row 24, which stays blank; the new text goes to row 23, as when a
    // program prints above an empty bottom line.
    for (int column = 1; column <= 80; ++column) WriteCell(23, column, Cell{'#', 7});
    SetCursorPosition(24, 1);
    std::string bytes = rig.Flush();
    EXPECT_NE(bytes.find("\x1b[1;24r"), std::string::npos) << "no scroll region";
    // Room for the 80 one-byte glyphs of row 23 and 40 bytes of control sequences. Drawing the 24
    // rows again would take about 1920 glyphs.
    EXPECT_LT(bytes.size(), 80u + 40u) << "more than the row that came in";
    for (int row = 1; row <= 24; ++row)
      for (int column = 1; column <= 80; ++column) ExpectShows(rig.vt, row, column, row);
  }
}

TEST(TerminalRender, DrawsOnlyWhatChanged) {
  Rig rig(25, 80, CursorPlace{1, 1});
  // With the cursor hidden by the first flush, the exact strings below hold no bytes for its
  // visibility.
  SetCursorVisible(false);
  WriteCell(2, 2, Cell{'x', 7});
  rig.Flush();
  EXPECT_EQ(rig.Flush(), "") << "nothing changed";
  // The write sets the touched flag again, but the cell equals what the view says is shown, so
  // nothing may be sent.
  WriteCell(2, 2, Cell{'x', 7});
  EXPECT_EQ(rig.Flush(), "") << "written again with the same cell";
  WriteCell(3, 5, Cell{'A', 0x1F});
  WriteCell(3, 6, Cell{0x01, 0x1F});
  SetCursorPosition(1, 1);
  // Attribute 1Fh is bright white (97) on blue (44). The second cell needs neither a position nor
  // colours: the terminal's cursor has moved on to column 6 and the pen still fits. Code 01h is
  // the smiling face, three bytes in UTF-8, and the cursor then goes back to its place.
  EXPECT_EQ(rig.Flush(), "\x1b[3;5H\x1b[0;97;44mA\xe2\x98\xba\x1b[1;1H");
  WriteCell(4, 1, Cell{0xDB, 0x84});  // red on black, blinking
  // In 84h the top bit is blink (5), the background is 0 (40) and the foreground is 4, the PC's
  // red (31). DBh is the full block.
  EXPECT_EQ(rig.Flush(), "\x1b[4;1H\x1b[0;31;40;5m\xe2\x96\x88\x1b[1;1H");
}

TEST(TerminalRender, LastColumnOfLastRowDoesNotScroll) {
  Rig rig(25, 80, CursorPlace{25, 80});
  WriteCell(25, 80, Cell{'z', 7});
  WriteCell(25, 79, Cell{'y', 7});
  SetCursorPosition(25, 80);
  rig.Flush();
  // Had the terminal scrolled, row 1 would now show the earlier text of row 2.
  for (int column = 1; column < 80; ++column)
    ASSERT_EQ(rig.vt.CellAt(1, column).chars[0], uint32_t(Vterm::PreFilled(1, column)));
  ExpectShows(rig.vt, 25, 80, 25);
  ExpectShows(rig.vt, 25, 79, 25);
  EXPECT_EQ(rig.vt.Cursor().row, 25);
  EXPECT_EQ(rig.vt.Cursor().column, 80);
}

// The window rule on a terminal of fewer rows: the rows shown keep the cursor's
// row in sight and move as little as they must.
int NextWindowTop(int top, int visible, int cursor_row) {
  if (cursor_row < top) return cursor_row;
  // With 24 rows visible from top 1, a cursor on row 25 gives 25 - 24 + 1 = 2, which puts it on
  // the last visible row.
  if (cursor_row > top + visible - 1) return cursor_row - visible + 1;
  return top;
}

TEST(TerminalRender, SmallerTerminalsShowTheCursorsWindowAndClipColumns) {
  struct Size {
    int rows, columns;
  };
  for (Size size : {Size{24, 80}, Size{25, 60}, Size{10, 50}}) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      const bool scrolls = seed > 6;  // the second half scrolls bands as well
      SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.columns) + " seed " +
                   std::to_string(seed));
      Rig rig(size.rows, size.columns, CursorPlace{1, 1});
      RandomScreen work(seed);
      int visible = std::min(size.rows, 25);
      int top = 1;
      for (int flush = 0; flush < 40; ++flush) {
        int steps = work.Between(0, 12);
        for (int i = 0; i < steps; ++i) {
          if (scrolls && work.Between(0, 2) == 0)
            work.Scroll();
          else
            work.Step();
        }
        rig.Flush();
        CursorPlace cursor = CursorPosition();
        // Worked out once per flush from the cursor's final place: the renderer sees only the
        // snapshot, so places the cursor visited between flushes do not move the window. The top
        // carries over from flush to flush, since the rule depends on where the window was.
        top = NextWindowTop(top, visible, cursor.row);
        for (int term_row = 1; term_row <= visible; ++term_row) {
          int row = top + term_row - 1;
          for (int column = 1; column <= std::min(size.columns, 80); ++column)
            if (work.written[(row - 1) * 80 + column - 1])
              ExpectShows(rig.vt, term_row, column, row);
          if (HasFailure()) return;
        }
        ASSERT_EQ(rig.vt.Cursor().row, cursor.row - top + 1);
        // A cursor beyond the terminal's width is held in its last column: column 70 on a terminal
        // of 50 columns stands at 50.
        ASSERT_EQ(rig.vt.Cursor().column, std::min(cursor.column, size.columns));
        ASSERT_EQ(rig.vt.cursor_visible(), CursorVisible());
      }
    }
  }
}

TEST(TerminalRender, PrintingOnRow25OfA24RowTerminalShowsRows2To25) {
  Rig rig(24, 80, CursorPlace{24, 1});
  for (int row = 6; row <= 25; ++row) WriteCell(row, 1, Cell{static_cast<uint8_t>('A' + row), 7});
  // Row 25 does not fit below top 1 on 24 rows, so the window moves to top 2 and screen row 6
  // lands on terminal row 5.
  SetCursorPosition(25, 2);
  rig.Flush();
  for (int term_row = 5; term_row <= 24; ++term_row) ExpectShows(rig.vt, term_row, 1, term_row + 1);
  // What the terminal showed moved up with the window: screen row 2 is on top.
  for (int column = 1; column < 80; ++column)
    ASSERT_EQ(rig.vt.CellAt(1, column).chars[0], uint32_t(Vterm::PreFilled(2, column)));
  EXPECT_EQ(rig.vt.Cursor().row, 24);
  EXPECT_EQ(rig.vt.Cursor().column, 2);
}

// Started on a terminal larger than the screen: the first frame erases what lies
// beyond column 80 and row 25, and the terminal's text within them stays where the
// program has not written.
TEST(TerminalRender, TheStartErasesWhatLiesOutsideTheScreen) {
  struct Size {
    int rows, columns;
  };
  for (Size size : {Size{40, 120}, Size{25, 100}, Size{30, 80}, Size{20, 90}, Size{25, 80}}) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.columns));
    Rig rig(size.rows, size.columns, CursorPlace{1, 1});
    RandomScreen work(5);
    for (int i = 0; i < 20; ++i) work.Step();
    // The random steps may have left the cursor on a low row. Back at row 1, the window of the
    // 20-row terminal stays at top 1, so the checks can use the terminal's row as the screen's
    // row.
    SetCursorPosition(1, 1);
    rig.Flush();
    const int visible = std::min(size.rows, 25);
    for (int term_row = 1; term_row <= size.rows; ++term_row) {
      for (int column = 1; column < size.columns; ++column) {
        const uint32_t shown = rig.vt.CellAt(term_row, column).chars[0];
        // A cell that was erased holds no character, which reads as 0.
        if (term_row > visible || column > 80) {
          ASSERT_EQ(shown, 0u) << "left from before at " << term_row << "," << column;
        } else if (work.written[(term_row - 1) * 80 + column - 1]) {
          ExpectShows(rig.vt, term_row, column, term_row);
        } else {
          ASSERT_EQ(shown, uint32_t(Vterm::PreFilled(term_row, column)))
              << "erased at " << term_row << "," << column;
        }
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(TerminalRender, ResizeRepaintsEveryWrittenCell) {
  Rig rig(25, 80, CursorPlace{1, 1});
  RandomScreen work(99);
  for (int i = 0; i < 60; ++i) work.Step();
  rig.Flush();
  // The terminal lost its picture (a new size, another program's output): a fresh
  // terminal stands in for it, and nothing new was written before the next flush.
  Vterm resized(25, 100);
  resized.PreFill(3, 3);
  // The flush above already took the touched flags, so it is the repaint asked for here that
  // brings the written cells out again.
  ResizeTerminalView(rig.view, 25, 100);
  TakeScreenSnapshot(rig.snapshot);
  resized.Feed(RenderFrame(rig.view, rig.snapshot));
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      if (work.written[(row - 1) * 80 + column - 1]) ExpectShows(resized, row, column, row);
  EXPECT_EQ(resized.Cursor().row, CursorPosition().row);
  EXPECT_EQ(resized.Cursor().column, CursorPosition().column);
  EXPECT_EQ(resized.cursor_visible(), CursorVisible());
}

TEST(TerminalRender, AfterAResizeNothingFromBeforeIsLeft) {
  struct Size {
    int rows, columns;
  };
  for (Size size : {Size{30, 100}, Size{25, 80}, Size{20, 90}}) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.columns));
    Rig rig(25, 80, CursorPlace{1, 1});
    RandomScreen work(7);
    for (int i = 0; i < 60; ++i) work.Step();
    SetCursorPosition(12, 5);
    rig.Flush();
    // The terminal after the resize, with earlier text everywhere (reflowed lines).
    Vterm resized(size.rows, size.columns);
    resized.PreFill(3, 3);
    ResizeTerminalView(rig.view, size.rows, size.columns);
    TakeScreenSnapshot(rig.snapshot);
    resized.Feed(RenderFrame(rig.view, rig.snapshot));
    const int visible = std::min(size.rows, 25);
    // Row 12 fits in the smallest size, 20 rows, so top stays 1 in all three.
    const int top = NextWindowTop(1, visible, 12);
    for (int term_row = 1; term_row <= size.rows; ++term_row) {
      for (int column = 1; column <= size.columns; ++column) {
        const int row = top + term_row - 1;
        if (term_row <= visible && column <= 80) {
          // Unlike at the start, cells never written are compared with video memory too: after a
          // resize every cell of the screen is drawn and no earlier text may remain.
          ExpectShows(resized, term_row, column, row);
        } else {
          ASSERT_EQ(resized.CellAt(term_row, column).chars[0], 0u)
              << "left from before at " << term_row << "," << column;
        }
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace host
