// PrintText, PrintLine and LineEnd: characters and control characters onto the cells
// of the text area, or, when standard output is not the console, onto standard
// output as bytes with CR LF line ends and a count of the characters since the last
// line end standing in for the cursor column.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/video.h"
#include "screen/screen_internal.h"
#include "screen/text_screen.h"

namespace screen {
namespace {

constexpr uint8_t kBell = 7, kTab = 9, kLineFeed = 10, kVerticalTab = 11, kFormFeed = 12,
                  kReturn = 13, kRight = 28, kLeft = 29, kUp = 30, kDown = 31;

// A text of length L printed at column c goes to a fresh row first when it would
// not fit in the rest of this one, unless it starts at column 1 anyway.
bool NeedsLineEndFirst(size_t length, int column) {
  return column > 1 && length > static_cast<size_t>(kPendingWrapColumn - column);
}

void WriteCharacter(uint8_t code) {
  TextScreen& s = textScreen;
  if (s.column == kPendingWrapColumn) detail::ScreenLineEnd();
  platform::WriteCell(s.row, s.column, platform::Cell{code, 7});
  ++s.column;
}

void PutOnScreen(uint8_t code) {
  TextScreen& s = textScreen;
  switch (code) {
    case kBell:
      platform::CurrentHost().Bell();
      break;
    case kTab:
      // At least one space, then on to the next stop: 9, 17, ..., the pending-wrap column.
      do {
        WriteCharacter(' ');
      } while ((s.column - 1) % 8 != 0);
      break;
    case kLineFeed:
    case kReturn:
      detail::ScreenLineEnd();
      break;
    case kVerticalTab:
      s.row = s.area.top;
      s.column = 1;
      break;
    case kFormFeed:
      detail::ClearAreaCells();
      break;
    case kRight:
      if (s.column < kLastColumn) {
        ++s.column;
      } else if (detail::InsideArea(s.row) && s.row < s.area.bottom) {
        ++s.row;
        s.column = 1;
      }
      break;
    case kLeft:
      if (s.column > 1) {
        --s.column;
      } else if (detail::InsideArea(s.row) && s.row > s.area.top) {
        --s.row;
        s.column = kLastColumn;
      }
      break;
    case kUp:
      if (detail::InsideArea(s.row) && s.row > s.area.top) --s.row;
      break;
    case kDown:
      if (detail::InsideArea(s.row) && s.row < s.area.bottom) ++s.row;
      break;
    default:
      WriteCharacter(code);
  }
}

void PrintOnScreen(std::string_view text, bool line_end) {
  detail::FirstOperation();
  if (NeedsLineEndFirst(text.size(), textScreen.column)) detail::ScreenLineEnd();
  for (char c : text) PutOnScreen(static_cast<uint8_t>(c));
  if (line_end) detail::ScreenLineEnd();
  detail::SyncCursor();
}

void AddToCount(int by) {
  int16_t& count = textScreen.columnsWritten;
  count = static_cast<int16_t>(std::min(int{std::numeric_limits<int16_t>::max()}, count + by));
}

void PrintToStdout(std::string_view text, bool line_end) {
  int16_t& count = textScreen.columnsWritten;
  std::string bytes;
  bytes.reserve(text.size() + 4);
  if (NeedsLineEndFirst(text.size(), count + 1)) {
    bytes += "\r\n";
    count = 0;
  }
  for (char c : text) {
    switch (static_cast<uint8_t>(c)) {
      case kLineFeed:
      case kReturn:
        bytes += "\r\n";
        count = 0;
        break;
      case kVerticalTab:
      case kFormFeed:
        bytes += c;
        count = 0;
        break;
      case kTab:
        bytes += c;
        AddToCount(8 - count % 8);
        break;
      default:
        bytes += c;
        AddToCount(1);
    }
  }
  if (line_end) {
    bytes += "\r\n";
    count = 0;
  }
  if (!bytes.empty()) platform::CurrentHost().WriteStdout(bytes);
}

void Print(std::string_view text, bool line_end) {
  if (textScreen.redirected) {
    PrintToStdout(text, line_end);
  } else {
    PrintOnScreen(text, line_end);
  }
}

}  // namespace

void PrintText(std::string_view text) { Print(text, false); }

void PrintLine(std::string_view text) { Print(text, true); }

void LineEnd() {
  if (textScreen.redirected) {
    platform::CurrentHost().WriteStdout("\r\n");
    textScreen.columnsWritten = 0;
    return;
  }
  detail::ScreenLineEnd();
  detail::SyncCursor();
}

}  // namespace screen
