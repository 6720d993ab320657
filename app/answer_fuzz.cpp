// The file-name answer under random keys and lines: the line editor keeps its text
// at most 255 characters with the cursor inside it and reports the first changed
// place inside the text, and the parser's item is no longer than its line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/answer_parser.h"
#include "app/read_answer.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  app::AnswerLine line;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint16_t key = static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
    const size_t before = line.text.size();
    const app::EditOutcome outcome = app::EditAnswer(line, key);
    fuzz::Require(line.text.size() <= app::kLongestAnswer);
    fuzz::Require(line.cursor >= 0 && static_cast<size_t>(line.cursor) <= line.text.size());
    fuzz::Require(outcome.firstChanged >= -1);
    fuzz::Require(outcome.firstChanged <= static_cast<int>(std::max(before, line.text.size())));
    if (outcome.end != app::EditEnd::kNone) break;
  }
  const app::ParsedAnswer parsed = app::ParseAnswer(line.text);
  fuzz::Require(parsed.item.size() <= line.text.size());
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  fuzz::Require(app::ParseAnswer(raw).item.size() <= raw.size());
  return 0;
}
