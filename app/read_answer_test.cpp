// The file-name editor: every row of the editing table as key sequences, the
// 255-character cap, the answer as it stands on the screen while it is edited, the
// redirected forms and "Redo from start".
#include "app/read_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_host.h"
#include "platform/testing/screen_text.h"
#include "platform/video.h"
#include "screen/text_screen.h"

namespace app {
namespace {

using platform::testing::FakeHost;
using platform::testing::KeysExhausted;
using platform::testing::KeyWordFor;

// Drives the line editor on two levels. The EditAnswerTest cases hand key words straight to
// EditAnswer and look at text, cursor, mode and beeps, with no screen involved. The ReadAnswerTest
// cases queue keys or input lines in a FakeHost, run ReadAnswer and compare the rows and cursor it
// leaves. Sequence joins plain text and single key words into one key list for both. Where the
// queued keys hold no Enter, ReadAnswer ends in KeysExhausted, which lets a test look at the
// screen in the middle of an edit.
constexpr uint16_t kEnter = 0x1C0D, kBackspace = 0x0E08, kTab = 0x0F09, kEsc = 0x011B;
constexpr uint16_t kLeft = 0x4B00, kRight = 0x4D00, kCtrlLeft = 0x7300, kCtrlRight = 0x7400;
constexpr uint16_t kHome = 0x4700, kEnd = 0x4F00, kCtrlHome = 0x7700, kCtrlEnd = 0x7500;
constexpr uint16_t kIns = 0x5200, kDel = 0x5300, kUp = 0x4800, kDown = 0x5000;
constexpr uint16_t kPgUp = 0x4900, kCtrlPgDn = 0x7600, kF1 = 0x3B00, kF10 = 0x4400;
constexpr uint16_t kF11 = 0x8500, kF12 = 0x8600, kShiftF1 = 0x5400, kCtrlBreak = 0x0000;
// The grey key has character code E0h with scan code 4Bh, so it counts as an extended key and
// moves left. The bare 0x00E0 in the table has scan code 0 and is placed as a character.
constexpr uint16_t kGreyLeft = 0x4BE0, kCtrl2 = 0x0300, kCtrlC = 0x2E03;
// Ctrl('H') is 48h - 40h = 8. The scan code stays 0, which is enough because the editor looks up
// codes 1 to 31 by character alone.
constexpr uint16_t Ctrl(char letter) { return static_cast<uint16_t>(letter - '@'); }

// Both constructors convert implicitly, so a braced list can mix text and key words: {"abc",
// kLeft, "X"} becomes five words.
struct Keys {
  std::vector<uint16_t> words;
  Keys(const char* text) {  // NOLINT: plain characters as typed
    for (const char* c = text; *c; ++c) words.push_back(KeyWordFor(*c));
  }
  Keys(uint16_t key) : words{key} {}  // NOLINT
};

std::vector<uint16_t> Sequence(std::initializer_list<Keys> parts) {
  std::vector<uint16_t> all;
  for (const Keys& k : parts) all.insert(all.end(), k.words.begin(), k.words.end());
  return all;
}

struct Edited {
  AnswerLine line;
  int beeps = 0;
};

// Starts from an empty line in overwrite mode. The end field is not looked at, so an Enter or
// break key in the list would not stop the keys behind it.
Edited Apply(const std::vector<uint16_t>& keys) {
  Edited e;
  for (uint16_t key : keys) {
    const EditOutcome out = EditAnswer(e.line, key);
    e.beeps += out.beep;
  }
  return e;
}

// Many rows type an X after the key under test, because where it lands shows both cursor and mode.
// After "abc", Ins and Left it gives abX; had insert mode survived, it would give abXc.
TEST(EditAnswerTest, KeyTable) {
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    std::string text;
    int cursor;
    bool insert;
    int beeps;
  };
  // A full answer refuses a character at its end or in insert mode, but overwriting still works
  // since the length stays the same. In the Tab row the cursor is at 250 and the stop is (250 / 8
  // + 1) * 8 = 256: five blanks fit, the sixth is refused, and the loop ends after one beep.
  const std::string w255(255, 'w');
  const Case cases[] = {
      {"typed", Sequence({"abc"}), "abc", 3, false, 0},
      {"overwrite", Sequence({"abc", kLeft, kLeft, "X"}), "aXc", 2, false, 0},
      {"insert", Sequence({"abc", kLeft, kLeft, kIns, "X"}), "aXbc", 2, true, 0},
      {"Ctrl+R insert", Sequence({"abc", kHome, Ctrl('R'), "X"}), "Xabc", 1, true, 0},
      {"Ins twice", Sequence({"abc", kHome, kIns, kIns, "X"}), "Xbc", 1, false, 0},
      {"Backspace", Sequence({"abc", kBackspace}), "ab", 2, false, 0},
      {"Ctrl+H", Sequence({"abc", kLeft, Ctrl('H')}), "ac", 1, false, 0},
      {"Backspace first", Sequence({"abc", kHome, kBackspace}), "bc", 0, false, 0},
      {"Backspace keeps insert", Sequence({"abcd", kHome, kIns, "X", kBackspace, "Y"}), "Yabcd", 1,
       true, 0},
      {"Backspace empty", Sequence({kBackspace}), "", 0, false, 0},
      {"Del", Sequence({"abc", kHome, kDel}), "bc", 0, false, 0},
      {"Del at end", Sequence({"abc", kDel}), "abc", 3, false, 0},
      {"Del keeps insert", Sequence({"abc", kHome, kIns, kDel, "X"}), "Xbc", 1, true, 0},
      {"Left ends insert", Sequence({"abc", kIns, kLeft, "X"}), "abX", 3, false, 0},
      {"Left at start", Sequence({"ab", kHome, kLeft, "X"}), "Xb", 1, false, 0},
      {"Ctrl+] left", Sequence({"abc", 0x001D, 0x001D, "X"}), "aXc", 2, false, 0},
      {"grey Left", Sequence({"abc", kGreyLeft, "X"}), "abX", 3, false, 0},
      {"Right", Sequence({"abc", kHome, kRight, "X"}), "aXc", 2, false, 0},
      {"Right adds a blank", Sequence({"ab", kRight, "c"}), "ab c", 4, false, 0},
      {"Ctrl+\\ right", Sequence({"ab", 0x001C, 0x001C}), "ab  ", 4, false, 0},
      {"Right ends insert", Sequence({"abc", kHome, kIns, kRight, "X"}), "aXc", 2, false, 0},
      {"Ctrl+Left in word", Sequence({"one two", kLeft, kCtrlLeft}), "one two", 4, false, 0},
      {"Ctrl+Left at word", Sequence({"one two", kCtrlLeft, kCtrlLeft}), "one two", 0, false, 0},
      {"Ctrl+B", Sequence({"a.b-c", Ctrl('B'), Ctrl('B')}), "a.b-c", 2, false, 0},
      {"Ctrl+Left ends insert", Sequence({"ab", kIns, kCtrlLeft, "X"}), "Xb", 1, false, 0},
      {"Ctrl+Right", Sequence({"one two", kHome, kCtrlRight}), "one two", 4, false, 0},
      {"Ctrl+F", Sequence({"one  two!", kHome, Ctrl('F'), Ctrl('F')}), "one  two!", 9, false, 0},
      {"Home", Sequence({"abc", kHome, "X"}), "Xbc", 1, false, 0},
      {"Ctrl+K", Sequence({"abc", Ctrl('K'), "X"}), "Xbc", 1, false, 0},
      {"End", Sequence({"abc", kHome, kEnd, "X"}), "abcX", 4, false, 0},
      {"Ctrl+N", Sequence({"abc", kHome, Ctrl('N'), "X"}), "abcX", 4, false, 0},
      {"Home ends insert", Sequence({"abc", kIns, kHome, "X"}), "Xbc", 1, false, 0},
      {"End ends insert", Sequence({"abc", kHome, kIns, kEnd, kLeft, "X"}), "abX", 3, false, 0},
      {"Ctrl+End", Sequence({"abcdef", kHome, kRight, kRight, kCtrlEnd}), "ab", 2, false, 0},
      {"Ctrl+E", Sequence({"abcdef", kLeft, Ctrl('E')}), "abcde", 5, false, 0},
      {"Ctrl+End ends insert", Sequence({"abc", kIns, kCtrlEnd, kLeft, "X"}), "abX", 3, false, 0},
      {"Esc", Sequence({"abc", kEsc}), "", 0, false, 0},
      {"Ctrl+U", Sequence({"abc", kLeft, Ctrl('U'), "d"}), "d", 1, false, 0},
      {"Esc ends insert", Sequence({"ab", kIns, kEsc, "x", kHome, "y"}), "y", 1, false, 0},
      {"Tab", Sequence({kTab}), "        ", 8, false, 0},
      {"Tab within", Sequence({"abc", kTab, "d"}), "abc     d", 9, false, 0},
      {"Tab at a stop", Sequence({"abcdefgh", Ctrl('I')}), "abcdefgh        ", 16, false, 0},
      {"Tab overwrites", Sequence({"abcdefghij", kHome, kTab}), "        ij", 8, false, 0},
      {"Tab inserts", Sequence({"ab", kHome, kIns, kTab, "X"}), "        Xab", 9, true, 0},
      {"ignored keys", Sequence({"abc", kF1, kF10, kF11, kF12, Ctrl('J'), Ctrl('T')}), "abc", 3,
       false, 0},
      {"Ctrl+J ends insert", Sequence({"abc", kHome, kIns, Ctrl('J'), "X"}), "Xbc", 1, false, 0},
      {"F1 keeps insert", Sequence({"abc", kHome, kIns, kF1, "X"}), "Xabc", 1, true, 0},
      {"Ctrl+T keeps insert", Sequence({"abc", kHome, kIns, Ctrl('T'), "X"}), "Xabc", 1, true, 0},
      {"beeping keys",
       Sequence({"abc", kUp, kDown, kPgUp, kCtrlHome, kCtrlPgDn, kShiftF1, kCtrl2, Ctrl('G'),
                 Ctrl('L'), 0x001E, 0x001F}),
       "abc", 3, false, 11},
      {"beep keeps insert", Sequence({"abc", kHome, kIns, kUp, "X"}), "Xabc", 1, true, 1},
      {"control characters placed",
       Sequence({Ctrl('A'), Ctrl('D'), Ctrl('O'), Ctrl('P'), Ctrl('Q'), Ctrl('S'), Ctrl('V'),
                 Ctrl('W'), Ctrl('X'), Ctrl('Y'), Ctrl('Z')}),
       "\x01\x04\x0F\x10\x11\x13\x16\x17\x18\x19\x1A", 11, false, 0},
      {"codes above 127 placed", Sequence({0x00E0, 0x00FF, 0x0E7F}), "\xE0\xFF\x7F", 3, false, 0},
      {"255 held", Sequence({w255.c_str(), "x"}), w255, 255, false, 1},
      {"255 overwrite", Sequence({w255.c_str(), kHome, "x"}), "x" + w255.substr(1), 1, false, 0},
      {"255 insert", Sequence({w255.c_str(), kHome, kIns, "x"}), w255, 0, true, 1},
      {"255 Right", Sequence({w255.c_str(), kRight}), w255, 255, false, 1},
      {"255 Tab", Sequence({w255.substr(0, 250).c_str(), kTab}), w255.substr(0, 250) + "     ", 255,
       false, 1},
  };
  for (const Case& c : cases) {
    const Edited e = Apply(c.keys);
    EXPECT_EQ(e.line.text, c.text) << c.what;
    EXPECT_EQ(e.line.cursor, c.cursor) << c.what;
    EXPECT_EQ(e.line.insert, c.insert) << c.what;
    EXPECT_EQ(e.beeps, c.beeps) << c.what;
  }
}

TEST(EditAnswerTest, EnterEndsAndBreakKeysBreak) {
  // Insert mode is on at the start so that the check after Enter can show that Enter switches it
  // off.
  AnswerLine line{"abc", 1, true};
  EXPECT_EQ(EditAnswer(line, kEnter).end, EditEnd::kEnter);
  EXPECT_FALSE(line.insert);
  EXPECT_EQ(EditAnswer(line, Ctrl('M')).end, EditEnd::kEnter);
  EXPECT_EQ(EditAnswer(line, kCtrlC).end, EditEnd::kBreak);
  // The all-zero word is an extended key by its character code and is matched before the scan code
  // table; Ctrl+C above goes through the control code table instead.
  EXPECT_EQ(EditAnswer(line, kCtrlBreak).end, EditEnd::kBreak);
  // An ended line is not locked: EditAnswer keeps no record of the end, and stopping is left to
  // its caller.
  EXPECT_EQ(EditAnswer(line, kLeft).end, EditEnd::kNone);
  EXPECT_EQ(line.text, "abc");
}

// The screen as the answer leaves it.
constexpr auto& Row = platform::testing::RowText;

// GoogleTest builds a new fixture for each test, so each one gets its own host with its own key
// queue and bell count.
class ReadAnswerTest : public ::testing::Test {
 protected:
  void Start(int row, int column) {
    platform::SetCursorPosition(row, column);
    screen::StartTextScreen();
  }
  // Adds behind the keys already queued. They must be there before ReadAnswer runs, since the wait
  // for a key throws when the queue is empty.
  void Press(std::initializer_list<Keys> parts) {
    for (uint16_t key : Sequence(parts)) host_.pendingKeys.push_back(key);
  }
  FakeHost host_;
};

TEST_F(ReadAnswerTest, TypedAtTheCursorAndEndedWithALineEnd) {
  Start(1, 1);
  screen::PrintText("Name: ");
  Press({"  abc  ", kEnter});
  EXPECT_EQ(ReadAnswer(), "abc");
  // The row holds the line as typed, with its two leading blanks; ParseAnswer removes them from
  // the returned name only.
  EXPECT_EQ(Row(1), "Name:   abc");
  EXPECT_EQ(screen::CursorRow(), 2);
  EXPECT_EQ(screen::CursorColumn(), 1);
  EXPECT_FALSE(platform::CursorVisible());
}

TEST_F(ReadAnswerTest, EditsAreShownAndLeftoversBlanked) {
  Start(3, 1);
  // The two deletions leave cdef, each printing the shorter tail and one blank over the old last
  // character. End and Left put the cursor at index 3, where X replaces f, so the cursor ends at
  // index 4, column 5.
  Press({"abcdef", kHome, kDel, kDel, kEnd, kLeft, "X"});
  EXPECT_THROW(ReadAnswer(), KeysExhausted);  // stopped while waiting for the next key
  EXPECT_EQ(Row(3), "cdeX");
  EXPECT_EQ(platform::CursorPosition().row, 3);
  EXPECT_EQ(platform::CursorPosition().column, 5);
  EXPECT_TRUE(platform::CursorVisible());  // shown while a key is awaited
}

TEST_F(ReadAnswerTest, ALongAnswerWrapsAndInsertsAcrossTheRowEnd) {
  Start(1, 1);
  screen::PrintText(std::string(70, '.'));
  const std::string name(20, 'n');
  // The answer starts in column 71, so ten characters fit on row 1. With "ab" inserted it has 22:
  // ten there and twelve on row 2, with the cursor behind them in column 13.
  Press({name.c_str(), kHome, kIns, "ab", kEnd});
  EXPECT_THROW(ReadAnswer(), KeysExhausted);
  EXPECT_EQ(Row(1), std::string(70, '.') + "ab" + std::string(8, 'n'));
  EXPECT_EQ(Row(2), std::string(12, 'n'));
  EXPECT_EQ(platform::CursorPosition().row, 2);
  EXPECT_EQ(platform::CursorPosition().column, 13);
  Press({kEsc});
  EXPECT_THROW(ReadAnswer(), KeysExhausted);  // a fresh answer at the cursor, then cleared
}

TEST_F(ReadAnswerTest, ScrollingAtTheFootKeepsTheAnswerInStep) {
  Start(24, 1);
  screen::PrintText(std::string(60, '.'));
  // The 21st a wraps below the foot and scrolls the answer's start from row 24 to 23. ShowEdit
  // must move its start row along, or Home would put the B one row too low. The line end after
  // Enter scrolls once more, hence rows 22 and 23 below.
  Press({std::string(30, 'a').c_str(), kHome, "B", kEnd, "c", kEnter});
  EXPECT_EQ(ReadAnswer(), "B" + std::string(29, 'a') + "c");
  EXPECT_EQ(Row(22), std::string(60, '.') + "B" + std::string(19, 'a'));
  EXPECT_EQ(Row(23), std::string(10, 'a') + "c");
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(screen::CursorRow(), 24);
}

TEST_F(ReadAnswerTest, AnAnswerEndingInColumn80TakesOneLineEnd) {
  Start(1, 1);
  const std::string name(80, 'z');
  // Left takes the cursor out of the pending-wrap state. End restores it by printing the last z
  // again in column 80, so Enter's line end goes to row 2 without leaving an empty row.
  Press({name.c_str(), kLeft, kEnd, kEnter});
  EXPECT_EQ(ReadAnswer(), name);
  EXPECT_EQ(Row(1), name);
  EXPECT_EQ(screen::CursorRow(), 2);
  EXPECT_EQ(screen::CursorColumn(), 1);
}

TEST_F(ReadAnswerTest, The256thCharacterBeeps) {
  Start(1, 1);
  Press({std::string(256, 'q').c_str(), kEnter});
  EXPECT_EQ(ReadAnswer(), std::string(255, 'q'));
  EXPECT_EQ(host_.bells, 1);
  // 255 characters are three full rows of 80 and 15 more.
  EXPECT_EQ(Row(4), std::string(15, 'q'));
}

TEST_F(ReadAnswerTest, MoreThanOneItemIsRedoneFromStart) {
  Start(1, 1);
  // The quotes make the second comma part of the item, so the second answer is accepted.
  Press({"a,b", kEnter, "\"c,d\"", kEnter});
  EXPECT_EQ(ReadAnswer(), "c,d");
  EXPECT_EQ(Row(1), "a,b");
  // Enter ends row 1, and ReadAnswer adds a line end of its own before the message, which leaves
  // this row empty.
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "Redo from start");
  EXPECT_EQ(Row(4), "\"c,d\"");
  EXPECT_EQ(screen::CursorRow(), 5);
}

