// Prints a text as one screen line, then speaks it.
#pragma once

#include <string_view>

namespace app {

void SpeakLine(std::string_view text);

}  // namespace app
