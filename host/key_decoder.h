// The key decoder: bytes from a terminal in raw mode become BIOS key words (scan code
// in the high byte, character code in the low byte). Pure: the time of arrival is
// passed in, in microseconds of any monotonic clock, so nothing here sleeps.
//
// What comes in and what goes out:
// - printable ASCII: the US-layout key, e.g. 'a' 1E61, 'A' 1E41, ' ' 3920;
// - control bytes: Ctrl+letter (Ctrl+C 2E03), CR 1C0D, HT 0F09, BS and DEL 0E08,
//   LF 240A, NUL 0300, 1C-1F as Ctrl+\ ] ^ _;
// - CSI and SS3 sequences for the cursor and editing keys and F1-F12, with their
//   Shift, Ctrl and Alt forms where the PC has one (xterm's modifier parameter);
//   the linux console's ESC [ [ A-E for F1-F5;
// - ESC alone becomes Esc (011B) once 50 ms pass with nothing after it;
// - ESC followed by a printable byte that starts no sequence is that key with Alt:
//   the PC's Alt word (Alt+A 1E00, Alt+1 7800, Alt+Space 3920); ESC followed by a
//   control byte, DEL or a byte above 127 is Esc, and the byte is decoded anew;
// - UTF-8 gives the code page 437 character (scan code 0) for characters of codes
//   128-255 and drops every other character (the glyphs of the control codes are
//   dropped too, so a pasted symbol never acts as a control key); a byte above 127
//   that is not part of valid UTF-8 passes through as that code page 437 byte.
// Malformed input: a complete CSI or SS3 sequence that names no key is dropped
// whole; a sequence broken by a byte that cannot continue it is dropped up to that
// byte, which is decoded anew; a sequence (or UTF-8 character) still unfinished
// 50 ms after its last byte is dropped (a cut-off UTF-8 character's bytes pass
// through as code page 437 bytes instead). A CSI longer than 64 bytes is skipped
// to its final byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr uint64_t kEscapeTimeoutMicros = 50000;

struct CursorReport {
  int row = 0;
  int column = 0;
};

struct KeyDecoder {
  // While set, a CSI row;column R is taken as the terminal's cursor position report
  // (into cursorReport, which clears the flag) instead of as a key.
  bool expectCursorReport = false;
  std::optional<CursorReport> cursorReport;

  // Bytes of an unfinished sequence and when the last of them arrived.
  std::string pending;
  uint64_t pendingSinceUs = 0;
  bool skippingLongSequence = false;
};

// Decodes bytes that arrived at now_us, appending key words to keys. Input left
// unfinished by an earlier call that has waited 50 ms or more is resolved first.
void DecodeKeyBytes(KeyDecoder& decoder, std::string_view bytes, uint64_t now_us,
                    std::vector<uint16_t>& keys);

// Resolves unfinished input once 50 ms have passed since its last byte (a lone ESC
// becomes Esc); nothing happens before.
void ExpireKeyInput(KeyDecoder& decoder, uint64_t now_us, std::vector<uint16_t>& keys);

// When unfinished input will be resolved by ExpireKeyInput; none when nothing waits.
std::optional<uint64_t> KeyInputDeadline(const KeyDecoder& decoder);

// Forgets unfinished input.
void ResetKeyDecoder(KeyDecoder& decoder);

}  // namespace host
