// Printing when standard output is not the console: bytes with CR LF line ends, no
// wrap, and the fit rule measured by the characters written since the last line end.
#include <string>
#include <vector>

#include "platform/video.h"
#include "screen/testing/screen_rows.h"
#include "screen/text_screen.h"

namespace screen {
namespace {

using testing::RowText;
using testing::ScreenText;

// Notes each write, so a test can see that a print is one write.
class CountingHost : public platform::testing::FakeHost {
 public:
  // The bytes still go on to FakeHost, so the tests can check both the number of writes and their
  // contents.
  void WriteStdout(std::string_view bytes) override {
    ++writes;
    FakeHost::WriteStdout(bytes);
  }
  int writes = 0;
};

class Redirected : public ::testing::Test {
 protected:
  // StartTextScreen reads whether standard output is the console, and where the cursor stands,
  // just once. Both must therefore be set before it runs, or the tests would print to the screen.
  Redirected() {
    host.stdoutIsConsole = false;
    for (int row = 1; row <= platform::kScreenRows; ++row) testing::FillRow(row, '.', 7);
    platform::SetCursorPosition(12, 5);
    StartTextScreen();
  }
  CountingHost host;
};

// One step of a case: a text printed with PrintText, or with PrintLine.
struct Print {
  bool line;
  std::string text;
};

// bytes is the whole output of the prints in order, since the character count carries over from
// one print to the next.
struct BytesCase {
  const char* name;
  std::vector<Print> prints;
  std::string bytes;
};

class RedirectedBytes : public Redirected, public ::testing::WithParamInterface<BytesCase> {};

// A bell code goes out as a byte and must not sound, and no print may change a cell of the screen.
TEST_P(RedirectedBytes, AreWrittenAsTheyComeWithCrLfLineEnds) {
  const BytesCase& c = GetParam();
  const auto screen_before = ScreenText();
  for (const Print& p : c.prints) p.line ? PrintLine(p.text) : PrintText(p.text);
  EXPECT_EQ(host.stdoutBytes, c.bytes);
  EXPECT_EQ(ScreenText(), screen_before);
  EXPECT_EQ(host.bells, 0);
}

std::string X(int n) { return std::string(n, 'x'); }
std::string Y(int n) { return std::string(n, 'y'); }

// The count stands in for column - 1, so once it is above 0 a text fits when its length is at most
// 80 minus the count: after 59, 33 is more than 21 and a CR LF comes first; after 47 it just fits.
// A tab raises the count to the next multiple of 8, so "ab" and a tab make 8 and leave room for
// 72. CR and LF are each turned into a full line end, so a CR LF in the text comes out twice. The
// explicit length 12 keeps the zero byte in the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectedBytes,
    ::testing::Values(
        BytesCase{"Line", {{true, "abc"}}, "abc\r\n"}, BytesCase{"EmptyLine", {{true, ""}}, "\r\n"},
        BytesCase{"EmptyText", {{false, ""}}, ""},
        BytesCase{"CrAndLfBecomeCrLf", {{false, "a\nb\rc\r\nd"}}, "a\r\nb\r\nc\r\n\r\nd"},
        BytesCase{"ControlsUnchanged",
                  {{false, std::string("\a\t\v\f\x1c\x1d\x1e\x1f\x1b\x08\x00\xff", 12)}},
                  std::string("\a\t\v\f\x1c\x1d\x1e\x1f\x1b\x08\x00\xff", 12)},
        BytesCase{"NoWrapAt80", {{true, X(200)}}, X(200) + "\r\n"},
        BytesCase{"DoesNotFitAfter59", {{false, X(59)}, {false, Y(33)}}, X(59) + "\r\n" + Y(33)},
        BytesCase{"FitsAfter47", {{false, X(47)}, {false, Y(33)}}, X(47) + Y(33)},
        BytesCase{
            "AfterEightyAnythingTakesALineEnd", {{false, X(80)}, {false, "y"}}, X(80) + "\r\ny"},
        BytesCase{"AfterEightyTheEmptyTextStays", {{false, X(80)}, {false, ""}}, X(80)},
        BytesCase{"LineEndStartsTheCount", {{true, X(70)}, {false, Y(80)}}, X(70) + "\r\n" + Y(80)},
        BytesCase{"LineFeedInsideStartsTheCount",
                  {{false, X(70) + "\n"}, {false, Y(80)}},
                  X(70) + "\r\n" + Y(80)},
        BytesCase{"TabCountsToTheNextStop", {{false, "\t"}, {false, Y(73)}}, "\t\r\n" + Y(73)},
        BytesCase{"TabCountedTextThatFits", {{false, "ab\t"}, {false, Y(72)}}, "ab\t" + Y(72)},
        BytesCase{"VerticalTabStartsTheCount",
                  {{false, X(70) + "\v"}, {false, Y(80)}},
                  X(70) + "\v" + Y(80)},
        BytesCase{"FormFeedStartsTheCount",
                  {{false, X(70) + "\f"}, {false, Y(80)}},
                  X(70) + "\f" + Y(80)},
        BytesCase{"BellCounts", {{false, X(79) + "\a"}, {false, "y"}}, X(79) + "\a\r\ny"}),
    [](const auto& info) { return std::string(info.param.name); });

// PrintToStdout gathers its bytes and writes them at the end, so line ends inside or before the
// text add no write. An empty text that needs no line end gathers nothing and writes nothing.
TEST_F(Redirected, EachPrintIsOneWrite) {
  PrintLine(X(100) + "\r\n" + "abc");
  EXPECT_EQ(host.writes, 1);
  PrintText(X(59));
  PrintText(Y(33));  // its line end first, in the same write
  EXPECT_EQ(host.writes, 3);
  PrintText("");
  EXPECT_EQ(host.writes, 3);
}

// LineEnd must also set the count back to 0. With 70 still counted, the 80 y's would not fit and a
// second CR LF would come before them.
TEST_F(Redirected, LineEndIsCrLf) {
  PrintText(X(70));
  LineEnd();
  PrintText(Y(80));
  EXPECT_EQ(host.stdoutBytes, X(70) + "\r\n" + Y(80));
}

// SetTextArea checks its rows and then returns before it touches the area or the screen.
// MoveCursor and ClearTextArea do not ask about redirection: they work on the console's cells and
// cursor and send nothing to standard output. The clear covers row 25 too, although the area stays
// 1 to 24.
TEST_F(Redirected, SetTextAreaDoesNothingWhileClearAndMoveActOnTheScreen) {
  EXPECT_TRUE(IsRedirected());
  const auto before = ScreenText();
  SetTextArea(6, 25);
  EXPECT_EQ(ScreenText(), before);
  EXPECT_EQ(textScreen.area.top, 1);
  EXPECT_EQ(textScreen.area.bottom, 24);
  MoveCursor(15, 1);
  EXPECT_EQ(platform::CursorPosition().row, 15);
  EXPECT_EQ(platform::CursorPosition().column, 1);
  ClearTextArea();
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(RowText(row), "") << row;
  EXPECT_EQ(host.stdoutBytes, "");
}

// Redirected printing skips FirstOperation and SyncCursor, which would hide the cursor and move
// it, so it stays visible at (12, 5).
TEST_F(Redirected, PrintingLeavesTheConsolesCursorAlone) {
  PrintLine("hello");
  EXPECT_TRUE(platform::CursorVisible());
  EXPECT_EQ(platform::CursorPosition().row, 12);
  EXPECT_EQ(platform::CursorPosition().column, 5);
}

}  // namespace
}  // namespace screen
