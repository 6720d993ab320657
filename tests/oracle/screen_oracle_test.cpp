// The reader's screen as a terminal shows it: every frame of the title's flight,
// and random sequences of text screen operations, rendered into an 80x25 libvterm
// screen, show exactly the cells, colours and cursor of video memory.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "app/read_answer.h"
#include "app/title.h"
#include "host/testing/vterm_oracle.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "screen/text_screen.h"

namespace {

using host::testing::VtermHost;

TEST(ScreenOracle, EveryTitleFrameShowsAsVideoMemoryHoldsIt) {
  for (int start_row : {10, 25}) {
    SCOPED_TRACE("cursor at start on row " + std::to_string(start_row));
    VtermHost host({start_row, 1});
    int frames = 0;
    host.afterFlush = [&] {
      ++frames;
      host.ExpectTerminalShowsScreen();
    };
    screen::StartTextScreen();
    app::ShowTitle();
    host.Flush();
    EXPECT_GE(frames, 21);  // twenty pauses, each after a flush, and the last picture
    EXPECT_EQ(host.vt.CellAt(start_row == 25 ? 2 : 3, 8).chars[0], uint32_t{'T'});
    EXPECT_EQ(host.vt.Cursor().row, 15);
  }
}

// Random work of the kind the reader does: printing texts with every kind of
// character, line ends, text areas, clearing and cursor moves.
class RandomScreenWork {
 public:
  explicit RandomScreenWork(uint32_t seed) : random_(seed) {}
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string Text() {
    std::string text(static_cast<size_t>(Between(0, 120)), ' ');
    for (char& c : text) {
      int kind = Between(0, 9);
      c = static_cast<char>(kind == 0   ? Between(0, 31)
                            : kind == 1 ? Between(128, 255)
                                        : Between(32, 126));
      if (c == 7) c = 'b';  // the bell writes nothing; keep the terminal quiet
    }
    return text;
  }

  void Step() {
    switch (Between(0, 9)) {
      case 0:
      case 1:
      case 2:
        screen::PrintText(Text());
        break;
      case 3:
      case 4:
      case 5:
        screen::PrintLine(Text());
        break;
      case 6: {
        int16_t top = static_cast<int16_t>(Between(1, 25));
        screen::SetTextArea(top, static_cast<int16_t>(Between(top, 25)));
        break;
      }
      case 7:
        if (Between(0, 3) == 0) screen::ClearTextArea();
        break;
      case 8: {
        const screen::TextArea area = screen::textScreen.area;
        int16_t row =
            Between(0, 4) == 0 ? 25 : static_cast<int16_t>(Between(area.top, area.bottom));
        screen::MoveCursor(row, static_cast<int16_t>(Between(1, 80)));
        break;
      }
      case 9:
        if (Between(0, 1) == 0)
          screen::BeginLineInput();
        else
          screen::EndLineInput();
        break;
    }
  }

 private:
  std::mt19937 random_;
};

TEST(ScreenOracle, RandomTextScreenWorkShowsExactly) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomScreenWork work(seed);
    VtermHost host({work.Between(1, 25), work.Between(1, 80)});
    screen::StartTextScreen();
    for (int flush = 0; flush < 30; ++flush) {
      for (int steps = work.Between(1, 8); steps > 0; --steps) work.Step();
      host.Flush();
      host.ExpectTerminalShowsScreen();
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ScreenOracle, TheCursorShowsInsertModeWhileTheAnswerIsTyped) {
  constexpr uint16_t kIns = 0x5200, kLeft = 0x4B00, kEnter = 0x1C0D;
  // One key per wait, and what the terminal shows while each is awaited.
  std::deque<uint16_t> keys = {'a', kIns, 'b', kLeft, 'c', kIns, 'd', kIns, kEnter};
  std::vector<int> shapes;
  VtermHost host({3, 1});
  host.afterFlush = [&] {
    host.ExpectTerminalShowsScreen();
    if (keys.empty() || platform::KeyWaiting() || !host.pendingKeys.empty()) return;
    shapes.push_back(host.vt.cursor_shape());
    host.pendingKeys.push_back(keys.front());
    keys.pop_front();
  };
  screen::StartTextScreen();
  EXPECT_EQ(app::ReadAnswer(), "acd");
  host.Flush();
  constexpr int kBlock = VTERM_PROP_CURSORSHAPE_BLOCK, kBar = VTERM_PROP_CURSORSHAPE_BAR_LEFT;
  // Ins turns insert on and off; a cursor key ends it, as overwrite is the rule.
  EXPECT_EQ(shapes,
            (std::vector<int>{kBlock, kBlock, kBar, kBar, kBlock, kBlock, kBar, kBar, kBlock}));
  EXPECT_EQ(host.vt.cursor_shape(), kBlock);  // the start shape at the end
}

}  // namespace
