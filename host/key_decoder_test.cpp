// The key decoder as one table: bytes with their times of arrival, then the key
// words that come out.
#include "host/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/testing/fake_host.h"

namespace host {
namespace {

// Runs byte strings with made-up arrival times through KeyDecoder and compares the key words
// appended. Times are plain arguments, so the 50 ms timeout is tested exactly and without
// sleeping. The table cases give each row a fresh decoder, feed its arrivals in order and then
// poll once through ExpireKeyInput. The other tests look at the state between calls: the deadline,
// the cursor report flag and how much input waits over a long random stream.
constexpr uint64_t kMs = 1000;

struct Arrival {
  // Holds its length, so a NUL can be part of the input; a bare literal would end at the NUL,
  // which is why that row passes a length of 5.
  std::string bytes;
  // Microseconds, not decreasing within a case, since the decoder expects a monotonic clock.
  uint64_t at_us = 0;
};

// Rows are filled by position, so the order of these fields must match the braces in Cases() and
// Typed().
struct KeyCase {
  const char* name;
  std::vector<Arrival> arrivals;
  uint64_t expire_at_us;  // a poll with nothing new at this time, after the arrivals
  // Everything the arrivals and the final poll produce together, in order; an empty list demands
  // that no key comes out.
  std::vector<uint16_t> keys;
};

// Bytes at time 0, looked at again 100 ms later.
KeyCase Typed(const char* name, std::string bytes, std::vector<uint16_t> keys) {
  // 100 ms is past the 50 ms timeout, so anything still waiting is resolved as final input. The
  // lone ESC row gets its 011B only from this poll, and a cut-off CSI is dropped by it.
  return {name, {{std::move(bytes), 0}}, 100 * kMs, std::move(keys)};
}

// A std::string of its own, so that + can join it to what follows. Written inside one literal,
// "\x1ba" would be read as a single hex escape, because a is a hex digit.
const std::string kEsc = "\x1b";
const std::string kCsi = "\x1b[";
const std::string kSs3 = "\x1bO";

std::vector<KeyCase> Cases() {
  // Some rows depend on limits in the parser. With 300 digits, pending reaches 65 bytes, is
  // dropped, and the remaining digits and the ~ are skipped, so only q yields a key. The huge
  // number stops growing at 99999 and names no key because a cursor key needs 1 as its first
  // parameter; CSI 2;5A fails for the same reason. CSI 25;10R gives nothing here because the
  // report flag is not set.
  return {
      // The key table of the terminal.
      Typed("Esc", kEsc, {0x011B}),
      Typed("Up", kCsi + "A", {0x4800}),
      Typed("Down", kCsi + "B", {0x5000}),
      Typed("Left", kCsi + "D", {0x4B00}),
      Typed("Right", kCsi + "C", {0x4D00}),
      Typed("SS3 arrows", kSs3 + "A" + kSs3 + "B" + kSs3 + "D" + kSs3 + "C",
            {0x4800, 0x5000, 0x4B00, 0x4D00}),
      Typed("Ctrl+Left", kCsi + "1;5D", {0x7300}),
      Typed("Ctrl+Right", kCsi + "1;5C", {0x7400}),
      Typed("Home", kCsi + "H" + kSs3 + "H" + kCsi + "1~", {0x4700, 0x4700, 0x4700}),
      Typed("End", kCsi + "F" + kSs3 + "F" + kCsi + "4~", {0x4F00, 0x4F00, 0x4F00}),
      Typed("Ctrl+Home", kCsi + "1;5H", {0x7700}),
      Typed("Ctrl+End", kCsi + "1;5F", {0x7500}),
      Typed("Ins", kCsi + "2~", {0x5200}),
      Typed("Del", kCsi + "3~", {0x5300}),
      Typed("PgUp", kCsi + "5~", {0x4900}),
      Typed("PgDn", kCsi + "6~", {0x5100}),
      Typed("Ctrl+PgDn", kCsi + "6;5~", {0x7600}),
      Typed("F1-F4", kSs3 + "P" + kSs3 + "Q" + kSs3 + "R" + kSs3 + "S",
            {0x3B00, 0x3C00, 0x3D00, 0x3E00}),
      Typed("linux console F1-F5",
            kCsi + "[A" + kCsi + "[B" + kCsi + "[C" + kCsi + "[D" + kCsi + "[E",
            {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}),
      Typed("F5-F10",
            kCsi + "15~" + kCsi + "17~" + kCsi + "18~" + kCsi + "19~" + kCsi + "20~" + kCsi + "21~",
            {0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400}),
      Typed("F11 F12", kCsi + "23~" + kCsi + "24~", {0x8500, 0x8600}),
      Typed("Enter Tab Backspace", "\r\t\x7f\b", {0x1C0D, 0x0F09, 0x0E08, 0x0E08}),
      // Ctrl forms and more keys.
      Typed("Ctrl+F1-F4", kCsi + "1;5P" + kCsi + "1;5Q" + kCsi + "1;5R" + kCsi + "1;5S",
            {0x5E00, 0x5F00, 0x6000, 0x6100}),
      Typed("Ctrl+F5-F12",
            kCsi + "15;5~" + kCsi + "17;5~" + kCsi + "18;5~" + kCsi + "19;5~" + kCsi + "20;5~" +
                kCsi + "21;5~" + kCsi + "23;5~" + kCsi + "24;5~",
            {0x6200, 0x6300, 0x6400, 0x6500, 0x6600, 0x6700, 0x8900, 0x8A00}),
      Typed("Ctrl+Up Ctrl+Down", kCsi + "1;5A" + kCsi + "1;5B", {0x8D00, 0x9100}),
      Typed("Ctrl+PgUp", kCsi + "5;5~", {0x8400}),
      Typed("Shift and Alt forms", kCsi + "1;2P" + kCsi + "1;3A" + kCsi + "3;3~" + kCsi + "1;2A",
            {0x5400, 0x9800, 0xA300, 0x4800}),
      Typed("Shift+Tab", kCsi + "Z", {0x0F00}),
      Typed("old xterm F1 and SS3 modifier", kCsi + "11~" + kSs3 + "5P", {0x3B00, 0x5E00}),
      Typed("keypad Enter", kSs3 + "M", {0x1C0D}),
      // Printable bytes with their US-layout scan codes.
      Typed("letters digits blank", "aA1 z", {0x1E61, 0x1E41, 0x0231, 0x3920, 0x2C7A}),
      Typed(
          "punctuation", "!~`\\|/?-=_+",
          {0x0221, 0x297E, 0x2960, 0x2B5C, 0x2B7C, 0x352F, 0x353F, 0x0C2D, 0x0D3D, 0x0C5F, 0x0D2B}),
      // Control bytes.
      Typed("Ctrl+letters", "\x01\x03\x06\x0b\x1a", {0x1E01, 0x2E03, 0x2106, 0x250B, 0x2C1A}),
      Typed("LF", "\n", {0x240A}),
      Typed("NUL and 1C-1F", std::string("\0\x1c\x1d\x1e\x1f", 5),
            {0x0300, 0x2B1C, 0x1B1D, 0x071E, 0x0C1F}),
      // Alt with a key: ESC and a printable byte that starts no sequence.
      Typed("Alt+keys", kEsc + "a" + kEsc + "X" + kEsc + "1" + kEsc + "0" + kEsc + "=" + kEsc + " ",
            {0x1E00, 0x2D00, 0x7800, 0x8100, 0x8300, 0x3920}),
      Typed("ESC before a control byte is Esc", kEsc + "\r", {0x011B, 0x1C0D}),
      Typed("ESC ESC is two Escs", kEsc + kEsc, {0x011B, 0x011B}),
      // The lone ESC and its 50 ms.
      {"ESC after 49 ms is nothing yet", {{kEsc, 0}}, 49 * kMs, {}},
      {"ESC after 50 ms is Esc", {{kEsc, 0}}, 50 * kMs, {0x011B}},
      {"ESC, then a key 60 ms later", {{kEsc, 0}, {"x", 60 * kMs}}, 60 * kMs, {0x011B, 0x2D78}},
      {"ESC, then a key 10 ms later is Alt", {{kEsc, 0}, {"x", 10 * kMs}}, 100 * kMs, {0x2D00}},
      {"a sequence in two reads", {{kCsi, 0}, {"A", 10 * kMs}}, 100 * kMs, {0x4800}},
      {"a sequence cut off by the timeout",
       {{kCsi + "1;", 0}, {"5A", 60 * kMs}},
       100 * kMs,
       {0x0635, 0x1E41}},
      {"the timeout counts from the last byte",
       {{kCsi, 0}, {"1", 40 * kMs}, {"~", 80 * kMs}},
       200 * kMs,
       {0x4700}},
      Typed("cut off at the end", kCsi + "1;5", {}),
      Typed("SS3 cut off", kSs3, {}),
      Typed("linux console prefix cut off", kCsi + "[", {}),
      // Malformed and unknown sequences.
      Typed("unknown CSI dropped whole", kCsi + "99~" + "a", {0x1E61}),
      Typed("private CSI dropped", kCsi + "?1;2c" + kCsi + "200~" + "b", {0x3062}),
      Typed("unknown final dropped", kCsi + "1;5Y" + kSs3 + "x" + "c", {0x2E63}),
      Typed("bad modifier dropped", kCsi + "1;99A" + kCsi + "1;0A" + kCsi + "2;5A", {}),
      Typed("cursor report not asked for", kCsi + "25;10R", {}),
      Typed("broken by a control byte", kCsi + "1\x01", {0x1E01}),
      Typed("broken by ESC", kCsi + "1" + kCsi + "B", {0x5000}),
      Typed("linux console, bad letter", kCsi + "[Zq", {0x1071}),
      Typed("a very long sequence is skipped", kCsi + std::string(300, '1') + "~q", {0x1071}),
      Typed("huge numbers", kCsi + "99999999999999999999;5A", {}),
      // Bytes above 127.
      Typed("UTF-8 to code page 437", "\xc3\xa9\xc3\x87\xe2\x95\x94\xc2\xa0",
            {0x0082, 0x0080, 0x00C9, 0x00FF}),
      Typed("UTF-8 without a code page 437 character", "\xe2\x82\xac\xf0\x9f\x98\x80z", {0x2C7A}),
      Typed("control glyphs are not control keys", "\xe2\x99\xa5\xe2\x98\xba", {}),
      Typed("lone bytes pass through", "\x82\xff\xc0\xf5", {0x0082, 0x00FF, 0x00C0, 0x00F5}),
      Typed("broken UTF-8 passes through",
            "\xc3"
            "a",
            {0x00C3, 0x1E61}),
      Typed("overlong and surrogate pass through", "\xc0\x80\xed\xa0\x80",
            {0x00C0, 0x0080, 0x00ED, 0x00A0, 0x0080}),
      Typed("UTF-8 cut off passes through", "\xe2\x95", {0x00E2, 0x0095}),
      {"UTF-8 in two reads", {{"\xe2", 0}, {"\x95\x94", 5 * kMs}}, 100 * kMs, {0x00C9}},
      Typed("ESC before a byte above 127", kEsc + "\xc3\xa9", {0x011B, 0x0082}),
  };
}

TEST(TerminalKeys, DecodesTheTable) {
  for (const KeyCase& c : Cases()) {
    // New for each row, so unfinished input from one case cannot change the next.
    KeyDecoder decoder;
    std::vector<uint16_t> keys;
    // DecodeKeyBytes resolves overdue input before it takes new bytes. ESC at 0 and x at 60 ms
    // therefore give 011B and 2D78, while x at 10 ms joins the ESC as Alt, 2D00.
    for (const Arrival& a : c.arrivals) DecodeKeyBytes(decoder, a.bytes, a.at_us, keys);
    ExpireKeyInput(decoder, c.expire_at_us, keys);
    // EXPECT lets the loop go on after a mismatch, and the name tells which row it was.
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

TEST(TerminalKeys, DeadlineFollowsUnfinishedInput) {
  KeyDecoder decoder;
  std::vector<uint16_t> keys;
  EXPECT_FALSE(KeyInputDeadline(decoder));
  DecodeKeyBytes(decoder, "\x1b", 1000, keys);
  EXPECT_EQ(KeyInputDeadline(decoder), 1000 + kEscapeTimeoutMicros);
  DecodeKeyBytes(decoder, "[", 2000, keys);
  // Each byte that leaves the sequence unfinished moves the deadline: 51000 after ESC, 52000 after
  // the bracket.
  EXPECT_EQ(KeyInputDeadline(decoder), 2000 + kEscapeTimeoutMicros);
  DecodeKeyBytes(decoder, "A", 3000, keys);
  // The final byte empties pending, and that alone removes the deadline; pendingSinceUs keeps its
  // old value.
  EXPECT_FALSE(KeyInputDeadline(decoder));
  EXPECT_EQ(keys, std::vector<uint16_t>{0x4800});
}

TEST(TerminalKeys, CursorReportWhenAskedFor) {
  KeyDecoder decoder;
  decoder.expectCursorReport = true;
  std::vector<uint16_t> keys;
  // Both CSI R sequences arrive in one call, so the flag has to clear in the middle of it.
  // Otherwise the second would be taken as row 1, column 5.
  DecodeKeyBytes(decoder, "a\x1b[25;10Rb\x1b[1;5R", 0, keys);
  // ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(decoder.cursorReport);
  EXPECT_EQ(decoder.cursorReport->row, 25);
  EXPECT_EQ(decoder.cursorReport->column, 10);
  EXPECT_FALSE(decoder.expectCursorReport);
  // Keys around the report are kept; once it came, CSI 1;5 R is Ctrl+F3 again.
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x1E61, 0x3062, 0x6000}));
}

// The fake host's typing stands in for the terminal in the reader's tests: every
// character it types must be the key word the terminal's byte decodes to.
TEST(TerminalKeys, TheFakeHostTypesWhatTheTerminalSends) {
  std::string typed = "\r\t\b\x1b";
  for (char c = ' '; c <= '~'; ++c) typed += c;
  for (char c : typed) {
    KeyDecoder decoder;
    std::vector<uint16_t> keys;
    DecodeKeyBytes(decoder, std::string(1, c), 0, keys);
    // Matters for ESC alone; the other characters are decoded at once and leave nothing to expire.
    ExpireKeyInput(decoder, 100 * kMs, keys);
    EXPECT_EQ(keys, std::vector<uint16_t>{platform::testing::KeyWordFor(c)})
        << "byte " << int{static_cast<uint8_t>(c)};
  }
}

TEST(TerminalKeys, RandomBytesNeverPileUp) {
  // The fixed seed makes a failure repeatable with the same standard library; the distributions
  // may draw differently in another.
  std::mt19937 random(7);
  // One decoder for the whole run, so sequences are split across chunks and state carries over.
  KeyDecoder decoder;
  std::vector<uint16_t> keys;
  uint64_t now_us = 0;
  // Mostly bytes that open, continue or break sequences and UTF-8 characters. The last a is a
  // separate literal so that it does not extend the \x7f escape.
  const std::string alphabet =
      "\x1b[O;0123456789~ABCDPQRSHF\xc3\xa9\xe2\x95\x94\x80\xff\r\x7f"
      "a";
  for (int i = 0; i < 20000; ++i) {
    std::string chunk;
    for (int n = std::uniform_int_distribution<int>(1, 8)(random); n > 0; --n)
      chunk += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
    // Gaps run from 0 to 60 ms, so some pass the 50 ms timeout and others leave the sequence open
    // for the next chunk.
    now_us += std::uniform_int_distribution<uint64_t>(0, 60000)(random);
    DecodeKeyBytes(decoder, chunk, now_us, keys);
    // Holds because the decoder drops a sequence as soon as it grows past 64 bytes and then skips
    // the rest without storing it.
    ASSERT_LE(decoder.pending.size(), 65u);
  }
  // The last byte came no later than now_us and the deadline itself counts as expired, so this
  // poll is late enough whatever the final chunk left.
  ExpireKeyInput(decoder, now_us + kEscapeTimeoutMicros, keys);
  EXPECT_TRUE(decoder.pending.empty());
  // Also shows that skipping a long sequence has ended, which an empty pending alone would not.
  EXPECT_FALSE(KeyInputDeadline(decoder));
}

}  // namespace
}  // namespace host
