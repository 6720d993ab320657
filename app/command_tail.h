// The command tail as the reader takes it, and the quiet-mode test on it.
#pragma once

#include <string>
#include <string_view>

namespace app {

// What DOS passed after the program name: blanks at the start removed, cut before
// the first CR or NUL, at most 127 characters, letters a to z made capitals.
std::string CommandTail();

// "/Q" anywhere in the tail, byte for byte.
bool HoldsQuietMarker(std::string_view tail);

}  // namespace app
