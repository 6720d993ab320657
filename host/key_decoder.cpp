// The key decoder's tables and the small parser that walks them. Unfinished input
// waits in KeyDecoder::pending; each step decodes from its front.
#include "host/key_decoder.h"

#include "protocol/cp437.h"

namespace host {
namespace {
using protocol::UnicodeToCp437;

constexpr uint16_t kEscKey = 0x011B;
constexpr size_t kLongestSequence = 64;

// The US keyboard's character keys, each row's scan codes counting up from the first.
struct KeyRow {
  const char* plain;
  const char* shifted;
  uint8_t first_scan;
};
constexpr KeyRow kKeyRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},
    {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
    {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
};
constexpr uint8_t kSpaceScan = 0x39;

uint8_t ScanCodeOf(uint8_t c) {
  if (c == ' ') return kSpaceScan;
  for (const KeyRow& row : kKeyRows) {
    for (size_t i = 0; row.plain[i]; ++i)
      if (row.plain[i] == c || row.shifted[i] == c) return static_cast<uint8_t>(row.first_scan + i);
  }
  return 0;
}

uint16_t Word(uint8_t scan, uint8_t character) {
  return static_cast<uint16_t>(scan << 8 | character);
}

// A byte below 128 other than ESC.
uint16_t PlainByteKey(uint8_t b) {
  switch (b) {
    case 0x00:
      return 0x0300;  // Ctrl+2
    case 0x08:
      return 0x0E08;  // Backspace
    case 0x09:
      return 0x0F09;  // Tab
    case 0x0D:
      return 0x1C0D;  // Enter
    case 0x1C:
      return 0x2B1C;  // Ctrl+backslash
    case 0x1D:
      return 0x1B1D;  // Ctrl+]
    case 0x1E:
      return 0x071E;  // Ctrl+^
    case 0x1F:
      return 0x0C1F;  // Ctrl+_
    case 0x7F:
      return 0x0E08;  // Backspace as DEL
    default:
      break;
  }
  if (b <= 0x1A) return Word(ScanCodeOf(static_cast<uint8_t>('a' + b - 1)), b);  // Ctrl+letter
  return Word(ScanCodeOf(b), b);
}

// Alt with a printable key: the scan code alone; the digit row has codes of its own.
uint16_t AltKey(uint8_t b) {
  if (b == ' ') return 0x3920;
  uint8_t scan = ScanCodeOf(b);
  if (scan >= 0x02 && scan <= 0x0D) scan = static_cast<uint8_t>(scan + 0x76);  // Alt+1 is 78
  return Word(scan, 0);
}

// A key without a character, in its plain, Shift, Ctrl and Alt forms (0: none).
struct ModifiedKey {
  uint16_t plain, shift, ctrl, alt;
};
constexpr ModifiedKey kUp{0x4800, 0x4800, 0x8D00, 0x9800};
constexpr ModifiedKey kDown{0x5000, 0x5000, 0x9100, 0xA000};
constexpr ModifiedKey kLeft{0x4B00, 0x4B00, 0x7300, 0x9B00};
constexpr ModifiedKey kRight{0x4D00, 0x4D00, 0x7400, 0x9D00};
constexpr ModifiedKey kHome{0x4700, 0x4700, 0x7700, 0x9700};
constexpr ModifiedKey kEnd{0x4F00, 0x4F00, 0x7500, 0x9F00};
constexpr ModifiedKey kPageUp{0x4900, 0x4900, 0x8400, 0x9900};
constexpr ModifiedKey kPageDown{0x5100, 0x5100, 0x7600, 0xA100};
constexpr ModifiedKey kInsert{0x5200, 0x5200, 0x9200, 0xA200};
constexpr ModifiedKey kDelete{0x5300, 0x5300, 0x9300, 0xA300};
constexpr ModifiedKey kF[12] = {
    {0x3B00, 0x5400, 0x5E00, 0x6800}, {0x3C00, 0x5500, 0x5F00, 0x6900},
    {0x3D00, 0x5600, 0x6000, 0x6A00}, {0x3E00, 0x5700, 0x6100, 0x6B00},
    {0x3F00, 0x5800, 0x6200, 0x6C00}, {0x4000, 0x5900, 0x6300, 0x6D00},
    {0x4100, 0x5A00, 0x6400, 0x6E00}, {0x4200, 0x5B00, 0x6500, 0x6F00},
    {0x4300, 0x5C00, 0x6600, 0x7000}, {0x4400, 0x5D00, 0x6700, 0x7100},
    {0x8500, 0x8700, 0x8900, 0x8B00}, {0x8600, 0x8800, 0x8A00, 0x8C00},
};

// Keys named by a final byte (CSI A, SS3 P, ...).
struct FinalKey {
  char final;
  const ModifiedKey* key;
};
constexpr FinalKey kFinalKeys[] = {
    {'A', &kUp},  {'B', &kDown}, {'C', &kRight}, {'D', &kLeft}, {'H', &kHome},
    {'F', &kEnd}, {'P', &kF[0]}, {'Q', &kF[1]},  {'R', &kF[2]}, {'S', &kF[3]},
};

// Keys named by the number of CSI n ~.
struct TildeKey {
  int number;
  const ModifiedKey* key;
};
constexpr TildeKey kTildeKeys[] = {
    {1, &kHome},     {2, &kInsert}, {3, &kDelete}, {4, &kEnd},    {5, &kPageUp},
    {6, &kPageDown}, {7, &kHome},   {8, &kEnd},    {11, &kF[0]},  {12, &kF[1]},
    {13, &kF[2]},    {14, &kF[3]},  {15, &kF[4]},  {17, &kF[5]},  {18, &kF[6]},
    {19, &kF[7]},    {20, &kF[8]},  {21, &kF[9]},  {23, &kF[10]}, {24, &kF[11]},
};

// xterm's modifier parameter is 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8); Ctrl wins over
// Alt, Alt over Shift. 0 when the parameter is out of range or the form is missing.
uint16_t WithModifier(const ModifiedKey& key, int modifier) {
  if (modifier < 1 || modifier > 16) return 0;
  int bits = modifier - 1;
  if (bits & 4) return key.ctrl;
  if (bits & 2) return key.alt;
  if (bits & 1) return key.shift;
  return key.plain;
}

// Parameters of a sequence: numbers split by ';', an empty one counted as 1. False
// for anything else (private markers, sub-parameters, intermediates).
bool ParseParameters(std::string_view text, std::vector<int>& numbers) {
  numbers.clear();
  if (text.empty()) return true;
  int value = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value < 0 ? c - '0' : (value < 10000 ? value * 10 + (c - '0') : value);
    } else if (c == ';') {
      numbers.push_back(value < 0 ? 1 : value);
      value = -1;
    } else {
      return false;
    }
  }
  numbers.push_back(value < 0 ? 1 : value);
  return numbers.size() <= 8;
}

