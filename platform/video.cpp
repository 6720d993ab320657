// Cells in video memory and the hardware cursor's state, which the host's renderer
// shows on the terminal.
#include "platform/video.h"

#include <algorithm>

namespace platform {
namespace {

CursorPlace cursor;
bool cursor_visible = true;
CursorShape cursor_shape = CursorShape::kStart;

}  // namespace

Cell ReadCell(int row, int column) {
  LinearAddress at = CellAddress(row, column);
  return Cell{ReadByte(at), ReadByte(LinearAddress{at.value + 1})};
}

void WriteCell(int row, int column, Cell cell) {
  LinearAddress at = CellAddress(row, column);
  WriteByte(at, cell.character);
  WriteByte(LinearAddress{at.value + 1}, cell.attribute);
}

CursorPlace CursorPosition() { return cursor; }

void SetCursorPosition(int row, int column) {
  cursor.row = std::clamp(row, 1, kScreenRows);
  cursor.column = std::clamp(column, 1, kScreenColumns);
}

bool CursorVisible() { return cursor_visible; }

void SetCursorVisible(bool visible) { cursor_visible = visible; }

CursorShape CurrentCursorShape() { return cursor_shape; }

void SetCursorShape(CursorShape shape) { cursor_shape = shape; }

}  // namespace platform
