// The line editor of the file-name answer. The editing table decides by character
// code first and by scan code for extended keys (character code 0, or E0h with a
// scan code). The answer is shown where the cursor stood when typing began and
// wraps like printed text; after an edit the changed tail is printed again through
// the text screen and what a shorter answer left behind is blanked.
#include "app/read_answer.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/answer_parser.h"
#include "platform/host.h"
#include "platform/key_words.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "platform/video.h"
#include "screen/text_screen.h"

namespace app {
namespace {

enum class Action : uint8_t {
  kPlace,
  kEnter,
  kBackspace,
  kDelete,
  kLeft,
  kRight,
  kWordLeft,
  kWordRight,
  kHome,
  kEnd,
  kDeleteToEnd,
  kClear,
  kTab,
  kToggleInsert,
  kOverwrite,  // ignored, back to overwrite mode
  kIgnore,
  kBeep,
  kBreak,
};

// The actions in the order of their enum, with what each does to insert mode: Enter,
// the moves, the erasing of a tail or the whole answer, and Ctrl+J end it.
struct ActionRow {
  Action action;
  bool endsInsert;
};
constexpr ActionRow kActions[] = {
    {Action::kPlace, false},   {Action::kEnter, true},         {Action::kBackspace, false},
    {Action::kDelete, false},  {Action::kLeft, true},          {Action::kRight, true},
    {Action::kWordLeft, true}, {Action::kWordRight, true},     {Action::kHome, true},
    {Action::kEnd, true},      {Action::kDeleteToEnd, true},   {Action::kClear, true},
    {Action::kTab, false},     {Action::kToggleInsert, false}, {Action::kOverwrite, true},
    {Action::kIgnore, false},  {Action::kBeep, false},         {Action::kBreak, false},
};
constexpr bool ActionsInEnumOrder() {
  for (size_t i = 0; i < std::size(kActions); ++i)
    if (static_cast<size_t>(kActions[i].action) != i) return false;
  return std::size(kActions) == static_cast<size_t>(Action::kBreak) + 1;
}
static_assert(ActionsInEnumOrder());

bool EndsInsert(Action action) { return kActions[static_cast<size_t>(action)].endsInsert; }

// Character codes 0 to 31. Code 0 never gets here: it marks an extended key or,
// with scan code 0, Ctrl+Break. Ctrl+T has no task and is ignored.
constexpr Action kControlCodes[32] = {
    Action::kBreak,     Action::kPlace,       Action::kWordLeft,     Action::kBreak,
    Action::kPlace,     Action::kDeleteToEnd, Action::kWordRight,    Action::kBeep,
    Action::kBackspace, Action::kTab,         Action::kOverwrite,    Action::kHome,
    Action::kBeep,      Action::kEnter,       Action::kEnd,          Action::kPlace,
    Action::kPlace,     Action::kPlace,       Action::kToggleInsert, Action::kPlace,
    Action::kIgnore,    Action::kClear,       Action::kPlace,        Action::kPlace,
    Action::kPlace,     Action::kPlace,       Action::kPlace,        Action::kClear,
    Action::kRight,     Action::kLeft,        Action::kBeep,         Action::kBeep,
};

struct ScanAction {
  uint8_t scan;
  Action action;
};
constexpr uint8_t Scan(uint16_t key_word) { return platform::ScanCodeOf(key_word); }
// Extended keys with a task; the function keys do nothing, every other one beeps.
constexpr ScanAction kExtendedKeys[] = {
    {Scan(platform::kLeftKey.plain), Action::kLeft},
    {Scan(platform::kRightKey.plain), Action::kRight},
    {Scan(platform::kLeftKey.ctrl), Action::kWordLeft},
    {Scan(platform::kRightKey.ctrl), Action::kWordRight},
    {Scan(platform::kHomeKey.plain), Action::kHome},
    {Scan(platform::kEndKey.plain), Action::kEnd},
    {Scan(platform::kEndKey.ctrl), Action::kDeleteToEnd},
    {Scan(platform::kInsertKey.plain), Action::kToggleInsert},
    {Scan(platform::kDeleteKey.plain), Action::kDelete},
};

Action ActionFor(uint16_t key) {
  const uint8_t character = platform::CharacterOf(key);
  const uint8_t scan = platform::ScanCodeOf(key);
  if (!platform::IsExtendedKey(key))
    return character < 32 ? kControlCodes[character] : Action::kPlace;
  if (key == platform::kCtrlBreakKey) return Action::kBreak;
  for (const ScanAction& e : kExtendedKeys)
    if (e.scan == scan) return e.action;
  for (const platform::KeyForms& f : platform::kFunctionKeys)
    if (Scan(f.plain) == scan) return Action::kIgnore;
  return Action::kBeep;
}

bool IsWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void NoteChange(EditOutcome& out, size_t at) {
  const auto index = static_cast<int16_t>(at);
  out.firstChanged = out.firstChanged < 0 ? index : std::min(out.firstChanged, index);
}

// A character at the cursor; false when it would make the answer too long.
bool Place(AnswerLine& line, char c, EditOutcome& out) {
  const size_t at = static_cast<size_t>(line.cursor);
  if (!line.insert && at < line.text.size()) {
    line.text[at] = c;
  } else if (line.text.size() < kLongestAnswer) {
    line.text.insert(at, 1, c);
  } else {
    return false;
  }
  NoteChange(out, at);
  ++line.cursor;
  return true;
}

void Erase(AnswerLine& line, size_t at, size_t count, EditOutcome& out) {
  if (at >= line.text.size() || count == 0) return;
  line.text.erase(at, count);
  NoteChange(out, at);
}

}  // namespace

EditOutcome EditAnswer(AnswerLine& line, uint16_t key) {
  EditOutcome out;
  const Action action = ActionFor(key);
  const std::string& text = line.text;
  const auto length = static_cast<int16_t>(text.size());
  int16_t& cursor = line.cursor;

  if (EndsInsert(action)) line.insert = false;

  switch (action) {
    case Action::kPlace:
      if (!Place(line, static_cast<char>(key & 0xFF), out)) out.beep = true;
      break;
    case Action::kEnter:
      out.end = EditEnd::kEnter;
      break;
    case Action::kBackspace:
      if (cursor > 0) {
        --cursor;
        Erase(line, static_cast<size_t>(cursor), 1, out);
      } else {
        Erase(line, 0, 1, out);
      }
      break;
    case Action::kDelete:
      Erase(line, static_cast<size_t>(cursor), 1, out);
      break;
    case Action::kLeft:
      if (cursor > 0) --cursor;
      break;
    case Action::kRight:
      if (cursor < length) {
        ++cursor;
      } else if (!Place(line, ' ', out)) {
        out.beep = true;
      }
      break;
    case Action::kWordLeft:
      while (cursor > 0 && !IsWordCharacter(text[cursor - 1])) --cursor;
      while (cursor > 0 && IsWordCharacter(text[cursor - 1])) --cursor;
      break;
    case Action::kWordRight:
      while (cursor < length && IsWordCharacter(text[cursor])) ++cursor;
      while (cursor < length && !IsWordCharacter(text[cursor])) ++cursor;
      break;
    case Action::kHome:
      cursor = 0;
      break;
    case Action::kEnd:
      cursor = length;
      break;
    case Action::kDeleteToEnd:
      Erase(line, static_cast<size_t>(cursor), text.size(), out);
      break;
    case Action::kClear:
      Erase(line, 0, text.size(), out);
      cursor = 0;
      break;
    case Action::kTab: {
      const int16_t stop = static_cast<int16_t>((cursor / 8 + 1) * 8);
      while (cursor < stop) {
        if (!Place(line, ' ', out)) {
          out.beep = true;
          break;
        }
      }
      break;
    }
    case Action::kToggleInsert:
      line.insert = !line.insert;
      break;
    case Action::kOverwrite:
    case Action::kIgnore:
      break;
    case Action::kBeep:
      out.beep = true;
      break;
    case Action::kBreak:
      out.end = EditEnd::kBreak;
      break;
  }
  return out;
}

namespace {

void PrintCharacter(char c) { screen::PrintText(std::string_view(&c, 1)); }

// Characters one by one, so that each wraps on its own as it would when typed.
void PrintCharacters(std::string_view text) {
  for (char c : text) PrintCharacter(c);
}

void Beep() {
  // A bell printed in the pending-wrap column would take a line end first.
  if (!screen::IsRedirected() && screen::CursorColumn() < screen::kPendingWrapColumn) {
    screen::PrintText("\a");
  } else {
    platform::CurrentHost().Bell();
  }
}

// Where the answer's first character stands on the screen (column 1..80). Rows
// follow the text area when printing the answer scrolls it.
struct AnswerView {
  int row = 1;
  int column = 1;
};

int OffsetOf(const AnswerView& view, int index) { return view.column - 1 + index; }
int RowOf(const AnswerView& view, int index) {
  return view.row + OffsetOf(view, index) / platform::kScreenColumns;
}

void MoveCursorWithinArea(int row, int column) {
  const screen::TextArea area = screen::CurrentTextArea();
  if ((row < area.top || row > area.bottom) && row != screen::kLastRow) return;
  screen::MoveCursor(static_cast<int16_t>(row), static_cast<int16_t>(column));
}

// The cursor before character index of the answer, of which extent characters are
// on the screen. Behind the last one at the end of a row, the cursor takes the
// pending-wrap state as it would after typing: that character is printed again.
void PlaceCursor(const AnswerView& view, const std::string& text, int index, int extent) {
  const int offset = OffsetOf(view, index);
  if (index > 0 && index == extent && offset % platform::kScreenColumns == 0) {
    MoveCursorWithinArea(RowOf(view, index - 1), platform::kScreenColumns);
    PrintCharacter(text[static_cast<size_t>(index - 1)]);
  } else {
    MoveCursorWithinArea(RowOf(view, index), offset % platform::kScreenColumns + 1);
  }
}

// The answer changed from index first on: that tail again, blanks over what the
// earlier, longer answer left, and the rows moved up when the text area scrolled.
void ShowEdit(AnswerView& view, const AnswerLine& line, int first, int old_length) {
  const int length = static_cast<int>(line.text.size());
  const int extent = std::max(length, old_length);
  if (first >= 0 && first < extent) {
    PlaceCursor(view, line.text, first, old_length);
    PrintCharacters(std::string_view(line.text).substr(static_cast<size_t>(first)));
    for (int i = std::max(first, length); i < old_length; ++i) PrintCharacter(' ');
    view.row += screen::CursorRow() - RowOf(view, extent - 1);
  }
  PlaceCursor(view, line.text, line.cursor, extent);
}

[[noreturn]] void BreakTyping(const AnswerView& view, const AnswerLine& line, bool shown) {
  platform::FlushKeyboard();
  const int length = static_cast<int>(line.text.size());
  if (shown) {
    PlaceCursor(view, line.text, length, length);
  } else {
    PrintCharacters(line.text);
  }
  PrintCharacters("*Break*");
  platform::EndAfterBreak();
}

// The keyboard answer. When standard output is not the console the editor works
// unseen and the finished line is printed once, as typed text would stand.
std::string TypeAnswer() {
  const bool shown = !screen::IsRedirected();
  screen::BeginLineInput();
  if (shown && screen::CursorColumn() == screen::kPendingWrapColumn) screen::LineEnd();
  AnswerView view{screen::CursorRow(), screen::CursorColumn()};
  AnswerLine line;
  for (;;) {
    screen::BeginLineInput();
    // The cursor shows insert mode while a key is awaited, and only then.
    platform::SetCursorShape(line.insert ? platform::CursorShape::kInsert
                                         : platform::CursorShape::kStart);
    const uint16_t key = platform::WaitKey();
    platform::SetCursorShape(platform::CursorShape::kStart);
    screen::EndLineInput();
    const int old_length = static_cast<int>(line.text.size());
    const EditOutcome out = EditAnswer(line, key);
    if (out.end == EditEnd::kBreak) BreakTyping(view, line, shown);
    if (shown) ShowEdit(view, line, out.firstChanged, old_length);
    if (out.beep) Beep();
    if (out.end == EditEnd::kEnter) {
      const int length = static_cast<int>(line.text.size());
      if (shown) {
        PlaceCursor(view, line.text, length, length);
      } else {
        PrintCharacters(line.text);
      }
      screen::LineEnd();
      return line.text;
    }
  }
}

// The answer from redirected standard input: one line (the end of input is the
// empty answer), held at the longest answer, and printed as if it had been typed.
std::string TakeAnswerLine() {
  std::string line;
  if (!platform::CurrentHost().ReadStdinLine(line)) line.clear();
  if (line.size() > kLongestAnswer) line.resize(kLongestAnswer);
  PrintCharacters(line);
  screen::LineEnd();
  return line;
}

}  // namespace

std::string ReadAnswer() {
  for (;;) {
    const std::string line =
        platform::CurrentHost().StdinIsConsole() ? TypeAnswer() : TakeAnswerLine();
    ParsedAnswer parsed = ParseAnswer(line);
    if (parsed.oneItem) return std::move(parsed.item);
    screen::LineEnd();
    screen::PrintText("Redo from start");
    screen::LineEnd();
  }
}

}  // namespace app