const ModifiedKey* FinalKeyFor(char final) {
  for (const FinalKey& k : kFinalKeys)
    if (k.final == final) return k.key;
  return nullptr;
}

// A complete CSI sequence: a key word, a cursor report, or nothing.
void InterpretCsi(KeyDecoder& d, std::string_view parameters, char final,
                  std::vector<uint16_t>& keys) {
  std::vector<int> p;
  if (!ParseParameters(parameters, p)) return;
  if (final == 'R' && d.expectCursorReport && p.size() == 2) {
    d.cursorReport = CursorReport{p[0], p[1]};
    d.expectCursorReport = false;
    return;
  }
  uint16_t key = 0;
  if (final == '~') {
    if (p.empty() || p.size() > 2) return;
    for (const TildeKey& k : kTildeKeys)
      if (k.number == p[0]) key = WithModifier(*k.key, p.size() == 2 ? p[1] : 1);
  } else if (final == 'Z') {
    if (p.empty()) key = 0x0F00;  // Shift+Tab
  } else if (const ModifiedKey* k = FinalKeyFor(final)) {
    if (p.empty())
      key = k->plain;
    else if (p.size() == 2 && p[0] == 1)
      key = WithModifier(*k, p[1]);
  }
  if (key) keys.push_back(key);
}

// A complete SS3 sequence; xterm may put the modifier before the final (SS3 5 P).
void InterpretSs3(std::string_view parameters, char final, std::vector<uint16_t>& keys) {
  std::vector<int> p;
  if (!ParseParameters(parameters, p) || p.size() > 2) return;
  int modifier = p.empty() ? 1 : p.back();
  uint16_t key = 0;
  if (final == 'M') {
    if (p.empty()) key = 0x1C0D;  // Enter on the keypad
  } else if (const ModifiedKey* k = FinalKeyFor(final)) {
    key = WithModifier(*k, modifier);
  }
  if (key) keys.push_back(key);
}

