// A terminal for tests: a libvterm screen fed with the renderer's bytes, and a fake
// host whose every flush renders video memory into it, so that tests can check what
// a terminal would show against what video memory holds.
#pragma once

#include <vterm.h>

#include <functional>
#include <string>
#include <string_view>

#include "host/renderer.h"
#include "platform/testing/fake_host.h"
#include "platform/video.h"

namespace host::testing {

// An emulated terminal: a libvterm screen and the cursor visibility it was told.
class Vterm {
 public:
  Vterm(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<Vterm*>(user)->cursorVisible_ = value->boolean;
      if (prop == VTERM_PROP_CURSORSHAPE) static_cast<Vterm*>(user)->cursorShape_ = value->number;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Vterm() { vterm_free(vt_); }
  Vterm(const Vterm&) = delete;
  Vterm& operator=(const Vterm&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // Earlier contents: a letter per cell that tells its place, the cursor at (row, column).
  void PreFill(int row, int column) {
    std::string text;
    for (int r = 1; r <= rows_; ++r) {
      text += "\x1b[" + std::to_string(r) + ";1H";
      for (int c = 1; c < columns_; ++c) text += PreFilled(r, c);
    }
    text += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    Feed(text);
  }
  static char PreFilled(int row, int column) {
    return static_cast<char>('a' + (row * 7 + column) % 26);
  }

  VTermScreenCell CellAt(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  platform::CursorPlace Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
  }
  bool cursor_visible() const { return cursorVisible_; }
  // VTERM_PROP_CURSORSHAPE_BLOCK, _UNDERLINE or _BAR_LEFT.
  int cursor_shape() const { return cursorShape_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  int rows_, columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool cursorVisible_ = true;
  int cursorShape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
};

// ANSI's indexed colour for a PC colour (-1 for the terminal's default colour).
int IndexedColour(const VTermColor& colour);
int AnsiIndexFor(int pc_colour);

// The terminal cell at (term_row, column) shows screen cell (row, column) of video
// memory: glyph, colours and blink.
void ExpectShows(const Vterm& vt, int term_row, int column, int row);

// A fake host with an 80x25 terminal behind it: every Flush renders into the vterm.
// It starts on a screen full of text, written into video memory and shown, so that
// every cell is compared from then on.
class VtermHost : public platform::testing::FakeHost {
 public:
  explicit VtermHost(platform::CursorPlace start = {1, 1});
  void Flush() override;
  // Every cell shows as video memory holds it, and the cursor, its visibility and
  // its shape are the hardware cursor's (the terminal's own shape is a block).
  void ExpectTerminalShowsScreen() const;

  Vterm vt{25, 80};
  TerminalView view;
  ScreenSnapshot snapshot;
  size_t bytesWritten = 0;
  std::function<void()> afterFlush;
};

}  // namespace host::testing
