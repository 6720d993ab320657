// Teletype output: characters at the hardware cursor, wrap after column 80, the
// whole screen scrolling at the foot, CR and LF.
#include "platform/teletype.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_host.h"
#include "platform/video.h"

namespace platform {
namespace {

TEST(TeletypeTest, WrapsAndScrollsTheWholeScreen) {
  testing::FakeHost host;
  WriteCell(1, 1, Cell{'T', 31});
  WriteCell(2, 1, Cell{'S', 31});
  WriteCell(25, 79, Cell{' ', 15});
  SetCursorPosition(25, 79);
  TeletypeOutput("abc");
  EXPECT_EQ(ReadCell(1, 1), (Cell{'S', 31}));    // row 1 scrolled away
  EXPECT_EQ(ReadCell(24, 79), (Cell{'a', 15}));  // the cell's attribute is kept
  EXPECT_EQ(ReadCell(24, 80).character, 'b');
  EXPECT_EQ(ReadCell(25, 1).character, 'c');
  EXPECT_EQ(ReadCell(25, 2), (Cell{' ', 7}));  // the new bottom row is blank
  EXPECT_EQ(CursorPosition().row, 25);
  EXPECT_EQ(CursorPosition().column, 2);
}

TEST(TeletypeTest, ReturnLineFeedBackspaceAndBell) {
  testing::FakeHost host;
  SetCursorPosition(3, 10);
  TeletypeOutput("xy\bz\r\n\a");
  EXPECT_EQ(ReadCell(3, 10).character, 'x');
  EXPECT_EQ(ReadCell(3, 11).character, 'z');
  EXPECT_EQ(CursorPosition().row, 4);
  EXPECT_EQ(CursorPosition().column, 1);
  EXPECT_EQ(host.bells, 1);
}

}  // namespace
}  // namespace platform
