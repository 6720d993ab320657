// Text buffer bytes to the UTF-8 text that espeak-ng speaks (see engine_text.h).
#include "driver/engine_text.h"

#include <cstdint>

#include "platform/cp437.h"

namespace driver {
namespace {

bool IsControlByte(uint8_t b) { return b < 0x20 || b == 0x7F; }

// Length of the UTF-8 sequence at bytes[i], or 0 when it is not a well-formed one
// (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t SequenceLength(std::string_view bytes, size_t i) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  const uint8_t lead = at(i);
  if (lead < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = SequenceLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    platform::AppendUtf8(out, b < 0x80 ? char32_t{b} : platform::Cp437ToUnicode(b));
  }
  return out;
}

std::string SpeakableText(std::string_view bytes) {
  std::string out;
  if (IsValidUtf8(bytes)) {
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
      const size_t length = SequenceLength(bytes, i);
      const auto lead = static_cast<uint8_t>(bytes[i]);
      const auto second = length > 1 ? static_cast<uint8_t>(bytes[i + 1]) : 0;
      // C0 controls, DEL and the C1 controls U+0080..U+009F (C2 80..C2 9F).
      const bool control = IsControlByte(lead) || (lead == 0xC2 && second <= 0x9F);
      if (control) {
        out += ' ';
      } else {
        out.append(bytes.substr(i, length));
      }
      i += length;
    }
    return out;
  }
  // Code page 437 shows glyphs for 01h..1Fh and 7Fh, but in a text they are controls.
  std::string cleaned(bytes);
  for (char& ch : cleaned) {
    if (IsControlByte(static_cast<uint8_t>(ch))) ch = ' ';
  }
  return Cp437ToUtf8(cleaned);
}

}  // namespace driver
