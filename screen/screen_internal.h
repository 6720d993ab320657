// Steps shared by the text screen's files: the first-operation rule, the hardware
// cursor kept in step, blanking rows, and the checks behind the usage errors.
// Rows and columns count from 1, as everywhere in screen/.
#pragma once

#include <cstdint>

#include "screen/text_screen.h"

namespace screen::detail {

inline bool InsideArea(int row) {
  return textScreen.area.top <= row && row <= textScreen.area.bottom;
}

// The first operation that touches the screen scrolls once if the cursor was found
// on row 25 at start, and from then on the cursor stays hidden outside line input.
void FirstOperation();
// The hardware cursor follows the screen's cursor; column 81 shows on column 80.
void SyncCursor();
// Rows first..last (all 80 columns) become spaces of attribute 7.
void BlankRows(int first, int last);
// LineEnd on the cells of the screen (the form used while printing to the console).
void ScreenLineEnd();
// ClearTextArea's cells and cursor, without the first-operation rule.
void ClearAreaCells();

}  // namespace screen::detail
