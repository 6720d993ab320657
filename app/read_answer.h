// ReadAnswer: the file name typed at the cursor with the line editor, then taken
// apart into its one item ("Redo from start" when it holds more).
#pragma once

#include <cstdint>
#include <string>

namespace app {

inline constexpr size_t kLongestAnswer = 255;

// The line being typed: its text, the cursor (0 = before the first character,
// text.size() = behind the last) and the mode.
struct AnswerLine {
  std::string text;
  int16_t cursor = 0;
  bool insert = false;
};

enum class EditEnd { kNone, kEnter, kBreak };

// What one key did: where the text changed (first index, -1 when it did not), a
// beep for a refused or unknown key, and whether the typing ends.
struct EditOutcome {
  int16_t firstChanged = -1;
  bool beep = false;
  EditEnd end = EditEnd::kNone;
};

// One BIOS key word (scan code << 8 | character code) applied to the line.
EditOutcome EditAnswer(AnswerLine& line, uint16_t key);

// One answer: typed at the keyboard with the editor shown at the cursor, or, when
// standard input is not the console, one line of it. May be empty.
std::string ReadAnswer();

}  // namespace app
