// The command tail as the reader takes it, and the quiet-mode test on it.
#pragma once

#include <string>
#include <string_view>

namespace app {

// What DOS passed after the program name: blanks at the start removed, cut before
// the first CR or NUL, at most 127 characters, letters a to z made capitals.
std::string CommandTail();

// The marker of quiet mode: no title screen and no narrowed text area.
inline constexpr std::string_view kQuietMarker = "/Q";

// kQuietMarker anywhere in the tail, byte for byte.
bool HoldsQuietMarker(std::string_view tail);

}  // namespace app
