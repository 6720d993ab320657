// The title screen as pictures of video memory: every frame of the flight, the final
// picture on a screen full of text, the same shifted up when the cursor started on
// row 25; WriteAt's wrapping and refusals; Delay's ticks on the virtual clock.
#include "app/title.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_host.h"
#include "platform/video.h"
#include "screen/text_screen.h"

namespace app {
namespace {

using platform::Cell;

constexpr Cell kEarlier{'E', 0x4E};  // what the screen held before
constexpr Cell kErased{' ', 0};
const std::string kBlankLine(35, ' ');
const std::string kTitleLine = "       T A L K R O N  Murmlex      ";

using Picture = std::vector<std::vector<Cell>>;  // [row 0..24][column 0..79]

Picture Screen() {
  Picture p(25, std::vector<Cell>(80));
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      p[row - 1][column - 1] = platform::ReadCell(row, column);
  return p;
}

void FillScreen(Cell cell) {
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) platform::WriteCell(row, column, cell);
}

void Put(Picture& p, int row, int column, std::string_view text, uint8_t attribute) {
  for (char c : text) p[row - 1][column++ - 1] = Cell{static_cast<uint8_t>(c), attribute};
}

// The first cell that differs, as "row,column: got/wanted", or "" when alike.
std::string Difference(const Picture& got, const Picture& wanted) {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      if (!(got[r][c] == wanted[r][c]))
        return std::to_string(r + 1) + "," + std::to_string(c + 1) + ": got '" +
               static_cast<char>(got[r][c].character) + "'/" + std::to_string(got[r][c].attribute) +
               " wanted '" + static_cast<char>(wanted[r][c].character) + "'/" +
               std::to_string(wanted[r][c].attribute);
  return "";
}

// The banner lines as ShowTitle writes them; the version line is taken from the
// screen after checking its fixed start.
std::vector<std::string> BannerLines(const std::string& versionLine) {
  return {kBlankLine, kTitleLine, versionLine, kBlankLine};
}

// A host that keeps the picture shown at each flush (each pause), and the cursor.
class FrameHost : public platform::testing::FakeHost {
 public:
  void Flush() override {
    FakeHost::Flush();
    frames.push_back(Screen());
    cursors.push_back(platform::CursorPosition());
    nowUs += drawing_us;  // time the drawing took, seen by the clock
  }
  std::vector<Picture> frames;
  std::vector<platform::CursorPlace> cursors;
  uint64_t drawing_us = 0;
};

class TitleTest : public ::testing::Test {
 protected:
  void Start(int cursorRow, int cursorColumn) {
    FillScreen(kEarlier);
    platform::SetCursorPosition(cursorRow, cursorColumn);
    screen::StartTextScreen();
  }
  std::string VersionLine() {
    std::string line;
    for (int column = 1; column <= 35; ++column)
      line += static_cast<char>(platform::ReadCell(4, column).character);
    return line;
  }
  FrameHost host_;
};

TEST_F(TitleTest, VersionLineIsThirtyFiveCharactersStartingWithTheVersion) {
  Start(10, 1);
  ShowTitle();
  std::string line = VersionLine();
  EXPECT_EQ(line.substr(0, 6), "  v1.0");
  EXPECT_GT(line.find_last_not_of(' '), 8u) << "a credit follows";
  for (int column = 1; column <= 35; ++column)
    EXPECT_EQ(platform::ReadCell(4, column).attribute, 31);
}

TEST_F(TitleTest, EveryFrameShowsTheBoxErasesAroundItAndLeavesTheRestAlone) {
  const int columns[] = {42, 39, 36, 33, 30, 27, 24, 21, 18, 15, 12, 9, 6, 3, 1, 1, 1, 1, 1, 1};
  Start(12, 7);
  ShowTitle();
  ASSERT_GE(host_.frames.size(), 20u);
  const auto banner = BannerLines(VersionLine());
  for (int frame = 0; frame < 20; ++frame) {
    const int top = 21 - frame, c = columns[frame];
    Picture wanted(25, std::vector<Cell>(80, kEarlier));
    for (int row = top; row <= 25; ++row) {
      if (row > top) Put(wanted, row, 1, std::string(80, ' '), 0);  // carried erase, and below
      if (row < top + 4) {
        Put(wanted, row, c, banner[row - top], 31);
        Put(wanted, row, c + 35, std::string(46 - c, ' '), 0);
      }
    }
    EXPECT_EQ(Difference(host_.frames[frame], wanted), "")
        << "frame " << frame + 1 << " at row " << top << ", column " << c;
    EXPECT_EQ(host_.cursors[frame].row, 12) << "the cursor stays during the flight";
    EXPECT_EQ(host_.cursors[frame].column, 7);
  }
}

// The final picture, the banner's top row given (2, or 1 after the start-up scroll).
Picture FinalPicture(int top, const std::vector<std::string>& banner) {
  Picture p(25, std::vector<Cell>(80, kErased));
  for (int line = 0; line < 4; ++line) Put(p, top + line, 1, banner[line], 31);
  const int list = top + 5;
  Put(p, list, 1, "Commands:", 15);
  const char* keys[] = {"V - raise volume", "v - lower volume",   "P - raise pitch",
                        "p - lower pitch",  "S - increase speed", "s - decrease speed"};
  for (int i = 0; i < 6; ++i) Put(p, list + 1 + i, 10, keys[i], 15);
  return p;
}

TEST_F(TitleTest, LeavesNoEarlierCellAndEndsWithTheCursorOnRow15) {
  for (int row : {1, 14, 24}) {
    SCOPED_TRACE(row);
    Start(row, 33);
    ShowTitle();
    EXPECT_EQ(Difference(Screen(), FinalPicture(2, BannerLines(VersionLine()))), "");
    EXPECT_EQ(platform::CursorPosition().row, 15);
    EXPECT_EQ(platform::CursorPosition().column, 1);
    EXPECT_EQ(screen::CursorRow(), 15);
    EXPECT_EQ(screen::CursorColumn(), 1);
  }
}

TEST_F(TitleTest, StartedOnRow25ThePictureEndsOneRowHigher) {
  Start(25, 1);
  ShowTitle();
  std::string version;
  for (int column = 1; column <= 35; ++column)
    version += static_cast<char>(platform::ReadCell(3, column).character);
  Picture wanted = FinalPicture(1, BannerLines(version));
  Put(wanted, 24, 1, std::string(80, ' '), 7);  // the scroll's blank row
  EXPECT_EQ(Difference(Screen(), wanted), "");
  EXPECT_EQ(version.substr(0, 6), "  v1.0");
  EXPECT_EQ(platform::CursorPosition().row, 15);
}

TEST_F(TitleTest, FlightLastsItsTwentyPausesWhateverTheDrawingTakes) {
  // 20 pauses of 6191 timer periods at 1.193182 MHz: 103772.9 us.
  for (uint64_t drawing : {0u, 300u, 2000u}) {
    SCOPED_TRACE(drawing);
    host_.drawing_us = drawing;
    host_.nowUs = 1000;
    Start(10, 1);
    ShowTitle();
    EXPECT_EQ(host_.nowUs - 1000, 103773u);
  }
}

TEST(WriteAtTest, StoresCellsStraightAndWrapsOntoTheNextRow) {
  platform::testing::FakeHost host;
  struct Case {
    int16_t column, row, attribute;
    std::string text;
    std::vector<std::pair<int, int>> cells;  // row, column of each character written
  } cases[] = {
      {78, 3, 31, "abcde", {{3, 78}, {3, 79}, {3, 80}, {4, 1}, {4, 2}}},
      {1, 1, 0x1F0, "\r\n\a\t", {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},  // control codes as cells
      {79, 25, 15, "wxyz", {{25, 79}, {25, 80}}},                   // past the screen: dropped
      {80, 24, 7, std::string(3, 'q'), {{24, 80}, {25, 1}, {25, 2}}},
      {5, 5, 7, "", {}},
      {0, 5, 7, "zero", {}},
      {5, 0, 7, "zero", {}},
      {81, 5, 7, "off", {}},
      {5, 26, 7, "off", {}},
      {-3, 5, 7, "neg", {}},
      {5, -1, 7, "neg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.column) + "," + std::to_string(c.row));
    FillScreen(kEarlier);
    platform::SetCursorPosition(9, 9);
    const int16_t row_before = screen::CursorRow();
    const int16_t column_before = screen::CursorColumn();
    WriteAt(c.column, c.row, c.attribute, c.text);
    Picture wanted(25, std::vector<Cell>(80, kEarlier));
    for (size_t i = 0; i < c.cells.size(); ++i)
      wanted[c.cells[i].first - 1][c.cells[i].second - 1] =
          Cell{static_cast<uint8_t>(c.text[i]), static_cast<uint8_t>(c.attribute & 0xFF)};
    EXPECT_EQ(Difference(Screen(), wanted), "");
    EXPECT_EQ(platform::CursorPosition().row, 9);
    EXPECT_EQ(platform::CursorPosition().column, 9);
    EXPECT_EQ(screen::CursorRow(), row_before);
    EXPECT_EQ(screen::CursorColumn(), column_before);
  }
}

TEST(DelayTest, WaitsTicksPlusOneTimerPeriodsAndRefusesLongCounts) {
  platform::testing::FakeHost host;
  struct Case {
    uint16_t count;
    uint64_t waited_us;  // (count * 25 / 21 + 1) periods of 1.193182 MHz, rounded up
    int flushes;
  } cases[] = {
      {0, 1, 1},          // one period, 0.84 us
      {21, 22, 1},        // 25 ticks + 1: 21.79 us
      {5200, 5189, 1},    // 6190 ticks + 1: 5188.6 us
      {27500, 27439, 1},  // 32738 ticks + 1: 27438.4 us
      {27501, 0, 0},      // above the bound: at once, touching nothing
      {65535, 0, 0},
  };
  for (const Case& c : cases) {
    host.nowUs = 12345;
    host.flushes = 0;
    Delay(c.count);
    EXPECT_EQ(host.nowUs - 12345, c.waited_us) << c.count;
    EXPECT_EQ(host.flushes, c.flushes) << "the display is brought up to date before a wait";
  }
}

}  // namespace
}  // namespace app
