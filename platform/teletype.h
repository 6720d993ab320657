// BIOS teletype output (INT 10h function 0Eh), the way DOS shows direct console
// output: characters at the hardware cursor, the whole screen scrolling at the foot.
#pragma once

#include <string_view>

namespace platform {

// Bell sounds, backspace moves left within the row, CR goes to column 1, LF to the
// next row; every other code is written into the cell, keeping its attribute, and
// the cursor wraps after column 80. Rows 2 to 25 move up when the cursor would pass
// row 25; the new bottom row is blank.
void TeletypeOutput(std::string_view text);

}  // namespace platform
