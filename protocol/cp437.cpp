// The code page 437 table, the one place that knows the PC's glyphs.
#include "protocol/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace protocol {
namespace {

// Glyphs of codes 0-31 (0 shows as a blank) and 127.
constexpr char32_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};
constexpr char32_t kDeleteGlyph = 0x2302;

// Glyphs of codes 128-255.
constexpr char32_t kHighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

// (glyph, code) for every code but 0, sorted by glyph, for the way back.
using ReverseTable = std::array<std::pair<char32_t, uint8_t>, 255>;

// Both directions rest on the same tables, as the codes go through Cp437ToUnicode. Code 0 stays
// out because it shows as a blank, like code 32: with it, a typed space would come back as 0.
ReverseTable MakeReverseTable() {
  ReverseTable table{};
  for (int code = 1; code < 256; ++code)
    table[code - 1] = {Cp437ToUnicode(static_cast<uint8_t>(code)), static_cast<uint8_t>(code)};
  // Pairs compare by glyph first, the order that the binary search in UnicodeToCp437 needs.
  std::sort(table.begin(), table.end());
  return table;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t code) {
  if (code < 32) return kLowGlyphs[code];
  if (code == 127) return kDeleteGlyph;
  if (code > 127) return kHighGlyphs[code - 128];
  return code;
}

std::optional<uint8_t> UnicodeToCp437(char32_t character) {
  static const ReverseTable table = MakeReverseTable();
  // Codes in the table start at 1, so a probe with code 0 sorts just before the entry of its glyph
  // and the search lands on that entry.
  auto it =
      std::lower_bound(table.begin(), table.end(), std::pair<char32_t, uint8_t>{character, 0});
  // A character without a code lands on the next higher glyph or the end: U+00C0 finds U+00C4 and
  // is refused.
  if (it == table.end() || it->first != character) return std::nullopt;
  return it->second;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+2588 becomes E2 96 88: the top 4 bits in the lead byte, then 6 bits in each of the others.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  // The table's glyphs all lie below U+10000, so three bytes for each code is the most the result
  // can take.
  out.reserve(bytes.size() * 3);
  for (char byte : bytes) {
    // Where char is signed, byte E9h is negative and would pass for ASCII without the cast.
    const auto code = static_cast<uint8_t>(byte);
    if (code < 0x80)
      out += byte;
    else
      AppendUtf8(out, kHighGlyphs[code - 0x80]);
  }
  return out;
}

Utf8Sequence DecodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return {Utf8Sequence::kIncomplete};
  const auto lead = static_cast<uint8_t>(bytes[0]);
  if (lead < 0x80) return {Utf8Sequence::kValid, 1, lead};
  // 80-BF are continuation bytes, C0 and C1 could lead only overlong forms, and F5 and up would
  // pass U+10FFFF: these get length 0.
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0) return {};
  // Keeps the lead byte's payload: the mask is 1Fh for length 2, 0Fh for 3 and 07h for 4.
  char32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    // Tested byte by byte, not up front, so that E0 80 is malformed at once instead of waiting for
    // a third byte.
    if (i >= bytes.size()) return {Utf8Sequence::kIncomplete};
    const auto b = static_cast<uint8_t>(bytes[i]);
    uint8_t low = 0x80, high = 0xBF;
    if (i == 1) {  // no overlong forms, no surrogates, nothing above U+10FFFF
      // Each bound cuts off at the edge of what is allowed: E0 A0 starts at U+0800, ED 9F ends
      // before U+D800, F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (b < low || b > high) return {};
    code = code << 6 | (b & 0x3F);
  }
  return {Utf8Sequence::kValid, length, code};
}

}  // namespace protocol
