// Frame rendering: the window of rows, then the changed cells row by row, then the
// cursor. All positions in the output are terminal coordinates.
#include "host/renderer.h"

#include <algorithm>
#include <cstdlib>

#include "protocol/cp437.h"

namespace host {
namespace {
using platform::Cell;
using platform::CursorPlace;
using platform::CursorPosition;
using platform::CursorVisible;
using platform::kScreenColumns;
using platform::kScreenRows;
using platform::kVideoCells;
using platform::ReadCell;
using platform::TakeVideoTouched;
using protocol::AppendUtf8;
using protocol::Cp437ToUnicode;

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI's
// (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

void AppendCursorMove(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
}

void AppendPen(std::string& out, uint8_t attribute) {
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x07;
  out += "\x1b[0;";
  AppendNumber(out, (fg & 8 ? 90 : 30) + kPcToAnsi[fg & 7]);
  out += ';';
  AppendNumber(out, 40 + kPcToAnsi[bg]);
  if (attribute & 0x80) out += ";5";
  out += 'm';
}

int Index(int row, int column) { return (row - 1) * kScreenColumns + (column - 1); }

int VisibleRows(const TerminalView& view) { return std::min(view.rows, kScreenRows); }

// The window that shows the cursor's row, moved as little as possible from top.
int WindowTopFor(const TerminalView& view, int top, int cursor_row) {
  int visible = VisibleRows(view);
  top = std::clamp(top, 1, kScreenRows - visible + 1);
  if (cursor_row < top) top = cursor_row;
  if (cursor_row > top + visible - 1) top = cursor_row - visible + 1;
  return top;
}

// Moves the window by scrolling the terminal, so that rows on both windows keep
// their place on the screen; rows that come in are blank.
void MoveWindow(TerminalView& view, int new_top, std::string& out) {
  int visible = VisibleRows(view);
  int old_top = view.windowTop;
  int by = new_top - old_top;
  view.windowTop = new_top;
  if (by == 0) return;
  if (!view.repaint) {
    out += "\x1b[0m";  // rows scrolled in take the current background
    view.pen = -1;
    out += "\x1b[";
    AppendNumber(out, std::min(std::abs(by), visible));
    out += by > 0 ? 'S' : 'T';
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    bool kept = !view.repaint && std::abs(by) < visible && row >= old_top &&
                row < old_top + visible && row >= new_top && row < new_top + visible;
    if (kept) continue;
    std::fill_n(view.shownKnown + Index(row, 1), kScreenColumns, false);
  }
}

void SetCursorShown(TerminalView& view, bool shown, std::string& out) {
  if (view.cursorShown == int{shown}) return;
  out += shown ? "\x1b[?25h" : "\x1b[?25l";
  view.cursorShown = shown;
}

// One noted scroll: the shadow of the band moves up with video memory, and the part
// of the band the terminal shows scrolls within a scroll region. The region is set
// and reset around the index, so the terminal is never left with one; both moves
// put its cursor home.
void ApplyScroll(TerminalView& view, const platform::VideoScroll& scroll, std::string& out) {
  const int height = scroll.bottom - scroll.top + 1;
  const int by = std::min(scroll.count, height);
  for (int row = scroll.top; row <= scroll.bottom; ++row) {
    const int from = row + by;
    const int to_cell = Index(row, 1);
    if (from <= scroll.bottom) {
      const int from_cell = Index(from, 1);
      std::copy_n(view.shown + from_cell, kScreenColumns, view.shown + to_cell);
      std::copy_n(view.shownKnown + from_cell, kScreenColumns, view.shownKnown + to_cell);
      std::copy_n(view.everTouched + from_cell, kScreenColumns, view.everTouched + to_cell);
    } else {
      std::fill_n(view.shownKnown + to_cell, kScreenColumns, false);
      std::fill_n(view.everTouched + to_cell, kScreenColumns, true);
    }
  }
  if (view.repaint) return;

  // The part of the band in the window, in terminal rows.
  const int first = std::max(scroll.top, view.windowTop) - view.windowTop + 1;
  const int last =
      std::min(scroll.bottom, view.windowTop + VisibleRows(view) - 1) - view.windowTop + 1;
  if (first > last) return;
  if (by > last - first) {  // nothing stays: the rows are drawn anew
    for (int term_row = first; term_row <= last; ++term_row)
      std::fill_n(view.shownKnown + Index(term_row + view.windowTop - 1, 1), kScreenColumns, false);
    return;
  }
  SetCursorShown(view, false, out);
  if (view.pen != scroll.blankAttribute) {
    AppendPen(out, scroll.blankAttribute);
    view.pen = scroll.blankAttribute;
  }
  out += "\x1b[";
  AppendNumber(out, first);
  out += ';';
  AppendNumber(out, last);
  out += 'r';
  AppendCursorMove(out, last, 1);
  for (int i = 0; i < by; ++i) out += "\033D";  // index: at the region's foot, a scroll
  out += "\x1b[r";
  view.cursorRow = view.cursorColumn = 1;
  // The rows that came in are blanks of the pen, where the band ends in the window;
  // rows that came from below the window are not known.
  const bool band_ends_here = scroll.bottom <= view.windowTop + VisibleRows(view) - 1;
  const int last_columns = std::min(view.columns, kScreenColumns);
  for (int term_row = last - by + 1; term_row <= last; ++term_row) {
    const int cell = Index(term_row + view.windowTop - 1, 1);
    std::fill_n(view.shownKnown + cell, kScreenColumns, false);
    if (!band_ends_here) continue;
    std::fill_n(view.shown + cell, last_columns, Cell{' ', scroll.blankAttribute});
    std::fill_n(view.shownKnown + cell, last_columns, true);
  }
}

// Scrolls that could not all be noted: the shadow is lost, and every cell is drawn.
void ForgetScrolls(TerminalView& view) {
  std::fill(std::begin(view.shownKnown), std::end(view.shownKnown), false);
  std::fill(std::begin(view.everTouched), std::end(view.everTouched), true);
}

bool NeedsDrawing(const TerminalView& view, const ScreenSnapshot& screen, int i) {
  return view.everTouched[i] && !(view.shownKnown[i] && view.shown[i] == screen.cells[i]);
}

// A cell that already shows right is written again when the cursor stands on it in
// the pen's colours and a cell to draw follows within a few cells of that pen: the
// character costs less than the cursor move that skipping it would take.
bool CheaperToWriteThanSkip(const TerminalView& view, const ScreenSnapshot& screen, int row,
                            int column, int terminal_row, int last_column) {
  constexpr int kMostWritten = 3;
  if (view.cursorRow != terminal_row || view.cursorColumn != column) return false;
  for (int c = column; c <= std::min(column + kMostWritten, last_column); ++c) {
    const int i = Index(row, c);
    if (!view.everTouched[i] || screen.cells[i].attribute != view.pen) return false;
    if (c > column && NeedsDrawing(view, screen, i)) return true;
  }
  return false;
}

// What a terminal larger than the screen showed right of column 80 and below row 25
// is no part of the PC's screen, and nothing would ever draw over it: it is erased
// once, in the terminal's own colours.
void EraseOutsideTheScreen(TerminalView& view, std::string& out) {
  SetCursorShown(view, false, out);
  out += "\x1b[0m";
  view.pen = -1;
  if (view.columns > kScreenColumns) {
    for (int row = 1; row <= VisibleRows(view); ++row) {
      AppendCursorMove(out, row, kScreenColumns + 1);
      out += "\x1b[K";
    }
  }
  if (view.rows > kScreenRows) {
    AppendCursorMove(out, kScreenRows + 1, 1);
    out += "\x1b[J";
  }
  view.cursorRow = view.cursorColumn = 0;
}

}  // namespace

void TakeScreenSnapshot(ScreenSnapshot& snapshot) {
  TakeVideoTouched(snapshot.touched);
  platform::TakeVideoScrolls(snapshot.scrolls);
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column)
      snapshot.cells[Index(row, column)] = ReadCell(row, column);
  snapshot.cursor = CursorPosition();
  snapshot.cursorVisible = CursorVisible();
  snapshot.cursorShape = platform::CurrentCursorShape();
}

