// The text area, clearing and scrolling, the cursor's place and visibility, the
// scroll owed when the program starts with the cursor on the bottom row, and the
// end of a run.
#include "screen/text_screen.h"

#include <algorithm>
#include <functional>
#include <string>

#include "platform/program_end.h"
#include "platform/video.h"
#include "screen/testing/screen_rows.h"

namespace screen {
namespace {

using testing::FillNamedRows;
using testing::RowAttribute;
using testing::RowName;
using testing::RowText;
using testing::ScreenText;

using Screen = testing::ScreenTest;

// With area 6 to 25, a line end on row 25 falls inside the area, so only that band moves up: row 6
// takes the name of row 7, and so on to row 24, which takes the name of row 25. The rows are
// filled with attribute 31 so that it can be seen to travel with the text, while the row that
// opens at the bottom gets attribute 7.
TEST_F(Screen, LineEndOnRow25ScrollsTheNarrowAreaAndLeavesRows1To5) {
  FillNamedRows(31);
  Start();
  SetTextArea(6, 25);
  MoveCursor(25, 30);
  PrintLine("");
  for (int row = 1; row <= 5; ++row) EXPECT_EQ(RowText(row), RowName(row));
  for (int row = 6; row <= 24; ++row) {
    EXPECT_EQ(RowText(row), RowName(row + 1));
    EXPECT_EQ(RowAttribute(row), 31);
  }
  EXPECT_EQ(RowText(25), "");
  EXPECT_EQ(RowAttribute(25), 7);
  EXPECT_EQ(textScreen.row, 25);
  EXPECT_EQ(textScreen.column, 1);
}

// The area and starting row of one line end, and what it must leave behind. The two scrolled
// fields are the first and last row of the band that moves up by one, which is the whole area
// whenever it scrolls.
struct LineEndCase {
  const char* name;
  int16_t top, bottom;
  int16_t row;
  int16_t end_row;
  int scrolled_top, scrolled_bottom;  // 0: nothing scrolls
};

class LineEnds : public Screen, public ::testing::WithParamInterface<LineEndCase> {};

// The cursor starts in column 40, so its return to column 1 shows in each case, including those
// where the row stays the same.
TEST_P(LineEnds, MoveDownOrScrollOnlyTheArea) {
  const LineEndCase& c = GetParam();
  FillNamedRows();
  Start();
  SetTextArea(c.top, c.bottom);
  MoveCursor(c.row, 40);
  PrintLine("");
  for (int row = 1; row <= 25; ++row) {
    // For the band 6 to 20, rows 6 to 19 must show the name of the row below and row 20 must be
    // blank. With both bounds 0 neither this test nor the one for the blank row matches a row, so
    // the whole screen is expected unchanged. For 12 to 12 no row counts as moved and row 12 is
    // simply blanked.
    bool moved = c.scrolled_top <= row && row < c.scrolled_bottom;
    std::string expected = moved ? RowName(row + 1) : RowName(row);
    if (row == c.scrolled_bottom) expected = "";
    EXPECT_EQ(RowText(row), expected) << "row " << row;
  }
  EXPECT_EQ(textScreen.row, c.end_row);
  EXPECT_EQ(textScreen.column, 1);
}

// A cursor on row 25 below the area does not scroll row 25. The area scrolls instead and the
// cursor lands on the area's last row, for example from 25 to 20 when the area is 6 to 20. Row 25
// scrolls only when the area includes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineEnds,
    ::testing::Values(LineEndCase{"MidArea", 1, 24, 10, 11, 0, 0},
                      LineEndCase{"LastRowOfDefaultArea", 1, 24, 24, 24, 1, 24},
                      LineEndCase{"Row25OutsideTheArea", 1, 24, 25, 24, 1, 24},
                      LineEndCase{"Row25BelowANarrowArea", 6, 20, 25, 20, 6, 20},
                      LineEndCase{"Row25InsideTheArea", 6, 25, 25, 25, 6, 25},
                      LineEndCase{"SingleRowArea", 12, 12, 12, 12, 12, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// The x fills column 80 and leaves the wrap pending, so nothing scrolls until the y arrives. Then
// rows 1 to 24 move up, the y goes into column 1 of row 24, and the x stays on row 25 because that
// row lies outside the area.
TEST_F(Screen, WrapFromRow25OutsideTheAreaGoesToTheAreasLastRow) {
  FillNamedRows();
  Start();
  MoveCursor(25, 80);
  PrintText("x");
  PrintText("y");
  EXPECT_EQ(platform::ReadCell(25, 80).character, 'x');
  EXPECT_EQ(RowText(23), RowName(24));
  EXPECT_EQ(RowText(24), "y");
  EXPECT_EQ(textScreen.row, 24);
  EXPECT_EQ(textScreen.column, 2);
}

struct ClearCase {
  const char* name;
  int16_t top, bottom;
};

class Clearing : public Screen, public ::testing::WithParamInterface<ClearCase> {};

// Clearing takes in row 25 even when the area ends above it, and gives the blanked cells attribute
// 7. The cursor is first put on the area's last row in column 30, so that its move to the first
// row, column 1, is visible; in the case of row 25 alone only the column changes.
TEST_P(Clearing, BlanksTheAreaAndRow25Only) {
  const ClearCase& c = GetParam();
  FillNamedRows(31);
  Start(12, 30);
  SetTextArea(c.top, c.bottom);
  MoveCursor(c.bottom, 30);
  ClearTextArea();
  for (int row = 1; row <= 25; ++row) {
    // For the area 3 to 10, rows 3 to 10 and row 25 must be blank, while rows 1, 2 and 11 to 24
    // keep both their names and attribute 31.
    bool blank = (c.top <= row && row <= c.bottom) || row == 25;
    EXPECT_EQ(RowText(row), blank ? "" : RowName(row)) << "row " << row;
    EXPECT_EQ(RowAttribute(row), blank ? 7 : 31) << "row " << row;
  }
  EXPECT_EQ(textScreen.row, c.top);
  EXPECT_EQ(textScreen.column, 1);
  // The console's own cursor must follow the recorded one, so both are compared.
  EXPECT_EQ(platform::CursorPosition().row, c.top);
  EXPECT_EQ(platform::CursorPosition().column, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Clearing,
                         ::testing::Values(ClearCase{"DefaultArea", 1, 24},
                                           ClearCase{"TitleArea", 6, 25},
                                           ClearCase{"MiddleBand", 3, 10},
                                           ClearCase{"Row25Alone", 25, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

// Setting the area neither clears nor scrolls. It only moves the cursor, here from row 12, column
// 30 to row 6, column 1. A caller that wants the band blank has to call ClearTextArea as well.
TEST_F(Screen, SetTextAreaPutsTheCursorOnItsFirstRowAndChangesNoCell) {
  FillNamedRows();
  Start(12, 30);
  const auto before = ScreenText();
  SetTextArea(6, 25);
  EXPECT_EQ(ScreenText(), before);
  EXPECT_EQ(textScreen.area.top, 6);
  EXPECT_EQ(textScreen.area.bottom, 25);
  EXPECT_EQ(textScreen.row, 6);
  EXPECT_EQ(textScreen.column, 1);
  MoveCursor(25, 80);
  EXPECT_EQ(ScreenText(), before);
  EXPECT_EQ(platform::CursorPosition().row, 25);
  EXPECT_EQ(platform::CursorPosition().column, 80);
}

// What the reader may ask of the screen follows every kind of operation: a start on
// row 25 (the owed scroll), a narrowed area, a text that fills a row to the
// pending-wrap column, and a wrap onto the next row.
TEST_F(Screen, QueriesFollowTheCursorAndTheArea) {
  struct Case {
    const char* name;
    int16_t start_row, start_column;
    std::function<void()> operation;
    int16_t row, column;
    TextArea area;
  };
  // On the row 25 start the owed scroll has put the cursor on row 24, so the printed a leaves it
  // in column 2. Eighty characters from column 1 stay on row 4 with the wrap pending, and the
  // eighty-first carries the cursor to row 5, column 2.
  const Case cases[] = {
      {"start", 3, 7, [] {}, 3, 7, {1, 24}},
      {"start on row 25", 25, 1, [] { PrintText("a"); }, 24, 2, {1, 24}},
      {"narrowed area", 1, 1, [] { SetTextArea(6, 25); }, 6, 1, {6, 25}},
      {"row filled",
       4,
       1,
       [] { PrintText(std::string(kLastColumn, 'x')); },
       4,
       kPendingWrapColumn,
       {1, 24}},
      {"wrapped", 4, 1, [] { PrintText(std::string(kLastColumn + 1, 'x')); }, 5, 2, {1, 24}},
      {"moved", 1, 1, [] { MoveCursor(kLastRow, kLastColumn); }, kLastRow, kLastColumn, {1, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts the screen anew. The cases after the narrowed one expect the area 1 to 24
    // again, so they depend on the start putting it back.
    Start(c.start_row, c.start_column);
    c.operation();
    EXPECT_EQ(CursorRow(), c.row);
    EXPECT_EQ(CursorColumn(), c.column);
    EXPECT_EQ(CurrentTextArea().top, c.area.top);
    EXPECT_EQ(CurrentTextArea().bottom, c.area.bottom);
    EXPECT_FALSE(IsRedirected());
  }
}

// The rule is 1 <= top <= bottom <= 25. An area of a single row is valid, even row 25 alone, but a
// top below the bottom, such as 7 and 6, is not.
TEST(TextAreaCheck, AcceptsOneToTwentyFiveInOrder) {
  struct Case {
    int16_t top, bottom;
    bool valid;
  } cases[] = {{1, 24, true},  {6, 25, true},  {1, 25, true}, {25, 25, true}, {1, 1, true},
               {0, 24, false}, {-3, 5, false}, {7, 6, false}, {1, 26, false}, {26, 26, false}};
  for (const Case& c : cases)
    EXPECT_EQ(ValidTextArea(c.top, c.bottom), c.valid) << c.top << ".." << c.bottom;
}

// Row 25 is a valid place even below a narrow area, but the rows between are not: with the area 6
// to 20, row 25 passes and row 21 fails. Column 81 is refused although printing can bring the
// cursor there, since the pending wrap cannot be asked for.
TEST(CursorPlaceCheck, AcceptsTheAreaOrRow25AndColumns1To80) {
  struct Case {
    TextArea area;
    int16_t row, column;
    bool valid;
  } cases[] = {{{1, 24}, 15, 1, true},   {{1, 24}, 25, 80, true}, {{6, 25}, 6, 40, true},
               {{6, 25}, 5, 40, false},  {{6, 20}, 21, 1, false}, {{6, 20}, 25, 1, true},
               {{1, 24}, 0, 1, false},   {{1, 24}, 26, 1, false}, {{1, 24}, 10, 0, false},
               {{1, 24}, 10, 81, false}, {{1, 24}, 1, 1, true}};
  for (const Case& c : cases)
    EXPECT_EQ(ValidCursorPlace(c.area, c.row, c.column), c.valid)
        << c.area.top << ".." << c.area.bottom << " at " << c.row << "," << c.column;
}

// The first operation after a start with the cursor on row 25 scrolls once.
struct FirstOperationCase {
  // One operation to run first after a start at row 25, column 7, and where it must leave the
  // cursor once the owed scroll and its own work are done.
  const char* name;
  std::function<void()> operation;
  int16_t end_row, end_column;
};

class StartScroll : public Screen, public ::testing::WithParamInterface<FirstOperationCase> {};

// The start records row 24 at once but only notes that a scroll is owed. The first operation pays
// it before doing its own work, and clears the flag so that later operations do not scroll again.
TEST_P(StartScroll, HappensOnceBeforeTheFirstOperation) {
  const FirstOperationCase& c = GetParam();
  FillNamedRows();
  Start(25, 7);
  EXPECT_TRUE(textScreen.startScroll);
  EXPECT_EQ(textScreen.row, 24);
  EXPECT_EQ(textScreen.column, 7);
  EXPECT_EQ(RowText(1), RowName(1));  // nothing moves before the first operation
  c.operation();
  EXPECT_FALSE(textScreen.startScroll);
  EXPECT_EQ(RowText(1), RowName(2));
  EXPECT_EQ(RowText(23), RowName(24));
  // Only the first six columns are checked, because the PrintText case writes its text from column
  // 7 of this row.
  EXPECT_EQ(RowText(24).substr(0, 6).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(RowText(25), RowName(25));
  EXPECT_EQ(textScreen.row, c.end_row);
  EXPECT_EQ(textScreen.column, c.end_column);
  MoveCursor(15, 1);
  EXPECT_EQ(RowText(1), RowName(2));  // and never again
}

// PrintText begins at the recorded column 7, and two characters bring it to 9. Line input leaves
// the cursor at row 24, column 7, and the other two operations place it themselves.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartScroll,
    ::testing::Values(FirstOperationCase{"PrintText", [] { PrintText("hi"); }, 24, 9},
                      FirstOperationCase{"MoveCursor", [] { MoveCursor(15, 1); }, 15, 1},
                      FirstOperationCase{"SetTextArea", [] { SetTextArea(1, 24); }, 1, 1},
                      FirstOperationCase{"LineInput", [] { BeginLineInput(); }, 24, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// The name first on row 24 moves to row 23 with the start scroll and to row 22 with the line end.
// The printed text goes in between the two scrolls, so it moves up once, from row 24 to row 23.
TEST_F(Screen, PrintLineAfterARow25StartScrollsOnceForTheStartAndOnceForItsLineEnd) {
  FillNamedRows();
  Start(25, 7);
  PrintLine("hi");
  EXPECT_EQ(RowText(1), RowName(3));
  EXPECT_EQ(RowText(22), RowName(24));
  EXPECT_EQ(RowText(23), "      hi");
  EXPECT_EQ(RowText(24), "");
  EXPECT_EQ(RowText(25), RowName(25));
  EXPECT_EQ(textScreen.row, 24);
  EXPECT_EQ(textScreen.column, 1);
}

TEST_F(Screen, StartScrollUsesTheAreaSetByTheFirstOperationsMoment) {
  FillNamedRows();
  Start(25, 1);
  SetTextArea(6, 25);  // scrolls rows 1..24 first, then narrows the area
  // Had the new area been in force for the scroll, row 1 would have kept its own name and row 25
  // would have been blanked.
  EXPECT_EQ(RowText(1), RowName(2));
  EXPECT_EQ(RowText(24), "");
  EXPECT_EQ(RowText(25), RowName(25));
}

TEST_F(Screen, ClearTextAreaAsFirstOperationAfterRow25Start) {
  FillNamedRows();
  Start(25, 7);
  ClearTextArea();
  EXPECT_FALSE(textScreen.startScroll);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(RowText(row), "") << row;
}

// Row 24 is the nearest start that owes nothing. The text goes straight onto that row from column
// 7, beside the name already there.
TEST_F(Screen, NoStartScrollWhenTheCursorIsAboveRow25) {
  FillNamedRows();
  Start(24, 7);
  EXPECT_FALSE(textScreen.startScroll);
  PrintText("hi");
  EXPECT_EQ(RowText(1), RowName(1));
  EXPECT_EQ(RowText(24), "r24   hi");
}

TEST_F(Screen, CursorHiddenFromTheFirstOperationShownOnlyDuringLineInput) {
  platform::SetCursorVisible(false);
  Start(3, 4);
  EXPECT_FALSE(platform::CursorVisible());  // untouched: as the console had it
  // The cursor is switched on again so that the hiding seen next can only come from PrintText.
  platform::SetCursorVisible(true);
  EXPECT_TRUE(platform::CursorVisible());
  PrintText("Enter: ");
  EXPECT_FALSE(platform::CursorVisible());
  BeginLineInput();
  EXPECT_TRUE(platform::CursorVisible());
  // Seven characters printed from column 4 leave the cursor in column 11, which is where it must
  // show while a key is awaited.
  EXPECT_EQ(platform::CursorPosition().row, 3);
  EXPECT_EQ(platform::CursorPosition().column, 11);
  PrintText("name");
  EXPECT_TRUE(platform::CursorVisible());
  EndLineInput();
  EXPECT_FALSE(platform::CursorVisible());
  PrintLine("x");
  ClearTextArea();
  EXPECT_FALSE(platform::CursorVisible());
}

// The record already says row 24 here, while the console's cursor is still on row 25. Ending a run
// in which nothing was printed must leave it there and not move it to the recorded row.
TEST_F(Screen, BeforeAnyOperationTheConsolesCursorStays) {
  Start(25, 7);
  EXPECT_TRUE(platform::CursorVisible());
  EXPECT_EQ(platform::CursorPosition().row, 25);
  EndTextScreen();
  EXPECT_EQ(platform::CursorPosition().row, 25);
  EXPECT_EQ(platform::CursorPosition().column, 7);
  EXPECT_TRUE(platform::CursorVisible());
}

TEST_F(Screen, EndShowsTheCursorWhereItIsAndRestoresTheDefaultArea) {
  Start();
  SetTextArea(6, 25);
  MoveCursor(20, 1);
  // Exactly 80 characters fill row 20 without wrapping, so the recorded column becomes 81, for
  // which the console has no cell.
  PrintText(std::string(80, 'z'));
  EXPECT_EQ(textScreen.column, 81);
  EXPECT_FALSE(platform::CursorVisible());
  EXPECT_EQ(platform::CursorPosition().column, 80);  // pending wrap shows on column 80
  EndTextScreen();
  EXPECT_TRUE(platform::CursorVisible());
  EXPECT_EQ(platform::CursorPosition().row, 20);
  EXPECT_EQ(platform::CursorPosition().column, 80);
  EXPECT_EQ(textScreen.area.top, 1);
  EXPECT_EQ(textScreen.area.bottom, 24);
  EXPECT_EQ(RowText(20), std::string(80, 'z'));  // the screen keeps its contents
}

TEST_F(Screen, CellsWrittenStraightIntoVideoMemoryLeaveTheScreenState) {
  Start(10, 5);
  MoveCursor(15, 1);
  // A copy of the whole record, taken after the cursor was placed, so that the row can be compared
  // once the direct write and the print are done.
  const TextScreen before = textScreen;
  platform::WriteCell(3, 3, {'T', 31});
  PrintText("a");
  EXPECT_EQ(platform::ReadCell(3, 3).character, 'T');
  EXPECT_EQ(textScreen.row, before.row);
  EXPECT_EQ(textScreen.column, 2);
  EXPECT_EQ(RowText(15), "a" + std::string(79, '.'));
}

// A text area or cursor place out of range stops the run with the report of error 5.
struct UsageErrorCase {
  const char* name;
  std::function<void()> call;
};

class UsageErrors : public Screen, public ::testing::WithParamInterface<UsageErrorCase> {};

// The narrowed area matters to the case that moves to row 5, which would be a valid place in the
// area 1 to 24. The end of the program arrives as an exception, so the status can be read and the
// screen looked at afterwards.
TEST_P(UsageErrors, StopWithTheReportOfError5) {
  host.stdinIsConsole = false;  // no key awaited after the report
  Start();
  SetTextArea(6, 25);
  // A status no case expects, so a call that returns without stopping the run fails the comparison
  // with 255.
  int status = -1;
  try {
    GetParam().call();
  } catch (const platform::testing::ProgramExit& exit) {
    status = exit.status;
  }
  EXPECT_EQ(status, 255);
  const auto rows = ScreenText();
  // The report may stand on whichever row the cursor had reached, but it must begin in column 1,
  // hence the comparison of the found position with 0.
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
    return row.find("Error 05 occurred in line 0 of module SPEAK    at address 020") == 0;
  })) << ::testing::PrintToString(rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(UsageErrorCase{"TopZero", [] { SetTextArea(0, 24); }},
                      UsageErrorCase{"TopAboveBottom", [] { SetTextArea(7, 6); }},
                      UsageErrorCase{"BottomPast25", [] { SetTextArea(1, 26); }},
                      UsageErrorCase{"RowAboveTheArea", [] { MoveCursor(5, 1); }},
                      UsageErrorCase{"Row26", [] { MoveCursor(26, 1); }},
                      UsageErrorCase{"ColumnZero", [] { MoveCursor(10, 0); }},
                      UsageErrorCase{"Column81", [] { MoveCursor(10, 81); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Screen, EveryEndOfTheRunRestoresTheCursorAndTheArea) {
  Start();
  SetTextArea(6, 25);
  MoveCursor(20, 5);
  // The screen is not ended by hand here. Ending the program must itself restore cursor and area
  // before the exception leaves the call.
  EXPECT_THROW(platform::EndProgram(0), platform::testing::ProgramExit);
  EXPECT_TRUE(platform::CursorVisible());
  EXPECT_EQ(platform::CursorPosition().row, 20);
  EXPECT_EQ(platform::CursorPosition().column, 5);
  EXPECT_EQ(textScreen.area.top, 1);
  EXPECT_EQ(textScreen.area.bottom, 24);
}

}  // namespace
}  // namespace screen
