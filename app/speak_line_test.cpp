// SpeakLine: the text printed once, then spoken whole in pieces of at most 255
// characters, each ending after the last blank within the limit when it holds one.
#include "app/speak_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/testing/fake_host.h"
#include "screen/text_screen.h"
#include "speech/speech_driver.h"
#include "speech/testing/recording_driver.h"

namespace app {
namespace {

class SpeakLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.stdoutIsConsole = false;  // printed lines come out as bytes
    screen::StartTextScreen();
    driver_.InstallAndBind();
    driver_.whenCalled = [this](const speech::testing::DriverCall& call) {
      if (call.code != 7) return;
      const size_t piece = driver_.spoken.size() - 1;  // this call is recorded already
      if (piece < type_during_piece_.size()) host_.Type(type_during_piece_[piece]);
      printed_at_speech_.push_back(host_.stdoutBytes);
    };
  }

  platform::testing::FakeHost host_;
  speech::testing::RecordingDriver driver_;
  std::vector<std::string> printed_at_speech_;
  std::vector<std::string> type_during_piece_;  // keys typed while piece i is spoken
};

// The reading loop's stop: an Esc anywhere in the keyboard ring.
bool EscInTheRing() { return platform::KeyRingHoldsCharacter(27); }

// The characters of the keys left in the ring, taken in order.
std::string KeysLeft() {
  std::string left;
  for (uint16_t key = 0; platform::TakeKey(key);) left += static_cast<char>(key & 0xFF);
  return left;
}

std::string Repeat(std::string_view piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST_F(SpeakLineTest, PrintsOnceThenSpeaksEveryCharacterOnceInOrder) {
  struct Case {
    std::string text;
    std::vector<size_t> pieces;  // lengths of the spoken pieces
  } cases[] = {
      {"", {0}},
      {"Bye Bye", {7}},
      {std::string(255, 'x'), {255}},
      {std::string(256, 'x'), {255, 1}},
      {std::string(600, 'x'), {255, 255, 90}},
      // "word " fifty times: the blank at 254 ends the first piece there.
      {Repeat("word ", 120), {255, 255, 90}},
      // Blanks at 99 and 255: the one at 255 lies past the limit.
      {std::string(99, 'a') + " " + std::string(155, 'b') + " " + std::string(100, 'c'),
       {100, 156, 100}},
      {Repeat("abcdefg ", 80), {248, 248, 144}},
  };
  for (const Case& c : cases) {
    driver_.spoken.clear();
    printed_at_speech_.clear();
    host_.stdoutBytes.clear();
    SpeakLine(c.text);
    const std::string printed = c.text + "\r\n";
    EXPECT_EQ(host_.stdoutBytes, printed) << "printed once, whole";
    ASSERT_EQ(driver_.spoken.size(), c.pieces.size()) << c.text.size();
    std::string heard;
    for (size_t i = 0; i < driver_.spoken.size(); ++i) {
      EXPECT_EQ(driver_.spoken[i].size(), c.pieces[i]) << c.text.size() << " piece " << i;
      EXPECT_EQ(printed_at_speech_[i], printed) << "printed before the first piece";
      heard += driver_.spoken[i];
    }
    EXPECT_EQ(heard, c.text);
  }
}

TEST_F(SpeakLineTest, EachPieceEndsAfterTheLastBlankWithinTheLimit) {
  // Words of varying lengths, so that the blanks fall at many positions.
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += std::string(1 + i * 7 % 23, 'a' + i % 26) + " ";
  SpeakLine(text);
  std::string_view rest = text;
  for (size_t i = 0; i < driver_.spoken.size(); ++i) {
    const std::string& piece = driver_.spoken[i];
    ASSERT_LE(piece.size(), 255u);
    ASSERT_EQ(rest.substr(0, piece.size()), piece);
    rest.remove_prefix(piece.size());
    if (rest.empty()) break;
    EXPECT_EQ(piece.back(), ' ') << "piece " << i;
    // No blank between the piece's end and the limit.
    EXPECT_EQ(rest.substr(0, 255 - piece.size()).find(' '), std::string_view::npos) << i;
  }
  EXPECT_TRUE(rest.empty());
}

TEST_F(SpeakLineTest, AnEscBetweenPiecesStopsTheLineAndOtherKeysStayInOrder) {
  const std::string text(600, 'x');  // pieces of 255, 255 and 90
  struct Case {
    const char* name;
    StopBetweenPieces stop;
    std::string typed_before;
    std::vector<std::string> typed_during;  // per piece
    size_t pieces_spoken;
  } cases[] = {
      {"nothing typed", EscInTheRing, "", {}, 3},
      {"Esc during the first piece", EscInTheRing, "", {"\x1b"}, 1},
      {"Esc during the second piece", EscInTheRing, "", {"", "\x1b"}, 2},
      {"Esc during the last piece: for the key poll", EscInTheRing, "", {"", "", "\x1b"}, 3},
      {"Esc typed before the line: the first piece is spoken", EscInTheRing, "\x1b", {}, 1},
      {"other keys go on", EscInTheRing, "", {"Sv", "p"}, 3},
      {"an Esc behind other keys", EscInTheRing, "", {"S", "v\x1bP"}, 2},
      {"without a stop (the prompt's messages)", nullptr, "", {"\x1b"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.spoken.clear();
    type_during_piece_ = c.typed_during;
    host_.Type(c.typed_before);
    const bool whole = SpeakLine(text, c.stop);
    EXPECT_EQ(whole, c.pieces_spoken == 3);
    ASSERT_EQ(driver_.spoken.size(), c.pieces_spoken);
    std::string heard;
    for (const std::string& piece : driver_.spoken) heard += piece;
    EXPECT_EQ(heard, text.substr(0, heard.size()));
    std::string typed = c.typed_before;
    for (size_t i = 0; i < c.typed_during.size() && i < c.pieces_spoken; ++i)
      typed += c.typed_during[i];
    EXPECT_EQ(KeysLeft(), typed) << "every key stays, in order";
  }
}

}  // namespace
}  // namespace app
