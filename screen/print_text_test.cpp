// Printing on the screen: the fit rule, wrapping at column 80, tabs, control
// characters and the characters that are shown as they are.
#include <algorithm>
#include <string>

#include "platform/video.h"
#include "screen/testing/screen_rows.h"
#include "screen/text_screen.h"

namespace screen {
namespace {

using testing::Letters;
using testing::RowAttribute;
using testing::RowText;
using testing::ScreenText;

using Screen = testing::ScreenTest;

// Untouched cells stay visible, because ScreenTest fills the screen with dots and a printed space
// would read differently.
std::string Dots(int n) { return std::string(n, '.'); }

// row10 and row11 are the expected rows once a text of length letters is printed from (10,
// column). end_column is the text screen's own column, so it may be 81.
struct FitCase {
  const char* name;
  int16_t column;  // 81: pending wrap after "!" went into column 80
  int length;
  std::string row10, row11;
  int16_t end_row, end_column;
};

class FitRule : public testing::ScreenTest, public ::testing::WithParamInterface<FitCase> {};

// The text may touch rows 10 and 11 but must neither reach row 12 nor scroll, so row 12 has to
// keep its dots.
TEST_P(FitRule, StartsOnTheNextRowOnlyWhenTheTextDoesNotFit) {
  const FitCase& c = GetParam();
  Start();
  PlaceCursor(10, c.column);
  PrintText(Letters(0, c.length));
  EXPECT_EQ(RowText(10), c.row10);
  EXPECT_EQ(RowText(11), c.row11);
  EXPECT_EQ(RowText(12), Dots(80));
  EXPECT_EQ(RowAttribute(10), 7);
  EXPECT_EQ(textScreen.row, c.end_row);
  EXPECT_EQ(textScreen.column, c.end_column);
  EXPECT_EQ(platform::CursorPosition().row, c.end_row);
  // The hardware cursor has no column 81: SyncCursor clamps it to 80 while textScreen.column keeps
  // the pending wrap.
  EXPECT_EQ(platform::CursorPosition().column, c.end_column == 81 ? 80 : c.end_column);
}

// A text fits when its length is at most 81 minus the column. At 48 that leaves 33, so 33 letters
// end in column 80; at 60 it leaves 21, so they start on row 11. Column 1 is exempt, since a fresh
// row would gain nothing: 81 letters write 80 and wrap the last. At 81 nothing is left, so one
// letter moves down, but an empty text does not, as 0 is not more than 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitRule,
    ::testing::Values(
        FitCase{"TooLongAt60", 60, 33, Dots(80), Letters(0, 33) + Dots(47), 11, 34},
        FitCase{"FitsAt48", 48, 33, Dots(47) + Letters(0, 33), Dots(80), 10, 81},
        FitCase{"EightyAtColumn1", 1, 80, Letters(0, 80), Dots(80), 10, 81},
        FitCase{"EightyOneWrapsLastCharacter", 1, 81, Letters(0, 80), Letters(80, 1) + Dots(79), 11,
                2},
        FitCase{"LongTextAtColumn1Wraps", 1, 160, Letters(0, 80), Letters(80, 80), 11, 81},
        FitCase{"SeventyNineAt2", 2, 79, std::string(".").append(Letters(0, 79)), Dots(80), 10, 81},
        FitCase{"EightyAt2", 2, 80, Dots(80), Letters(0, 80), 11, 81},
        FitCase{"OneAtPendingWrap", 81, 1, Dots(79) + "!", std::string("A").append(Dots(79)), 11,
                2},
        FitCase{"EmptyAtPendingWrap", 81, 0, Dots(79) + "!", Dots(80), 10, 81},
        FitCase{"EmptyAt60", 60, 0, Dots(80), Dots(80), 10, 60}),
    [](const auto& info) { return std::string(info.param.name); });

// Eighty characters leave the wrap pending at column 81, so PrintLine's own line end moves down
// just one row and leaves no extra blank one. The 81 b's take rows 3 and 4, which puts "c" on row
// 5 and the cursor on row 6.
TEST_F(Screen, LinesOfEightyEmptyAndEightyOne) {
  Start();
  PrintLine(std::string(80, 'a'));
  PrintLine("");
  PrintLine(std::string(81, 'b'));
  PrintLine("c");
  EXPECT_EQ(RowText(1), std::string(80, 'a'));
  EXPECT_EQ(RowText(2), Dots(80));
  EXPECT_EQ(RowText(3), std::string(80, 'b'));
  EXPECT_EQ(RowText(4), std::string("b").append(Dots(79)));
  EXPECT_EQ(RowText(5), std::string("c").append(Dots(79)));
  EXPECT_EQ(textScreen.row, 6);
  EXPECT_EQ(textScreen.column, 1);
}

struct TabCase {
  const char* name;
  int16_t column;
  std::string row10, row11;
  int16_t end_row, end_column;
};

class Tabs : public testing::ScreenTest, public ::testing::WithParamInterface<TabCase> {};

// The fit rule counts a tab as one character, however many spaces it writes.
TEST_P(Tabs, WriteSpacesToTheNextStop) {
  const TabCase& c = GetParam();
  Start();
  PlaceCursor(10, c.column);
  PrintText("\t");
  EXPECT_EQ(RowText(10), c.row10);
  EXPECT_EQ(RowText(11), c.row11);
  EXPECT_EQ(textScreen.row, c.end_row);
  EXPECT_EQ(textScreen.column, c.end_column);
}

// From column 5 the loop writes columns 5 to 8 and stops at 9, where (9 - 1) % 8 is 0. On a stop
// it still writes, so 9 goes on to 17. At 80 one space fits and leaves the wrap pending; the row
// is expected as 79 dots because RowText drops trailing blanks. At 81 the fit rule ends the line
// first, and the tab then fills columns 1 to 8 of row 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tabs,
    ::testing::Values(
        TabCase{"AtColumn1", 1, std::string(8, ' ') + Dots(72), Dots(80), 10, 9},
        TabCase{"AtColumn5", 5, Dots(4) + "    " + Dots(72), Dots(80), 10, 9},
        TabCase{"AtAStop", 9, Dots(8) + std::string(8, ' ') + Dots(64), Dots(80), 10, 17},
        TabCase{"AtColumn80", 80, Dots(79), Dots(80), 10, 81},
        TabCase{"AtPendingWrap", 81, Dots(79) + "!", std::string(8, ' ') + Dots(72), 11, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// Control characters that only move the cursor (or beep): no cell changes.
struct MoveCase {
  const char* name;
  int16_t top, bottom;
  int16_t row, column;
  std::string text;
  int16_t end_row, end_column;
};

class CursorControls : public testing::ScreenTest,
                       public ::testing::WithParamInterface<MoveCase> {};

// The area is set before the cursor is placed, since SetTextArea moves the cursor to its top row
// and MoveCursor checks the row against the area. The snapshot comes after both, because
// PlaceCursor writes a "!" to reach column 81.
TEST_P(CursorControls, MoveTheCursorAndLeaveTheCells) {
  const MoveCase& c = GetParam();
  Start();
  SetTextArea(c.top, c.bottom);
  PlaceCursor(c.row, c.column);
  const auto before = ScreenText();
  PrintText(c.text);
  EXPECT_EQ(ScreenText(), before);
  EXPECT_EQ(textScreen.row, c.end_row);
  EXPECT_EQ(textScreen.column, c.end_column);
  EXPECT_EQ(host.bells, static_cast<int>(std::count(c.text.begin(), c.text.end(), '\a')));
}

// The fit rule counts control characters by number, although they fill no cells. Four rights at
// column 77 fit (81 - 77 = 4) and step through 78, 79 and 80 to (11, 1); at 78 just 3 places are
// left, so the line ends first and they run from (11, 1) to column 5. Row 25 outside the area 1 to
// 24 lets the cursor move along the row but not leave it by an arrow, whereas inside the area 6 to
// 25 an up goes to row 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorControls,
    ::testing::Values(
        MoveCase{"BellStays", 1, 24, 10, 40, "\a", 10, 40},
        MoveCase{"BellsAtPendingWrapTakeTheFitRule", 1, 24, 10, 81, "\a\a", 11, 1},
        MoveCase{"LineFeed", 1, 24, 10, 40, "\n", 11, 1},
        MoveCase{"CarriageReturnIsALineEnd", 1, 24, 10, 40, "\r", 11, 1},
        MoveCase{"VerticalTab", 1, 24, 10, 40, "\v", 1, 1},
        MoveCase{"VerticalTabInNarrowArea", 6, 25, 10, 40, "\v", 6, 1},
        MoveCase{"Right", 1, 24, 10, 40, "\x1c", 10, 41},
        MoveCase{"RightFrom80", 1, 24, 10, 80, "\x1c", 11, 1},
        MoveCase{"RightAtPendingWrapAfterTheFitRule", 1, 24, 10, 81, "\x1c", 11, 2},
        MoveCase{"RightOnLastRowStays", 1, 24, 24, 80, "\x1c", 24, 80},
        MoveCase{"RightOnRow25OutsideStays", 1, 24, 25, 80, "\x1c", 25, 80},
        MoveCase{"RightOnRow25MidRow", 1, 24, 25, 40, "\x1c", 25, 41},
        MoveCase{"Left", 1, 24, 10, 40, "\x1d", 10, 39},
        MoveCase{"LeftFromColumn1", 1, 24, 10, 1, "\x1d", 9, 80},
        MoveCase{"LeftAtPendingWrapAfterTheFitRule", 1, 24, 10, 81, "\x1d", 10, 80},
        MoveCase{"LeftOnFirstRowStays", 6, 25, 6, 1, "\x1d", 6, 1},
        MoveCase{"LeftOnRow25OutsideStays", 1, 24, 25, 1, "\x1d", 25, 1},
        MoveCase{"Up", 1, 24, 10, 40, "\x1e", 9, 40},
        MoveCase{"UpOnFirstRowStays", 6, 25, 6, 40, "\x1e", 6, 40},
        MoveCase{"UpOnRow25Outside", 1, 24, 25, 40, "\x1e", 25, 40},
        MoveCase{"UpOnRow25Inside", 6, 25, 25, 40, "\x1e", 24, 40},
        MoveCase{"Down", 1, 24, 10, 40, "\x1f", 11, 40},
        MoveCase{"DownOnLastRowStays", 1, 24, 24, 40, "\x1f", 24, 40},
        MoveCase{"DownOnRow25Outside", 1, 24, 25, 40, "\x1f", 25, 40},
        MoveCase{"RightsThatFitCrossTheRowEnd", 1, 24, 10, 77, "\x1c\x1c\x1c\x1c", 11, 1},
        MoveCase{"RightsThatDoNotFitStartOnTheNextRow", 1, 24, 10, 78, "\x1c\x1c\x1c\x1c", 11, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The fit rule looks at a text once, before its first character, so here the controls meet column
// 81 itself. A right goes to the start of row 11, while a left steps back to column 80, where "z"
// replaces the last letter.
TEST_F(Screen, CursorMovesFromThePendingWrapInsideAText) {
  Start();
  MoveCursor(10, 1);
  PrintText(Letters(0, 80) + "\x1c");
  EXPECT_EQ(textScreen.row, 11);
  EXPECT_EQ(textScreen.column, 1);
  MoveCursor(10, 1);
  PrintText(Letters(0, 80) + "\x1dz");
  EXPECT_EQ(RowText(10), Letters(0, 79) + "z");
  EXPECT_EQ(textScreen.column, 81);
}

TEST_F(Screen, EveryOtherCodeIsWrittenAsACharacterInAttribute7) {
  Start();
  // Attribute 31 marks cells not yet written, so each printed character must also have set
  // attribute 7.
  for (int row = 1; row <= 4; ++row) testing::FillRow(row, '.', 31);
  std::string codes;
  for (int code = 0; code < 256; ++code) {
    bool control = code == 7 || (code >= 9 && code <= 13) || (code >= 28 && code <= 31);
    if (!control) codes += static_cast<char>(code);
  }
  // Ten of the 256 codes are controls: 7, 9 to 13, and 28 to 31. The other 246 fill three rows of
  // 80 and 6 cells of row 4, so the cursor ends at column 7.
  ASSERT_EQ(codes.size(), 246u);
  PrintText(codes);
  for (size_t i = 0; i < codes.size(); ++i) {
    platform::Cell cell =
        platform::ReadCell(1 + static_cast<int>(i / 80), 1 + static_cast<int>(i % 80));
    EXPECT_EQ(cell.character, static_cast<uint8_t>(codes[i])) << i;
    EXPECT_EQ(cell.attribute, 7) << i;
  }
  EXPECT_EQ(textScreen.row, 4);
  EXPECT_EQ(textScreen.column, 7);  // backspace (8) did not move the cursor back
  // The first cell after the text keeps its old attribute, so nothing was written past the end.
  EXPECT_EQ(platform::ReadCell(4, 7).attribute, 31);
}

// "ab" goes to row 10 and is blanked with the area; the form feed puts the cursor at (6, 1), where
// "cd" follows. The line end then leads to row 7, and rows 1 to 5 above the area keep their names.
TEST_F(Screen, FormFeedMidLineClearsTheAreaAndGoesOn) {
  testing::FillNamedRows(31);
  Start();
  SetTextArea(6, 25);
  MoveCursor(10, 1);
  PrintLine("ab\fcd");
  for (int row = 1; row <= 5; ++row) EXPECT_EQ(RowText(row), testing::RowName(row));
  EXPECT_EQ(RowText(6), "cd");
  for (int row = 7; row <= 25; ++row) {
    EXPECT_EQ(RowText(row), "") << row;
    EXPECT_EQ(RowAttribute(row), 7) << row;
  }
  EXPECT_EQ(textScreen.row, 7);
  EXPECT_EQ(textScreen.column, 1);
}

// The default area ends at row 24; ClearAreaCells blanks row 25 in a separate step, which the last
// check covers.
TEST_F(Screen, FormFeedInTheDefaultAreaBlanksEveryRow) {
  testing::FillNamedRows(31);
  Start();
  PrintText("x\fy");
  EXPECT_EQ(RowText(1), "y");
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(RowText(row), "") << row;
  EXPECT_EQ(RowAttribute(25), 7);
}

// The bell takes no cell and leaves the column alone, so the line end of its PrintLine closes the
// message's row 6. The empty line after it leaves row 7 untouched and the cursor on row 8.
TEST_F(Screen, BellAfterTheRefusalBeepsAndTheLineEndFollows) {
  Start(5, 1);
  PrintLine("");
  PrintText("You must load SBTALKER to run this program.");
  PrintLine("\a");
  PrintLine("");
  EXPECT_EQ(RowText(5), Dots(80));
  EXPECT_EQ(RowText(6), "You must load SBTALKER to run this program." + Dots(37));
  EXPECT_EQ(RowText(7), Dots(80));
  EXPECT_EQ(host.bells, 1);
  EXPECT_EQ(textScreen.row, 8);
  EXPECT_EQ(textScreen.column, 1);
}

}  // namespace
}  // namespace screen
