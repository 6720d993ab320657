// Code page 437, the PC's character set, against Unicode: the glyph that each of the
// 256 codes shows, and the way back for characters typed on a UTF-8 terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

// The character the PC shows for a code; code 0 shows as a blank (U+0020).
char32_t Cp437ToUnicode(uint8_t code);

// The code whose glyph is this character: printable ASCII as itself, every other
// glyph of the table (those of codes 1-31, 127 and 128-255 included); none else.
std::optional<uint8_t> UnicodeToCp437(char32_t character);

// Appends the UTF-8 form of a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t character);

// Code page 437 to UTF-8, byte for byte: bytes below 80h stay as they are (ASCII and
// the controls), codes 80h-FFh become the UTF-8 of their glyphs.
std::string Cp437ToUtf8(std::string_view bytes);

// The UTF-8 sequence at the front of bytes. Well formed: no stray continuation byte,
// overlong form, surrogate or value above U+10FFFF. kIncomplete when the bytes end
// inside a sequence that is well formed so far.
struct Utf8Sequence {
  enum Status { kValid, kIncomplete, kMalformed } status = kMalformed;
  size_t length = 0;  // bytes taken, when valid
  char32_t code = 0;  // the scalar value, when valid
};
Utf8Sequence DecodeUtf8(std::string_view bytes);

}  // namespace protocol
