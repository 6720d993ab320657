// The opening display: the banner flies in from the lower right, the command list
// is written under it, and the cursor goes to row 15, column 1.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

void ShowTitle();
// Writes a text straight into screen cells with an attribute; column before row.
void WriteAt(int16_t column, int16_t row, int16_t attribute, std::string_view text);
// A busy wait of about count microseconds (units of 0.9977 us); above 27500 none.
void Delay(uint16_t count);

}  // namespace app
