// The speech link against the in-process fake driver. Memory is compared as a whole
// before and after an operation, so a write one byte outside a buffer shows up as
// an unexpected changed address, whatever canary value the bytes held.
#include "speech/speech_driver.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "platform/testing/fake_host.h"
#include "protocol/driver_block.h"
#include "speech/testing/fake_driver.h"

namespace speech {
namespace {

using platform::FarPtr;
using platform::LinearAddress;
using testing::FakeDriver;
using testing::FakeDriverLayout;

using protocol::kTextBuffer2;
using protocol::kVoiceWordsAt;

// A byte still holding this value counts as not written, so the texts the tests send to the
// driver's buffers must not contain it.
constexpr uint8_t kCanary = 0xCC;

// Voice word i (0 and 1 leading, 2 volume, 3 pitch, 4 speed) in the data area.
constexpr uint32_t VoiceWord(int i) { return kVoiceWordsAt + 2u * static_cast<uint32_t>(i); }

// Reads the whole emulated address space. Whatever a test writes itself after taking this counts
// as a change too, so its texts are put in place beforehand.
std::vector<uint8_t> Snapshot() {
  std::vector<uint8_t> memory(platform::kAddressSpaceSize);
  for (uint32_t a = 0; a < memory.size(); ++a) memory[a] = platform::ReadByte(LinearAddress{a});
  return memory;
}

// Finds bytes whose value differs, not bytes that were written: storing 0 over 0 goes unseen.
// Tests that need to see each write fill the area with the canary first.
std::set<uint32_t> ChangedSince(const std::vector<uint8_t>& before) {
  std::set<uint32_t> changed;
  for (uint32_t a = 0; a < before.size(); ++a)
    if (platform::ReadByte(LinearAddress{a}) != before[a]) changed.insert(a);
  return changed;
}

// Every address in [first, first + count).
std::set<uint32_t> Range(uint32_t first, uint32_t count) {
  std::set<uint32_t> r;
  for (uint32_t i = 0; i < count; ++i) r.insert(first + i);
  return r;
}

// A NUL-terminated text placed in the reader's memory, away from the driver.
constexpr FarPtr kTextA{0x3000, 0x0010};
// Far enough from the first text for both to hold 300 characters: that one starts at linear
// 0x30010 and with its NUL ends at 0x3013C, below this one at 0x31000.
constexpr FarPtr kTextB{0x3100, 0x0000};

// Writes the text uncut and ends it with a NUL, so a text longer than a driver buffer really lies
// in memory and the cut is left to the code under test.
void PutText(FarPtr at, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i)
    platform::WriteByte(platform::Offset(at, static_cast<uint16_t>(i)),
                        static_cast<uint8_t>(text[i]));
  platform::WriteByte(platform::Offset(at, static_cast<uint16_t>(text.size())), 0);
}

// Running through the alphabet makes a lost or shifted character visible. A shorter result is also
// the beginning of a longer one, which the cut from 300 to 255 characters relies on.
std::string Repeat(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Installs the fake driver but does not bind, so a test can look at memory before binding, change
// the driver's answers, or stay unbound.
class SpeechLinkTest : public ::testing::Test {
 protected:
  explicit SpeechLinkTest(FakeDriverLayout layout = {}) : driver(layout) { driver.Install(); }

  uint32_t Data(uint32_t at) const { return driver.DataArea().value + at; }
  uint8_t DataByte(uint32_t at) const { return platform::ReadByte(LinearAddress{Data(at)}); }
  uint16_t DataWord(uint32_t at) const { return platform::ReadWord(LinearAddress{Data(at)}); }

  // Bound, with the whole data area and 16 bytes either side set to the canary and
  // the recorded calls forgotten.
  void BindAndFill() {
    // Binding must come before the fill, because it stores the default voice words in the area.
    // When the link is already bound this succeeds without a call, so a test may use the helper
    // again to renew the canary.
    ASSERT_EQ(BindSpeechDriver(), 1);
    platform::FillBytes(LinearAddress{Data(0) - 16}, kCanary, protocol::kDataAreaSize + 32);
    // The first binding makes a voice call of its own, which would otherwise be counted among the
    // calls of the test.
    driver.calls.clear();
  }

  // Declared before the driver so that the host is constructed first and destroyed last.
  platform::testing::FakeHost host;
  FakeDriver driver;
};

// Puts the information block and the entry point in different segments. With both in one segment,
// a data area wrongly taken from the block's segment would go unnoticed.
class SplitSegmentsTest : public SpeechLinkTest {
 protected:
  SplitSegmentsTest()
      : SpeechLinkTest(FakeDriverLayout{.infoSegment = 0xE000, .entry = {0xD000, 0x0000}}) {}
};

// The data segment comes from the entry point, while the data offset is the information block's
// offset plus the block's size. The voice words lie 0x200 into the area, at linear 0xD0320.
TEST_F(SplitSegmentsTest, DataAreaLiesInTheEntrySegmentAndBindingStoresTheDefaults) {
  auto before = Snapshot();
  ASSERT_EQ(BindSpeechDriver(), 1);
  EXPECT_EQ(speechDriverLink.entrySegment, 0xD000);
  EXPECT_EQ(speechDriverLink.entryOffset, 0x0000);
  EXPECT_EQ(speechDriverLink.dataSegment, 0xD000);
  EXPECT_EQ(speechDriverLink.dataOffset, 0x0120);
  // Only the five voice words changed, at D000:0320, not at E000:0320.
  EXPECT_EQ(ChangedSince(before), (std::set<uint32_t>{0xD0324, 0xD0326, 0xD0328}));
  // The change set holds three addresses because only the low bytes of volume, pitch and speed
  // became 5; the zeros stored elsewhere changed nothing. Reading the words back covers all five.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(platform::ReadWord(LinearAddress{0xD0320u + 2 * i}), i < 2 ? 0 : 5);
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(driver.calls[0].code, 2);
  EXPECT_EQ(driver.calls[0].words[2], 5);
  EXPECT_EQ(driver.calls[0].words[4], 5);
}

TEST_F(SpeechLinkTest, BindingTwiceNeitherWritesNorCalls) {
  ASSERT_EQ(BindSpeechDriver(), 1);
  // A volume other than the default: a second binding that stored the defaults again would turn
  // the 9 back into 5 and show up in the comparison.
  platform::WriteWord(LinearAddress{Data(VoiceWord(2))}, 9);
  auto before = Snapshot();
  EXPECT_EQ(BindSpeechDriver(), 1);
  EXPECT_TRUE(ChangedSince(before).empty());
  EXPECT_EQ(driver.presenceCalls, 1);
  EXPECT_EQ(driver.calls.size(), 1u);
}

// One way for binding to fail, with the number of presence calls it may make before giving up.
struct NoDriverCase {
  const char* name;
  bool zeroVector;
  uint16_t presenceAnswer;
  uint16_t entrySegment;
  int presenceCalls;
};

class NoDriverTest : public ::testing::TestWithParam<NoDriverCase> {};

// A failed binding must leave the link at zero, since the other operations look at the entry
// segment to decide whether to act.
TEST_P(NoDriverTest, BindingFailsAndLaterOperationsDoNothing) {
  const NoDriverCase& c = GetParam();
  platform::testing::FakeHost host;
  FakeDriverLayout layout;
  layout.presenceAnswer = c.presenceAnswer;
  layout.entry.segment = c.entrySegment;
  // A zero-segment vector that still leads to a routine: issuing INT 2Fh would show.
  if (c.zeroVector) layout.multiplex = FarPtr{0x0000, 0x0100};
  FakeDriver driver(layout);
  driver.Install();
  // Taken after the driver is installed, so that its own set-up does not count as a change.
  auto before = Snapshot();

  EXPECT_EQ(BindSpeechDriver(), 0);
  EXPECT_EQ(driver.presenceCalls, c.presenceCalls);
  EXPECT_EQ(speechDriverLink.entrySegment, 0);
  EXPECT_EQ(speechDriverLink.dataSegment, 0);
  SpeakText("hello");
  SetVoice(0, 0, 9, 9, 9);
  EXPECT_EQ(MultiplexCallFBFF(), 0xFFFF);
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_TRUE(ChangedSince(before).empty());
}

// A zero vector segment stops the binding before INT 2Fh is issued, hence no presence call. An AX
// that is not 0 means no driver answered. An entry point in segment zero is refused because zero
// there is the mark of an unbound link.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoDriverTest,
    ::testing::Values(NoDriverCase{"ZeroVector", true, 0x0000, 0xD000, 0},
                      NoDriverCase{"AxLeftAtFBFB", false, protocol::kPresenceCall, 0xD000, 1},
                      NoDriverCase{"AxOtherNonZero", false, 0x0001, 0xD000, 1},
                      NoDriverCase{"EntryInSegmentZero", false, 0x0000, 0x0000, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure is not remembered, so the second attempt goes through the presence call again, which
// makes two in all.
TEST_F(SpeechLinkTest, BindingMayBeTriedAgainAfterAFailure) {
  driver.layout.presenceAnswer = protocol::kPresenceCall;
  EXPECT_EQ(BindSpeechDriver(), 0);
  driver.layout.presenceAnswer = 0;
  EXPECT_EQ(BindSpeechDriver(), 1);
  EXPECT_EQ(driver.presenceCalls, 2);
}

struct TextCase {
  const char* name;
  std::string text;
  std::string arrives;
};

class SpeakTextTest : public SpeechLinkTest, public ::testing::WithParamInterface<TextCase> {};

// The text passes through two copies, first into SpeakText's own buffer with a NUL and from there
// into the driver's first buffer. Either the 255 character limit or the first NUL ends it.
TEST_P(SpeakTextTest, ArrivesInTheFirstBufferAndNothingElseIsTouched) {
  const TextCase& c = GetParam();
  BindAndFill();
  auto before = Snapshot();
  SpeakText(c.text);
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(driver.calls[0].code, 7);
  EXPECT_EQ(driver.calls[0].text1, c.arrives);
  EXPECT_EQ(DataByte(0), c.arrives.size());
  // Changed: the length byte, the characters, and SpeakText's own buffer.
  std::set<uint32_t> expected = Range(Data(0), uint32_t(1 + c.arrives.size()));
  // SpeakText's own buffer needs 256 bytes at most, 255 characters and the NUL, and changes there
  // are allowed.
  std::set<uint32_t> scratch = Range(platform::ToLinear(kSpeakTextBuffer).value, 256);
  for (uint32_t a : ChangedSince(before))
    if (!scratch.count(a)) {
      EXPECT_TRUE(expected.count(a)) << std::hex << "changed " << a;
    }
  // The other direction: each character's place must have lost the canary. The length byte is left
  // out because it was compared with the expected count above.
  for (uint32_t a : expected)
    if (a != Data(0) && DataByte(a - Data(0)) == kCanary) ADD_FAILURE() << "not written " << a;
}

// The texts with a NUL inside are built with an explicit length, as the literal alone would end at
// the NUL. They arrive cut at that point: the one of seven characters gives three, and the one
// that begins with a NUL gives a length of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeakTextTest,
    ::testing::Values(TextCase{"Empty", "", ""},
                      TextCase{"FirstCharacterNul", std::string("\0abc", 4), ""},
                      TextCase{"Short", "Bye Bye", "Bye Bye"},
                      TextCase{"Exactly255", Repeat(255), Repeat(255)},
                      TextCase{"Cut300To255", Repeat(300), Repeat(255)},
                      TextCase{"FourthCharacterNul", std::string("abc\0def", 7), "abc"},
                      TextCase{"AboveAscii", "\x80\xE9\xFF", "\x80\xE9\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three characters replace only the first three of the ten, so the buffer then reads abc3456789.
// No NUL is stored, which is why byte 11 still holds the canary; the length byte alone tells the
// driver where the text ends.
TEST_F(SpeechLinkTest, AShorterTextLeavesTheLongerOnesBytesBehind) {
  BindAndFill();
  SpeakText("0123456789");
  SpeakText("abc");
  EXPECT_EQ(DataByte(0), 3);
  std::string held;
  for (int i = 1; i <= 10; ++i) held += static_cast<char>(DataByte(i));
  EXPECT_EQ(held, "abc3456789");
  EXPECT_EQ(DataByte(11), kCanary);
  EXPECT_EQ(driver.calls.back().text1, "abc");
}

TEST_F(SpeechLinkTest, SpeakStringReadsAFarText) {
  BindAndFill();
  PutText(kTextA, "far away");
  SpeakString(kTextA);
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(driver.calls[0].code, 7);
  EXPECT_EQ(driver.calls[0].text1, "far away");
}

// Each buffer is a length byte and 255 characters, 256 bytes, so two full ones take exactly the
// 0x200 bytes before the voice words. A cut one character too late would reach the length byte of
// the second buffer or the first voice word.
TEST_F(SpeechLinkTest, AFarTextOf300CharactersStopsAt255BeforeTheSecondBuffer) {
  BindAndFill();
  PutText(kTextA, Repeat(300));
  PutText(kTextB, Repeat(300));
  auto before = Snapshot();
  DriverCall3(kTextA, kTextB);
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(driver.calls[0].text1, Repeat(255));
  EXPECT_EQ(driver.calls[0].text2, Repeat(255));
  EXPECT_EQ(ChangedSince(before), Range(Data(0), kVoiceWordsAt));
}

// Values are stored as they come, with no limit applied, so 12345 and 0xFFFF reach the driver
// unchanged. Any range check is up to the caller.
TEST_F(SpeechLinkTest, SetVoiceStoresTheWordsUncheckedAndCallsCode2) {
  BindAndFill();
  auto before = Snapshot();
  SetVoice(0, 0, 9, 0, 5);
  EXPECT_EQ(ChangedSince(before), Range(Data(kVoiceWordsAt), 2 * protocol::kVoiceWordCount));
  for (auto [at, want] : {std::pair{VoiceWord(0), 0},
                          {VoiceWord(1), 0},
                          {VoiceWord(2), 9},
                          {VoiceWord(3), 0},
                          {VoiceWord(4), 5}})
    EXPECT_EQ(DataWord(at), want) << at;
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(driver.calls[0].code, 2);

  SetVoice(7, 1, 12345, 10, 0xFFFF);
  EXPECT_EQ(DataWord(VoiceWord(0)), 7);
  EXPECT_EQ(DataWord(VoiceWord(2)), 12345);
  EXPECT_EQ(DataWord(VoiceWord(4)), 0xFFFF);
}

TEST_F(SpeechLinkTest, Codes8And9FillTheSecondBufferAndFourWordsLeaving200h) {
  for (uint8_t code : {8, 9}) {
    BindAndFill();
    // Gives the first leading word a recognisable value. Codes 8 and 9 store their four words from
    // the second voice word on, so this one must survive the call.
    SetVoice(0x7777, 0, 0, 0, 0);
    driver.calls.clear();
    PutText(kTextA, "second");
    auto before = Snapshot();
    if (code == 8)
      DriverCall8(kTextA, 1, 2, 3, 4);
    else
      DriverCall9(kTextA, 1, 2, 3, 4);
    // The length byte and the six characters of the text, and below it the eight bytes of the four
    // words.
    std::set<uint32_t> expected = Range(Data(kTextBuffer2), 7);
    for (uint32_t a : Range(Data(VoiceWord(1)), 8)) expected.insert(a);
    std::set<uint32_t> changed = ChangedSince(before);
    // The changes need only lie within the expected set. The high bytes of the four words were 0
    // before and are stored as 0 again, so they do not appear as changed.
    for (uint32_t a : changed) EXPECT_TRUE(expected.count(a)) << std::hex << "changed " << a;
    EXPECT_EQ(DataWord(VoiceWord(0)), 0x7777);
    ASSERT_EQ(driver.calls.size(), 1u);
    EXPECT_EQ(driver.calls[0].code, code);
    EXPECT_EQ(driver.calls[0].text2, "second");
    EXPECT_EQ(driver.calls[0].words[1], 1);
    EXPECT_EQ(driver.calls[0].words[4], 4);
  }
}

// The fake driver records the texts at the time of each call, so the first record still says one
// after code 5 has reused the first buffer. The word of code 4 has its own place behind the voice
// words, recorded at index 6.
TEST_F(SpeechLinkTest, Code3FillsBothBuffersCode4And5TheirOwnPlaces) {
  BindAndFill();
  PutText(kTextA, "one");
  PutText(kTextB, "two");
  DriverCall3(kTextA, kTextB);
  DriverCall4(0xABCD);
  PutText(kTextA, "five");
  DriverCall5(kTextA);
  ASSERT_EQ(driver.calls.size(), 3u);
  EXPECT_EQ(driver.calls[0].code, 3);
  EXPECT_EQ(driver.calls[0].text1, "one");
  EXPECT_EQ(driver.calls[0].text2, "two");
  EXPECT_EQ(driver.calls[1].code, 4);
  EXPECT_EQ(driver.calls[1].words[6], 0xABCD);
  EXPECT_EQ(driver.calls[2].code, 5);
  EXPECT_EQ(driver.calls[2].text1, "five");
  EXPECT_EQ(DataByte(kTextBuffer2 + 4), kCanary);  // past "two" in the second buffer
}

// The output text with guard bytes either side of it.
struct GuardedOutput {
  // The guard bytes lie directly around the output text, so a copy that ran past either end would
  // change them.
  std::array<uint8_t, 16> before;
  DriverText text;
  std::array<uint8_t, 16> after;
};

// The count comes from the length byte, so the NUL at index 10 is copied like any other character
// and does not end the text. The full 255 characters and the closing NUL use the output's 256
// bytes to the last.
TEST_F(SpeechLinkTest, Codes0And6CopyAFull255CharacterSecondBufferOut) {
  for (uint8_t code : {0, 6}) {
    BindAndFill();
    // The driver answers with 255 characters, a NUL among them, in buffer 2.
    driver.onCall = [this](const testing::DriverCall&) -> uint16_t {
      platform::WriteByte(LinearAddress{Data(kTextBuffer2)}, 255);
      for (uint32_t i = 0; i < 255; ++i)
        platform::WriteByte(LinearAddress{Data(0x101 + i)}, i == 10 ? 0 : uint8_t(0x80 + i % 100));
      return 0x1234;
    };
    PutText(kTextA, "input");
    GuardedOutput out;
    out.before.fill(kCanary);
    // A filler other than 0, so that the NUL at index 255 is known to come from the copy.
    out.text.fill(0x55);
    out.after.fill(kCanary);
    uint16_t ax = code == 0 ? DriverCall0(kTextA, out.text, 0x0042) : DriverCall6(kTextA, out.text);
    EXPECT_EQ(ax, 0x1234);
    ASSERT_EQ(driver.calls.size(), 1u);
    EXPECT_EQ(driver.calls[0].code, code);
    EXPECT_EQ(driver.calls[0].text1, "input");
    if (code == 0) {
      EXPECT_EQ(driver.calls[0].words[5], 0x0042);
    }
    for (uint32_t i = 0; i < 255; ++i)
      EXPECT_EQ(out.text[i], i == 10 ? 0 : uint8_t(0x80 + i % 100)) << i;
    EXPECT_EQ(out.text[255], 0);
    for (uint8_t b : out.before) EXPECT_EQ(b, kCanary);
    for (uint8_t b : out.after) EXPECT_EQ(b, kCanary);
    driver.onCall = nullptr;
  }
}

// Only the two counted characters and a NUL are written, at indexes 0 to 2. The filler at index 3
// shows that the rest of the output keeps what it held, so a caller must read no further than the
// NUL.
TEST_F(SpeechLinkTest, ACopyOutGoesByTheLengthByte) {
  BindAndFill();
  driver.onCall = [this](const testing::DriverCall&) -> uint16_t {
    platform::WriteByte(LinearAddress{Data(kTextBuffer2)}, 2);
    platform::WriteByte(LinearAddress{Data(0x101)}, 'o');
    platform::WriteByte(LinearAddress{Data(0x102)}, 'k');
    return 0;
  };
  PutText(kTextA, "x");
  DriverText out;
  out.fill(0x55);
  EXPECT_EQ(DriverCall6(kTextA, out), 0);
  EXPECT_EQ(out[0], 'o');
  EXPECT_EQ(out[1], 'k');
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0x55);
}

// This request goes through INT 2Fh and not to the driver's entry point. Its AX is returned as it
// is, and the link is not altered by it.
TEST_F(SpeechLinkTest, MultiplexFBFFHandsBackTheInterruptsAx) {
  ASSERT_EQ(BindSpeechDriver(), 1);
  EXPECT_EQ(MultiplexCallFBFF(), 0x5342);
  EXPECT_EQ(driver.multiplexFBFFCalls, 1);
  EXPECT_NE(speechDriverLink.entrySegment, 0);  // the link stays
}

// Every operation while unbound: nothing written, no call, no interrupt, the
// unbound result, and the output text untouched.
TEST_F(SpeechLinkTest, EveryOperationUnboundDoesNothing) {
  PutText(kTextA, "text a");
  PutText(kTextB, "text b");
  // Gives the operations one common shape. Those that return nothing are followed by 0u after a
  // comma in their lambdas, so their expected result is 0 as well.
  struct Op {
    const char* name;
    std::function<uint32_t(DriverText&)> run;
    uint32_t result;
  };
  const std::vector<Op> ops = {
      {"SpeakString", [](DriverText&) { return SpeakString(kTextA), 0u; }, 0},
      {"SpeakText", [](DriverText&) { return SpeakText("spoken"), 0u; }, 0},
      {"SetVoice", [](DriverText&) { return SetVoice(0, 0, 9, 9, 9), 0u; }, 0},
      {"DriverCall0", [](DriverText& o) { return uint32_t{DriverCall0(kTextA, o, 7)}; }, 0},
      {"DriverCall3", [](DriverText&) { return DriverCall3(kTextA, kTextB), 0u; }, 0},
      {"DriverCall4", [](DriverText&) { return DriverCall4(7), 0u; }, 0},
      {"DriverCall5", [](DriverText&) { return DriverCall5(kTextA), 0u; }, 0},
      {"DriverCall6", [](DriverText& o) { return uint32_t{DriverCall6(kTextA, o)}; }, 0},
      {"DriverCall8", [](DriverText&) { return DriverCall8(kTextA, 1, 2, 3, 4), 0u; }, 0},
      {"DriverCall9", [](DriverText&) { return DriverCall9(kTextA, 1, 2, 3, 4), 0u; }, 0},
      {"MultiplexCallFBFF", [](DriverText&) { return uint32_t{MultiplexCallFBFF()}; }, 0xFFFF},
  };
  // Taken once for the whole list, after the texts are in place. That is enough because no
  // operation may write anything while unbound.
  auto before = Snapshot();
  for (const Op& op : ops) {
    DriverText out;
    out.fill(0x55);
    EXPECT_EQ(op.run(out), op.result) << op.name;
    // A caller of codes 0 and 6 gets no empty text when the link is unbound: the output keeps its
    // earlier contents, so it has to hold something sensible beforehand.
    for (uint8_t b : out) ASSERT_EQ(b, 0x55) << op.name;
    EXPECT_TRUE(ChangedSince(before).empty()) << op.name;
  }
  EXPECT_TRUE(driver.calls.empty());
  // No presence call means that none of the operations tries to bind on its own; BindSpeechDriver
  // has to be called first.
  EXPECT_EQ(driver.presenceCalls, 0);
  EXPECT_EQ(driver.multiplexFBFFCalls, 0);
}

}  // namespace
}  // namespace speech
