// Text buffer bytes to the UTF-8 text that espeak-ng speaks (see text.h).
#include "driver/engine/text.h"

#include <algorithm>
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

// The dashes that code page 437 lacks reach the driver as the C library's stand-ins
// for them, "-" and "--": espeak-ng pauses for a dash, not for a hyphen, so a hyphen
// between blanks is given to it as an en dash, and two hyphens between blanks or
// between words as an em dash. A hyphen within a word, an option's "--" and longer
// runs stay as they are.
std::string WithSpokenDashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (text[at] != '-') {
      out += text[at++];
      continue;
    }
    const size_t end = std::min(text.find_first_not_of('-', at), text.size());
    const bool blank_before = at > 0 && text[at - 1] == ' ';
    const bool blank_after = end < text.size() && text[end] == ' ';
    const bool word_before = at > 0 && text[at - 1] != ' ';
    const bool word_after = end < text.size() && text[end] != ' ';
    const bool spaced = blank_before && blank_after;
    if (end - at == 1 && spaced) {
      out += "\u2013";
    } else if (end - at == 2 && (spaced || (word_before && word_after))) {
      out += "\u2014";
    } else {
      out.append(text.substr(at, end - at));
    }
    at = end;
  }
  return out;
}

// The text as UTF-8, its control characters blanks.
std::string ControlsAsBlanks(std::string_view bytes) {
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
  return protocol::Cp437ToUtf8(cleaned);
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

std::string SpeakableText(std::string_view bytes) {
  return WithSpokenDashes(ControlsAsBlanks(bytes));
}

}  // namespace driver
