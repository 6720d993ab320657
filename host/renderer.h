// The renderer: the bytes that make a terminal show video memory, its cursor and the
// cursor's visibility. Pure: it compares a snapshot of the screen with a shadow of
// what the terminal shows (TerminalView) and returns what to send; the host writes
// it in one piece.
//
// Coordinates: screen rows and columns count from 1 as in video.h; the terminal's
// own rows count from its top. The 80x25 screen sits in the terminal's top-left
// corner. A terminal with fewer than 25 rows shows a window of screen rows that
// keeps the cursor's row in sight, moved as little as needed (scrolling the
// terminal, so what it showed moves along); columns past the terminal's width are
// not drawn. Cells never written since start are never drawn: the terminal keeps
// what it showed there, as the PC's screen does. A scroll of a band of video memory
// scrolls that band of the terminal (a scroll region and index, the rows that came
// in blanked with the blank's colours: the terminal erases with the current
// background), so only the rows that came in are drawn, and what the terminal
// showed in cells never written moves along as it did on the PC. Autowrap must be off (the host
// sends kTerminalStartBytes) so that a cell in the last column never scrolls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/address_space.h"
#include "platform/video.h"

namespace host {

// The cursor shapes (DECSCUSR): the terminal's own, and a steady bar for insert
// mode (the terminal's usual block cannot grow as the PC's cursor did; a bar is
// how terminal programs show insert mode).
inline constexpr std::string_view kStartShapeBytes = "\x1b[0 q";
inline constexpr std::string_view kInsertShapeBytes = "\x1b[6 q";

// Sent once at start (autowrap off) and on the way out (plain colours, the cursor
// shown, autowrap back on).
inline constexpr std::string_view kTerminalStartBytes = "\x1b[?7l";
inline constexpr std::string_view kTerminalRestoreBytes = "\x1b[0m\x1b[?25h\x1b[?7h";

struct ScreenSnapshot {
  platform::Cell cells[platform::kVideoCells];
  bool touched[platform::kVideoCells];  // written since the snapshot before
  platform::VideoScrolls scrolls;       // scrolls of bands since the snapshot before
  platform::CursorPlace cursor;
  bool cursorVisible = true;
  platform::CursorShape cursorShape = platform::CursorShape::kStart;
};

// Reads video memory and the hardware cursor, and takes the cells' touched flags and
// the scrolls noted since the snapshot before.
void TakeScreenSnapshot(ScreenSnapshot& snapshot);

struct TerminalView {
  int rows = 25, columns = 80;  // the terminal's size
  int windowTop = 1;            // the screen row on the terminal's first row
  bool repaint = false;         // the next frame erases and draws every cell
  bool eraseOutside = false;    // the next frame erases what lies beyond the screen
  bool everTouched[platform::kVideoCells] = {};
  bool shownKnown[platform::kVideoCells] = {};  // shown[] holds what the terminal shows there
  platform::Cell shown[platform::kVideoCells];
  int pen = -1;                         // attribute in effect; -1 not known
  int cursorRow = 0, cursorColumn = 0;  // the terminal's cursor; 0 not known
  int cursorShown = -1;                 // 1 shown, 0 hidden, -1 not known
  int shapeShown = 0;                   // a platform::CursorShape, or -1 not known
};

// A terminal of this size whose cursor stands at terminal_cursor (when known) and
// shows; nothing drawn yet. What it shows within the screen's 80 columns and 25 rows
// stays until the program writes there; the first frame erases the rest.
void StartTerminalView(TerminalView& view, int rows, int columns,
                       std::optional<platform::CursorPlace> terminal_cursor);

// The terminal has a new size and has shown who knows what since: the next frame
// erases the whole terminal (nothing stays beyond column 80 or row 25) and draws
// every cell of the screen, the cursor and its visibility anew.
void ResizeTerminalView(TerminalView& view, int rows, int columns);

// The bytes that bring the terminal from what view says it shows to the snapshot;
// empty when nothing changed. Updates view to match.
std::string RenderFrame(TerminalView& view, const ScreenSnapshot& screen);

}  // namespace host
