// The PC's key words, named once: what the BIOS keyboard leaves in its ring for a
// key, the scan code in the high byte and the character code in the low byte. The
// keys without a character come in their plain, Shift, Ctrl and Alt forms; the
// character keys follow the US layout, whose rows of keys count their scan codes up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

constexpr uint16_t KeyWord(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>(scan << 8 | character);
}
constexpr uint8_t ScanCodeOf(uint16_t key_word) { return static_cast<uint8_t>(key_word >> 8); }
constexpr uint8_t CharacterOf(uint16_t key_word) { return static_cast<uint8_t>(key_word); }

inline constexpr uint16_t kCtrlBreakKey = 0x0000;  // what Ctrl+Break leaves in the ring
inline constexpr uint16_t kEscKey = 0x011B;
inline constexpr uint16_t kBackspaceKey = 0x0E08;
inline constexpr uint16_t kTabKey = 0x0F09;
inline constexpr uint16_t kShiftTabKey = 0x0F00;
inline constexpr uint16_t kEnterKey = 0x1C0D;  // also Enter on the keypad

// A key that produces no character: character code 0, or E0h with a scan code (the
// extra cursor keys of the enhanced keyboard).
constexpr bool IsExtendedKey(uint16_t key_word) {
  const uint8_t character = CharacterOf(key_word);
  return character == 0 || (character == 0xE0 && ScanCodeOf(key_word) != 0);
}

// A key without a character in its four forms. Shift leaves the cursor keys as they
// are; 0 would mean a form the keyboard does not have.
struct KeyForms {
  uint16_t plain, shift, ctrl, alt;
};
inline constexpr KeyForms kUpKey{0x4800, 0x4800, 0x8D00, 0x9800};
inline constexpr KeyForms kDownKey{0x5000, 0x5000, 0x9100, 0xA000};
inline constexpr KeyForms kLeftKey{0x4B00, 0x4B00, 0x7300, 0x9B00};
inline constexpr KeyForms kRightKey{0x4D00, 0x4D00, 0x7400, 0x9D00};
inline constexpr KeyForms kHomeKey{0x4700, 0x4700, 0x7700, 0x9700};
inline constexpr KeyForms kEndKey{0x4F00, 0x4F00, 0x7500, 0x9F00};
inline constexpr KeyForms kPageUpKey{0x4900, 0x4900, 0x8400, 0x9900};
inline constexpr KeyForms kPageDownKey{0x5100, 0x5100, 0x7600, 0xA100};
inline constexpr KeyForms kInsertKey{0x5200, 0x5200, 0x9200, 0xA200};
inline constexpr KeyForms kDeleteKey{0x5300, 0x5300, 0x9300, 0xA300};
// F1 to F12: F1-F10 are the PC's first ten (3Bh-44h), F11 and F12 came later (85h, 86h).
inline constexpr KeyForms kFunctionKeys[12] = {
    {0x3B00, 0x5400, 0x5E00, 0x6800}, {0x3C00, 0x5500, 0x5F00, 0x6900},
    {0x3D00, 0x5600, 0x6000, 0x6A00}, {0x3E00, 0x5700, 0x6100, 0x6B00},
    {0x3F00, 0x5800, 0x6200, 0x6C00}, {0x4000, 0x5900, 0x6300, 0x6D00},
    {0x4100, 0x5A00, 0x6400, 0x6E00}, {0x4200, 0x5B00, 0x6500, 0x6F00},
    {0x4300, 0x5C00, 0x6600, 0x7000}, {0x4400, 0x5D00, 0x6700, 0x7100},
    {0x8500, 0x8700, 0x8900, 0x8B00}, {0x8600, 0x8800, 0x8A00, 0x8C00},
};

// The US keyboard's character keys: each row's keys, plain and shifted, with the
// scan code of its first key; the rest of the row counts up from it.
struct KeyRow {
  std::string_view plain;
  std::string_view shifted;
  uint8_t firstScan;
};
inline constexpr KeyRow kUsKeyRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};
inline constexpr uint8_t kSpaceScan = 0x39;

// The scan code of the US key that types c, plain or with Shift; 0 when none does.
constexpr uint8_t UsScanCodeOf(char c) {
  if (c == ' ') return kSpaceScan;
  for (const KeyRow& row : kUsKeyRows) {
    for (size_t i = 0; i < row.plain.size(); ++i)
      if (row.plain[i] == c || row.shifted[i] == c) return static_cast<uint8_t>(row.firstScan + i);
  }
  return 0;
}

// The key word of a printable character typed on the US keyboard; a character
// without a key of its own (typed with Alt and the keypad's digits) has scan code 0.
constexpr uint16_t UsKeyWord(char c) { return KeyWord(UsScanCodeOf(c), static_cast<uint8_t>(c)); }

// A control character (0 to 31, not Esc's 1Bh) typed with Ctrl: Ctrl+letter for 1
// to 26, and the keys whose Ctrl form makes the rest (Ctrl+2 gives NUL).
constexpr uint16_t UsCtrlKeyWord(uint8_t control) {
  switch (control) {
    case 0x00:
      return KeyWord(UsScanCodeOf('2'), 0);
    case 0x1C:
      return KeyWord(UsScanCodeOf('\\'), control);
    case 0x1D:
      return KeyWord(UsScanCodeOf(']'), control);
    case 0x1E:
      return KeyWord(UsScanCodeOf('6'), control);
    case 0x1F:
      return KeyWord(UsScanCodeOf('-'), control);
    default:
      return KeyWord(UsScanCodeOf(static_cast<char>('a' + control - 1)), control);
  }
}

// Alt with a character key gives the scan code alone; the digit row has scan codes
// of its own for it, 78h (Alt+1) to 83h (Alt+=). Alt+Space stays the Space key.
constexpr uint16_t UsAltKeyWord(char c) {
  if (c == ' ') return UsKeyWord(' ');
  uint8_t scan = UsScanCodeOf(c);
  const KeyRow& digits = kUsKeyRows[0];
  if (scan >= digits.firstScan && scan < digits.firstScan + digits.plain.size())
    scan = static_cast<uint8_t>(scan + 0x78 - digits.firstScan);
  return KeyWord(scan, 0);
}

}  // namespace platform
