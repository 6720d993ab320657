// The key decoder's tables and the small parser that walks them. Unfinished input
// waits in KeyDecoder::pending; each step decodes from its front.
#include "host/key_decoder.h"

#include "platform/key_words.h"
#include "protocol/cp437.h"

namespace host {
namespace {
using protocol::UnicodeToCp437;

constexpr size_t kLongestSequence = 64;

// A byte below 128 other than ESC: the key that sends it.
uint16_t PlainByteKey(uint8_t b) {
  switch (b) {
    case 0x08:
    case 0x7F:  // DEL, what most terminals send for Backspace
      return platform::kBackspaceKey;
    case 0x09:
      return platform::kTabKey;
    case 0x0D:
      return platform::kEnterKey;
    default:
      break;
  }
  if (b < 0x20) return platform::UsCtrlKeyWord(b);
  return platform::UsKeyWord(static_cast<char>(b));
}

using platform::KeyForms;
using platform::kFunctionKeys;

// Keys named by a final byte (CSI A, SS3 P, ...).
struct FinalKey {
  char final;
  const KeyForms* key;
};
constexpr FinalKey kFinalKeys[] = {
    {'A', &platform::kUpKey},   {'B', &platform::kDownKey}, {'C', &platform::kRightKey},
    {'D', &platform::kLeftKey}, {'H', &platform::kHomeKey}, {'F', &platform::kEndKey},
    {'P', &kFunctionKeys[0]},   {'Q', &kFunctionKeys[1]},   {'R', &kFunctionKeys[2]},
    {'S', &kFunctionKeys[3]},
};

// Keys named by the number of CSI n ~.
struct TildeKey {
  int number;
  const KeyForms* key;
};
constexpr TildeKey kTildeKeys[] = {
    {1, &platform::kHomeKey}, {2, &platform::kInsertKey}, {3, &platform::kDeleteKey},
    {4, &platform::kEndKey},  {5, &platform::kPageUpKey}, {6, &platform::kPageDownKey},
    {7, &platform::kHomeKey}, {8, &platform::kEndKey},    {11, &kFunctionKeys[0]},
    {12, &kFunctionKeys[1]},  {13, &kFunctionKeys[2]},    {14, &kFunctionKeys[3]},
    {15, &kFunctionKeys[4]},  {17, &kFunctionKeys[5]},    {18, &kFunctionKeys[6]},
    {19, &kFunctionKeys[7]},  {20, &kFunctionKeys[8]},    {21, &kFunctionKeys[9]},
    {23, &kFunctionKeys[10]}, {24, &kFunctionKeys[11]},
};

// xterm's modifier parameter is 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8); Ctrl wins over
// Alt, Alt over Shift. 0 when the parameter is out of range or the form is missing.
uint16_t WithModifier(const KeyForms& key, int modifier) {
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

const KeyForms* FinalKeyFor(char final) {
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
    if (p.empty()) key = platform::kShiftTabKey;
  } else if (const KeyForms* k = FinalKeyFor(final)) {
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
    if (p.empty()) key = platform::kEnterKey;  // Enter on the keypad
  } else if (const KeyForms* k = FinalKeyFor(final)) {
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
    if (c >= 'A' && c <= 'E') keys.push_back(kFunctionKeys[c - 'A'].plain);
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
    keys.push_back(platform::KeyWord(0, static_cast<uint8_t>(s[0])));
    return 1;
  }
  std::optional<uint8_t> cp437 = UnicodeToCp437(sequence.code);
  if (cp437 && *cp437 >= 0x80) keys.push_back(platform::KeyWord(0, *cp437));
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
    keys.push_back(platform::kEscKey);
    return 1;
  }
  auto b1 = static_cast<uint8_t>(s[1]);
  if (b1 == '[' || b1 == 'O') return DecodeSequence(d, final_input, keys);
  if (b1 >= 0x20 && b1 <= 0x7E) {
    keys.push_back(platform::UsAltKeyWord(static_cast<char>(b1)));
    return 2;
  }
  keys.push_back(platform::kEscKey);  // the next byte is decoded on its own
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