void StartTerminalView(TerminalView& view, int rows, int columns,
                       std::optional<CursorPlace> terminal_cursor) {
  view = TerminalView{};
  view.rows = std::max(rows, 1);
  view.columns = std::max(columns, 1);
  if (terminal_cursor) {
    view.cursorRow = terminal_cursor->row;
    view.cursorColumn = terminal_cursor->column;
  }
  view.cursorShown = 1;
  view.eraseOutside = view.rows > kScreenRows || view.columns > kScreenColumns;
}

void ResizeTerminalView(TerminalView& view, int rows, int columns) {
  view.rows = std::max(rows, 1);
  view.columns = std::max(columns, 1);
  view.repaint = true;
  std::fill(std::begin(view.shownKnown), std::end(view.shownKnown), false);
  std::fill(std::begin(view.everTouched), std::end(view.everTouched), true);
  view.pen = -1;
  view.cursorRow = view.cursorColumn = 0;
  view.cursorShown = -1;
  view.shapeShown = -1;
}

std::string RenderFrame(TerminalView& view, const ScreenSnapshot& screen) {
  std::string out;
  if (screen.scrolls.overflowed) {
    ForgetScrolls(view);
  } else {
    for (int i = 0; i < screen.scrolls.count; ++i) ApplyScroll(view, screen.scrolls.scroll[i], out);
  }
  for (int i = 0; i < kVideoCells; ++i) view.everTouched[i] |= screen.touched[i];

  MoveWindow(view, WindowTopFor(view, view.windowTop, screen.cursor.row), out);
  if (view.repaint) {  // nothing from before stays, beyond the screen's cells either
    out += "\x1b[0m\x1b[H\x1b[2J";
    view.pen = -1;
    view.cursorRow = view.cursorColumn = 1;
  } else if (view.eraseOutside) {
    EraseOutsideTheScreen(view, out);
  }
  view.repaint = false;
  view.eraseOutside = false;

  int last_row = view.windowTop + VisibleRows(view) - 1;
  int last_column = std::min(view.columns, kScreenColumns);
  for (int row = view.windowTop; row <= last_row; ++row) {
    int terminal_row = row - view.windowTop + 1;
    for (int column = 1; column <= last_column; ++column) {
      int i = Index(row, column);
      Cell cell = screen.cells[i];
      if (!view.everTouched[i]) continue;
      if (view.shownKnown[i] && view.shown[i] == cell &&
          !CheaperToWriteThanSkip(view, screen, row, column, terminal_row, last_column))
        continue;
      SetCursorShown(view, false, out);  // no cursor flickering over the drawing
      if (view.cursorRow != terminal_row || view.cursorColumn != column)
        AppendCursorMove(out, terminal_row, column);
      if (view.pen != cell.attribute) {
        AppendPen(out, cell.attribute);
        view.pen = cell.attribute;
      }
      AppendUtf8(out, Cp437ToUnicode(cell.character));
      view.shown[i] = cell;
      view.shownKnown[i] = true;
      view.cursorRow = terminal_row;
      // Without autowrap the cursor stays in the last column; do not count on it.
      view.cursorColumn = column < view.columns ? column + 1 : 0;
    }
  }

  int cursor_row = screen.cursor.row - view.windowTop + 1;
  int cursor_column = std::min(screen.cursor.column, last_column);
  if (view.cursorRow != cursor_row || view.cursorColumn != cursor_column) {
    AppendCursorMove(out, cursor_row, cursor_column);
    view.cursorRow = cursor_row;
    view.cursorColumn = cursor_column;
  }
  if (view.shapeShown != static_cast<int>(screen.cursorShape)) {
    out +=
        screen.cursorShape == platform::CursorShape::kInsert ? kInsertShapeBytes : kStartShapeBytes;
    view.shapeShown = static_cast<int>(screen.cursorShape);
  }
  SetCursorShown(view, screen.cursorVisible, out);
  return out;
}

}  // namespace host
