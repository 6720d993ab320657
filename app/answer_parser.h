// Taking a typed answer line apart into its one item.
#pragma once

#include <string>
#include <string_view>

namespace app {

struct ParsedAnswer {
  bool oneItem = false;  // false: more than one item, "Redo from start"
  std::string item;
};

// Blanks at the start are skipped. An item in double quotes runs to the next double
// quote (or the end of the line), blanks and commas included, and only blanks may
// follow it; any other item runs to the first comma, its trailing blanks removed,
// and a comma means a second item.
ParsedAnswer ParseAnswer(std::string_view line);

}  // namespace app