bool IsParameterOrIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// ESC [ or ESC O and what follows. Returns bytes consumed, 0 when more are needed.
size_t DecodeSequence(KeyDecoder& d, bool final_input, std::vector<uint16_t>& keys) {
  const std::string& s = d.pending;
  bool csi = s[1] == '[';
  size_t i = 2;
  while (i < s.size() && IsParameterOrIntermediate(static_cast<uint8_t>(s[i]))) ++i;
  if (i == s.size()) {
    if (final_input) return s.size();  // cut off: dropped
    if (s.size() > kLongestSequence) {
      d.skippingLongSequence = true;
      return s.size();
    }
    return 0;
  }
  auto b = static_cast<uint8_t>(s[i]);
  if (!IsFinal(b)) return i;  // broken off: dropped up to the byte that broke it
  std::string_view parameters(s.data() + 2, i - 2);
  if (csi && i == 2 && b == '[') {  // the linux console's F1-F5: ESC [ [ A..E
    if (s.size() < 4) return final_input ? 3 : 0;
    auto c = static_cast<uint8_t>(s[3]);
    if (c >= 'A' && c <= 'E') keys.push_back(kF[c - 'A'].plain);
    return (c >= 0x20 && c <= 0x7E) ? 4 : 3;
  }
  if (csi)
    InterpretCsi(d, parameters, static_cast<char>(b), keys);
  else
    InterpretSs3(parameters, static_cast<char>(b), keys);
  return i + 1;
}

// A byte above 127 at the front: a UTF-8 character, or a code page 437 byte.
size_t DecodeHighByte(const std::string& s, bool final_input, std::vector<uint16_t>& keys) {
  const protocol::Utf8Sequence sequence = protocol::DecodeUtf8(s);
  if (sequence.status == protocol::Utf8Sequence::kIncomplete && !final_input) return 0;
  if (sequence.status != protocol::Utf8Sequence::kValid) {
    keys.push_back(Word(0, static_cast<uint8_t>(s[0])));
    return 1;
  }
  std::optional<uint8_t> cp437 = UnicodeToCp437(sequence.code);
  if (cp437 && *cp437 >= 0x80) keys.push_back(Word(0, *cp437));
  return sequence.length;
}

// Decodes from the front of pending. Returns bytes consumed; 0 when the front is
// unfinished and more may come (never when final_input).
size_t DecodeFront(KeyDecoder& d, bool final_input, std::vector<uint16_t>& keys) {
  const std::string& s = d.pending;
  auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 >= 0x80) return DecodeHighByte(s, final_input, keys);
  if (b0 != 0x1B) {
    keys.push_back(PlainByteKey(b0));
    return 1;
  }
  if (s.size() == 1) {
    if (!final_input) return 0;
    keys.push_back(kEscKey);
    return 1;
  }
  auto b1 = static_cast<uint8_t>(s[1]);
  if (b1 == '[' || b1 == 'O') return DecodeSequence(d, final_input, keys);
  if (b1 >= 0x20 && b1 <= 0x7E) {
    keys.push_back(AltKey(b1));
    return 2;
  }
  keys.push_back(kEscKey);  // the next byte is decoded on its own
  return 1;
}

void Drain(KeyDecoder& d, bool final_input, std::vector<uint16_t>& keys) {
  while (!d.pending.empty()) {
    size_t used = DecodeFront(d, final_input, keys);
    if (used == 0) return;
    d.pending.erase(0, used);
  }
}

}  // namespace

void DecodeKeyBytes(KeyDecoder& d, std::string_view bytes, uint64_t now_us,
                    std::vector<uint16_t>& keys) {
  ExpireKeyInput(d, now_us, keys);
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (d.skippingLongSequence) {
      if (IsParameterOrIntermediate(b)) continue;
      d.skippingLongSequence = false;
      if (IsFinal(b)) continue;
    }
    d.pending += c;
    Drain(d, false, keys);
  }
  // Whatever still waits ends with the last byte of this call.
  if (!d.pending.empty() || d.skippingLongSequence) d.pendingSinceUs = now_us;
}

void ExpireKeyInput(KeyDecoder& d, uint64_t now_us, std::vector<uint16_t>& keys) {
  std::optional<uint64_t> deadline = KeyInputDeadline(d);
  if (!deadline || now_us < *deadline) return;
  d.skippingLongSequence = false;
  Drain(d, true, keys);
}

std::optional<uint64_t> KeyInputDeadline(const KeyDecoder& d) {
  if (d.pending.empty() && !d.skippingLongSequence) return std::nullopt;
  return d.pendingSinceUs + kEscapeTimeoutMicros;
}

void ResetKeyDecoder(KeyDecoder& d) {
  d.pending.clear();
  d.skippingLongSequence = false;
}

}  // namespace host
