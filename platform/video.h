// The colour text screen: 80x25 cells at B800:0000 (character byte, then attribute
// byte) and the hardware cursor. Rows and columns count from 1 here.
#pragma once

#include <cstdint>

#include "platform/address_space.h"

namespace platform {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr FarPtr kVideoMemory{0xB800, 0x0000};

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 7;
  friend constexpr bool operator==(Cell, Cell) = default;
};

// Linear address of a cell; row 1..25, column 1..80.
constexpr LinearAddress CellAddress(int row, int column) {
  return {kVideoLinear + static_cast<uint32_t>(((row - 1) * kScreenColumns + (column - 1)) * 2)};
}
Cell ReadCell(int row, int column);
void WriteCell(int row, int column, Cell cell);

// The hardware cursor: where the terminal shows it, and whether it shows.
struct CursorPlace {
  int row = 1;
  int column = 1;
};
CursorPlace CursorPosition();
void SetCursorPosition(int row, int column);  // clamped into the screen
bool CursorVisible();
void SetCursorVisible(bool visible);
// The cursor's shape: the one the terminal had at start, or the larger one that
// shows that typed characters are inserted, as the PC showed it.
enum class CursorShape : uint8_t { kStart, kInsert };
CursorShape CurrentCursorShape();
void SetCursorShape(CursorShape shape);

}  // namespace platform
