// The text screen: 25 rows of 80 cells in video memory, a cursor, and the text area
// (the band of rows inside which printed text wraps and scrolls). Rows and columns
// count from 1; column 81 is the pending-wrap state after a character went into
// column 80. When standard output is not the console, printing goes to it as bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/video.h"

namespace screen {

// The last row, where the cursor may stand outside any text area, and the column
// after the last: the cursor's place once a character went into column 80.
inline constexpr int16_t kLastRow = platform::kScreenRows;
inline constexpr int16_t kLastColumn = platform::kScreenColumns;
inline constexpr int16_t kPendingWrapColumn = platform::kScreenColumns + 1;

struct TextArea {
  int16_t top = 1;
  int16_t bottom = kLastRow - 1;
};

struct TextScreen {
  int16_t row = 1;
  int16_t column = 1;  // 1..kPendingWrapColumn
  TextArea area;
  bool startScroll = false;    // cursor was found on row 25 at start
  bool started = false;        // the first operation has happened
  bool redirected = false;     // standard output is not the console
  int16_t columnsWritten = 0;  // redirected form: characters since the last line end
};

// Global, as the program's other records are (platform/program_records.h), and put
// back to its start there as StartTextScreen does at the start of every run.
extern TextScreen textScreen;

// What callers may ask of the screen: the cursor's row and column (the column may be
// kPendingWrapColumn), whether printing goes to standard output, and the text area.
int16_t CursorRow();
int16_t CursorColumn();
bool IsRedirected();
TextArea CurrentTextArea();

// Takes the console's cursor position and the redirection test at start.
void StartTextScreen();
// The end of a run: cursor shown where it is, text area back to rows 1 to 24.
void EndTextScreen();

void PrintText(std::string_view text);
void PrintLine(std::string_view text);
void SetTextArea(int16_t top, int16_t bottom);
void ClearTextArea();
void MoveCursor(int16_t row, int16_t column);
void LineEnd();
void ScrollTextArea();

// The checks behind the usage errors of SetTextArea and MoveCursor
// (platform::kValueOutOfRange).
bool ValidTextArea(int16_t top, int16_t bottom);
bool ValidCursorPlace(const TextArea& area, int16_t row, int16_t column);

// Line input: the first-operation rule applies, and the cursor shows while a key is
// awaited. Characters echoed during line input go through PrintText.
void BeginLineInput();
void EndLineInput();

}  // namespace screen
