// Prints a text as one screen line, then speaks it.
#pragma once

#include <string_view>

namespace app {

// Asked between two pieces of a long line: true stops the line there.
using StopBetweenPieces = bool (*)();

// Prints the text, then speaks it whole in pieces the driver's buffer holds. With
// stop given, it is asked before every piece after the first; false when it
// stopped the line, true when every piece was spoken.
bool SpeakLine(std::string_view text, StopBetweenPieces stop = nullptr);

}  // namespace app
