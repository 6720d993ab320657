// The answer parser.
#include "app/answer_parser.h"

namespace app {

// Searches and cuts views of the line and copies just the returned item, so the result does not
// depend on the caller's buffer.
ParsedAnswer ParseAnswer(std::string_view line) {
  constexpr auto npos = std::string_view::npos;
  size_t start = line.find_first_not_of(' ');
  if (start == npos) return {true, ""};

  if (line[start] == '"') {
    const size_t close = line.find('"', start + 1);
    if (close == npos) return {true, std::string(line.substr(start + 1))};
    const bool rest_blank = line.find_first_not_of(' ', close + 1) == npos;
    return {rest_blank, std::string(line.substr(start + 1, close - start - 1))};
  }

  const size_t comma = line.find(',', start);
  std::string_view item = line.substr(start, comma == npos ? npos : comma - start);
  // For a lone comma the item is empty: find_last_not_of gives npos, npos + 1 wraps to 0, and the
  // item stays empty.
  item = item.substr(0, item.find_last_not_of(' ') + 1);
  return {comma == npos, std::string(item)};
}

}  // namespace app
