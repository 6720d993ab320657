// Text buffer bytes to the UTF-8 text that espeak-ng speaks (see text.h).
#include "driver/engine/text.h"

#include <cstdint>

#include "protocol/cp437.h"

namespace driver {
namespace {

bool IsControlByte(uint8_t b) { return b < 0x20 || b == 0x7F; }

// Length of the well-formed UTF-8 sequence at bytes[i], or 0 when there is none.
size_t SequenceLength(std::string_view bytes, size_t i) {
  const protocol::Utf8Sequence sequence = protocol::DecodeUtf8(bytes.substr(i));
  return sequence.status == protocol::Utf8Sequence::kValid ? sequence.length : 0;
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
    protocol::AppendUtf8(out, b < 0x80 ? char32_t{b} : protocol::Cp437ToUnicode(b));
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
