// The text screen's print rules under random work: a text area is set, then texts
// (control characters included) are printed, lines ended, the cursor moved and the
// area cleared. Whatever happens, the cursor stays inside the text area at a column
// from 1 to 81 (or on row 25, where MoveCursor may put it), and printing never
// changes a cell outside the area's rows but for row 25 when the cursor stands
// there or a form feed blanks it, as ClearTextArea does. A usage error (a bad area
// or place) ends the run with the report, as it must.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/fake_host.h"
#include "platform/video.h"
#include "screen/text_screen.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// The cells of the rows outside the area (row 25 left out when it may be blanked).
std::vector<platform::Cell> RowsOutside(const screen::TextArea& area, bool but_last_row) {
  std::vector<platform::Cell> cells;
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    if (row >= area.top && row <= area.bottom) continue;
    if (but_last_row && row == platform::kScreenRows) continue;
    for (int column = 1; column <= platform::kScreenColumns; ++column)
      cells.push_back(platform::ReadCell(row, column));
  }
  return cells;
}

bool Same(const platform::Cell& a, const platform::Cell& b) {
  return a.character == b.character && a.attribute == b.attribute;
}

void CheckCursor() {
  const screen::TextScreen& s = screen::textScreen;
  fuzz::Require((s.row >= s.area.top && s.row <= s.area.bottom) || s.row == platform::kScreenRows);
  fuzz::Require(s.column >= 1 && s.column <= platform::kScreenColumns + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testing::FakeHost host;
  host.stdinIsConsole = false;  // the report then awaits no key
  fuzz::FuzzInput in{data, size};
  try {
    screen::StartTextScreen();
    screen::SetTextArea(static_cast<int16_t>(in.Byte() % 27), static_cast<int16_t>(in.Byte() % 27));
    while (!in.Empty()) {
      const screen::TextArea area = screen::textScreen.area;
      const uint8_t op = in.Byte();
      std::string text;
      if (op % 6 <= 1)
        for (size_t n = in.Byte() % 100; n > 0 && !in.Empty(); --n)
          text += static_cast<char>(in.Byte());
      const bool last_row_may_change =
          text.find('\f') != std::string::npos || screen::textScreen.row == platform::kScreenRows;
      const std::vector<platform::Cell> outside = RowsOutside(area, last_row_may_change);
      switch (op % 6) {
        case 0:
        case 1: {
          if (op % 6 == 0) {
            screen::PrintText(text);
          } else {
            screen::PrintLine(text);
          }
          break;
        }
        case 2:
          screen::LineEnd();
          break;
        case 3:
          screen::MoveCursor(static_cast<int16_t>(in.Byte() % 27),
                             static_cast<int16_t>(in.Byte() % 83));
          break;
        case 4:
          screen::ClearTextArea();
          break;
        case 5:
          screen::SetTextArea(static_cast<int16_t>(in.Byte() % 27),
                              static_cast<int16_t>(in.Byte() % 27));
          break;
      }
      CheckCursor();
      if (op % 6 != 5 && op % 6 != 4) {
        const std::vector<platform::Cell> after = RowsOutside(area, last_row_may_change);
        for (size_t i = 0; i < after.size(); ++i) fuzz::Require(Same(after[i], outside[i]));
      }
    }
  } catch (const platform::testing::ProgramExit& end) {
    fuzz::Require(end.status == 255);  // the report of a usage error
  }
  return 0;
}
