// Code page 437, the PC's character set, against Unicode: the glyph that each of the
// 256 codes shows, and the way back for characters typed on a UTF-8 terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The character the PC shows for a code; code 0 shows as a blank (U+0020).
char32_t Cp437ToUnicode(uint8_t code);

// The code whose glyph is this character: printable ASCII as itself, every other
// glyph of the table (those of codes 1-31, 127 and 128-255 included); none else.
std::optional<uint8_t> UnicodeToCp437(char32_t character);

// Appends the UTF-8 form of a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t character);

}  // namespace platform
