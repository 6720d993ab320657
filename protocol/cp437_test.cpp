// Code page 437 against Unicode, and the UTF-8 sequences of the decoder.
#include "protocol/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace protocol {
namespace {

// Pins the conversions between code page 437, Unicode and UTF-8 to known values. The first test
// takes codes to characters and back and encodes a few as UTF-8, the second converts whole byte
// strings, and the third runs a table of byte sequences through DecodeUtf8. The tests share no
// state.
TEST(Cp437, EveryCodeHasOneGlyphAndTheWayBack) {
  EXPECT_EQ(Cp437ToUnicode(0), U' ');
  EXPECT_EQ(Cp437ToUnicode(1), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(31), U'\u25BC');
  EXPECT_EQ(Cp437ToUnicode('A'), U'A');
  EXPECT_EQ(Cp437ToUnicode(127), U'\u2302');
  EXPECT_EQ(Cp437ToUnicode(0x82), U'\u00E9');
  EXPECT_EQ(Cp437ToUnicode(0xFF), U'\u00A0');
  // Starts at 1 because code 0 shows as a blank, which leads back to code 32. The round trip also
  // proves that no two of the other codes share a glyph.
  for (int code = 1; code < 256; ++code) {
    std::optional<uint8_t> back = UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(code)));
    // Stops the test here, since the next line may not dereference an empty optional.
    ASSERT_TRUE(back) << code;
    EXPECT_EQ(*back, code);
  }
  EXPECT_FALSE(UnicodeToCp437(U'\u20AC'));
  std::string utf8;
  // One character for each UTF-8 length, 1 to 4 bytes, so 10 bytes in all.
  for (char32_t c : {U'A', U'\u00E9', U'\u2554', U'\U0001F600'}) AppendUtf8(utf8, c);
  EXPECT_EQ(utf8, "A\xc3\xa9\xe2\x95\x94\xf0\x9f\x98\x80");
}

struct Utf8Case {
  std::string bytes;
  Utf8Sequence::Status status;
  size_t length;
  char32_t code;
};

TEST(Cp437, MapsTheHighHalfOntoUnicode) {
  EXPECT_EQ(Cp437ToUtf8("\x80\x81\x82"), "\xC3\x87\xC3\xBC\xC3\xA9");              // Çüé
  EXPECT_EQ(Cp437ToUtf8("\x9E"), "\xE2\x82\xA7");                                  // ₧
  EXPECT_EQ(Cp437ToUtf8("\xB0\xC5\xDB"), "\xE2\x96\x91\xE2\x94\xBC\xE2\x96\x88");  // ░┼█
  EXPECT_EQ(Cp437ToUtf8("\xE1\xE3"), "\xC3\x9F\xCF\x80");                          // ßπ
  EXPECT_EQ(Cp437ToUtf8("\xF8\xFD\xFF"), "\xC2\xB0\xC2\xB2\xC2\xA0");              // °² nbsp
  EXPECT_EQ(Cp437ToUtf8("abc"), "abc");
}

TEST(Utf8, SequencesAtTheFront) {
  // The last case splits its literal because a hex escape would take the A as a further digit.
  const Utf8Case cases[] = {
      {"A rest", Utf8Sequence::kValid, 1, U'A'},
      {"\xc3\xa9", Utf8Sequence::kValid, 2, U'\u00E9'},
      {"\xe2\x95\x94x", Utf8Sequence::kValid, 3, U'\u2554'},
      {"\xf4\x8f\xbf\xbf", Utf8Sequence::kValid, 4, U'\U0010FFFF'},
      {"", Utf8Sequence::kIncomplete, 0, 0},
      {"\xe2\x95", Utf8Sequence::kIncomplete, 0, 0},
      {"\x80", Utf8Sequence::kMalformed, 0, 0},              // a stray continuation byte
      {"\xc0\xaf", Utf8Sequence::kMalformed, 0, 0},          // overlong
      {"\xe0\x80\xaf", Utf8Sequence::kMalformed, 0, 0},      // overlong
      {"\xed\xa0\x80", Utf8Sequence::kMalformed, 0, 0},      // a surrogate
      {"\xf4\x90\x80\x80", Utf8Sequence::kMalformed, 0, 0},  // above U+10FFFF
      {"\xc3"
       "A",
       Utf8Sequence::kMalformed, 0, 0},  // cut short by a plain byte
  };
  for (const Utf8Case& c : cases) {
    Utf8Sequence got = DecodeUtf8(c.bytes);
    EXPECT_EQ(got.status, c.status) << testing::PrintToString(c.bytes);
    // Length and code are set only for a valid sequence, so the zeros in the other cases are not
    // compared.
    if (c.status != Utf8Sequence::kValid) continue;
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.code, c.code) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace protocol
