// The title screen: a four-line banner flies from the lower right to the top left in
// 20 frames, drawn straight into the screen cells, then the command list is written
// under it and the cursor goes to row 15, column 1.
#include "app/title.h"

#include <string>

#include "platform/host.h"
#include "platform/video.h"
#include "screen/text_screen.h"

namespace app {
namespace {

constexpr std::string_view kTitleLine = "       T A L K R O N  Murmlex      ";
constexpr std::string_view kVersionText = "  v1.0  (c) the talkron authors";
static_assert(kTitleLine.size() == 35 && kVersionText.size() <= 35);

constexpr int16_t kBannerAttribute = 31;   // bright white on blue
constexpr int16_t kEraseAttribute = 0;     // black on black
constexpr int16_t kCommandAttribute = 15;  // bright white on black
constexpr uint16_t kFramePause = 5200;     // about 5.19 ms

struct CommandLine {
  int16_t row;
  int16_t column;
  std::string_view text;
};

constexpr CommandLine kCommandList[] = {
    {7, 1, "Commands:"},
    {8, 10, "V - raise volume"},
    {9, 10, "v - lower volume"},
    {10, 10, "P - raise pitch"},
    {11, 10, "p - lower pitch"},
    {12, 10, "S - increase speed"},
    {13, 10, "s - decrease speed"},
};

// Delay's unit: 25/21 periods of the PC interval timer's 1.193182 MHz clock.
constexpr uint16_t kLongestDelay = 27500;
constexpr uint64_t kTimerHertz = 1193182;

// A series of pauses counted from one start: each ends a whole number of timer
// periods after the start, so neither the drawing between pauses nor the host's
// lateness in waking adds up over the series.
struct PauseSeries {
  uint64_t startMicros;
  uint64_t periods = 0;
};

PauseSeries StartPauses() { return PauseSeries{platform::CurrentHost().NowMicros()}; }

void Pause(PauseSeries& series, uint16_t count) {
  if (count > kLongestDelay) return;
  uint32_t ticks = uint32_t{count} * 25 / 21;
  series.periods += ticks + 1;
  // The end of the series so far, rounded up to the next microsecond.
  uint64_t end = series.startMicros + (series.periods * 1000000 + kTimerHertz - 1) / kTimerHertz;
  platform::Host& host = platform::CurrentHost();
  host.Flush();  // every frame is seen before the wait
  host.SleepUntilMicros(end);
}

}  // namespace

// Cells go straight into video memory, one per character, with the attribute's low
// byte: no control codes, no cursor, no scrolling. After column 80 the text goes on
// at column 1 of the next row. An empty text, or a place outside the 80x25 screen
// (zero, negative, a column above 80 or a row above 25), writes nothing; characters
// that would fall past row 25, column 80 are dropped.
void WriteAt(int16_t column, int16_t row, int16_t attribute, std::string_view text) {
  if (text.empty() || column < 1 || column > platform::kScreenColumns || row < 1 ||
      row > platform::kScreenRows)
    return;
  const auto cellAttribute = static_cast<uint8_t>(attribute & 0xFF);
  int at = (row - 1) * platform::kScreenColumns + (column - 1);
  for (char c : text) {
    if (at >= platform::kScreenRows * platform::kScreenColumns) break;
    platform::WriteCell(at / platform::kScreenColumns + 1, at % platform::kScreenColumns + 1,
                        platform::Cell{static_cast<uint8_t>(c), cellAttribute});
    ++at;
  }
}

void Delay(uint16_t count) {
  PauseSeries once = StartPauses();
  Pause(once, count);
}

void ShowTitle() {
  const std::string blankLine(35, ' ');
  std::string versionLine(kVersionText);
  versionLine.resize(blankLine.size(), ' ');
  const std::string fullWidthBlank(platform::kScreenColumns, ' ');
  const auto width = static_cast<int16_t>(blankLine.size());
  const std::string_view banner[] = {blankLine, kTitleLine, versionLine, blankLine};

  // The flight's pauses are counted from its start.
  PauseSeries flight = StartPauses();
  int16_t column = static_cast<int16_t>(77 - width);
  for (int16_t row = 21; row >= 2; --row) {
    const std::string eraseRun(static_cast<size_t>(width - column + 80), ' ');
    for (int16_t line = 0; line < 4; ++line) {
      WriteAt(column, static_cast<int16_t>(row + line), kBannerAttribute, banner[line]);
      WriteAt(static_cast<int16_t>(column + width), static_cast<int16_t>(row + line),
              kEraseAttribute, eraseRun);
    }
    WriteAt(1, static_cast<int16_t>(row + 4), kEraseAttribute, fullWidthBlank);
    column = static_cast<int16_t>(column - 3);
    if (column < 1) column = 1;
    Pause(flight, kFramePause);
  }

  WriteAt(1, 1, kEraseAttribute, fullWidthBlank);  // the flight never reaches row 1
  for (const CommandLine& entry : kCommandList)
    WriteAt(entry.column, entry.row, kCommandAttribute, entry.text);
  screen::MoveCursor(15, 1);
}

}  // namespace app