TEST_F(ReadAnswerTest, RedirectedOutputGetsTheFinishedLine) {
  host_.stdoutIsConsole = false;
  Start(1, 1);
  Press({"ab", kLeft, "X", kUp, kEnter});
  EXPECT_EQ(ReadAnswer(), "aX");
  // The editing stays out of the output: only the finished line is written, and the beep for Up
  // goes to the host's bell, not into these bytes.
  EXPECT_EQ(host_.stdoutBytes, "aX\r\n");
  EXPECT_EQ(host_.bells, 1);
  EXPECT_EQ(Row(1), "");
}

TEST_F(ReadAnswerTest, RedirectedInputGivesOneLineEach) {
  host_.stdinIsConsole = false;
  Start(1, 1);
  host_.stdinLines = {"x, y", "  name.txt  ", std::string(300, 'L')};
  // This one call takes two input lines, as the first holds two items.
  EXPECT_EQ(ReadAnswer(), "name.txt");
  EXPECT_EQ(Row(1), "x, y");
  EXPECT_EQ(Row(3), "Redo from start");
  EXPECT_EQ(Row(4), "  name.txt");
  // The 300 characters are cut by a resize, not typed through EditAnswer, so no beep is due.
  EXPECT_EQ(ReadAnswer(), std::string(255, 'L'));
  // An empty line counts as one item, which is what ends the asking when no input is left.
  EXPECT_EQ(ReadAnswer(), "");  // the end of input
  EXPECT_EQ(host_.bells, 0);
}

}  // namespace
}  // namespace app
