// The clause-mark rule of prose.h, the short-text rule, blank texts and words
// hyphenated across the line end.
#include "driver/prose.h"

#include <cstdint>

namespace driver {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

size_t Characters(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

bool StartsWith(std::string_view text, std::string_view with) {
  return text.substr(0, with.size()) == with;
}

constexpr std::string_view kMarks = ".,;:!?";
// What may close a clause after its mark: quotes and brackets.
constexpr std::string_view kClosers[] = {")", "]", "}", "\"", "'", "\u201D", "\u2019", "\u00BB"};
// The dashes (a lone hyphen between blanks and two hyphens are dashes by now).
constexpr std::string_view kDashes[] = {"\u2013", "\u2014"};

// Past the closing quotes and brackets at `at`.
size_t PastClosers(std::string_view text, size_t at) {
  for (bool more = true; more;) {
    more = false;
    for (std::string_view closer : kClosers)
      if (StartsWith(text.substr(at), closer)) {
        at += closer.size();
        more = true;
      }
  }
  return at;
}

// Where the clause mark at `at` ends (with its closers), or 0 when there is none
// there. A mark within a word ("3.14", "e.g") is none: a mark ends a clause before a
// blank or the end.
size_t MarkEnd(std::string_view text, size_t at) {
  size_t end = 0;
  if (kMarks.find(text[at]) != std::string_view::npos) {
    end = at + 1;
  } else {
    for (std::string_view dash : kDashes)
      if (StartsWith(text.substr(at), dash)) end = at + dash.size();
  }
  if (end == 0) return 0;
  end = PastClosers(text, end);
  return end == text.size() || IsBlank(text[end]) ? end : 0;
}

// The end of the last clause mark in the text, or 0.
size_t LastMarkEnd(std::string_view text) {
  for (size_t at = text.size(); at-- > 0;)
    if (const size_t end = MarkEnd(text, at)) return end;
  return 0;
}

bool EndsWithMark(std::string_view text) {
  const size_t end = LastMarkEnd(text);
  return end != 0 && end == text.size();
}

bool IsLetter(char c) {
  const auto b = static_cast<uint8_t>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80;
}

bool IsLowercase(char c) {
  const auto b = static_cast<uint8_t>(c);
  return (b >= 'a' && b <= 'z') || b >= 0x80;
}

// The kept words and the new text as one: a word hyphenated across the line end
// ("exam-" and "ple") becomes one word; else a blank between them.
std::string Joined(std::string_view kept, std::string_view text) {
  if (kept.empty()) return std::string(text);
  if (text.empty()) return std::string(kept);
  const bool hyphenated = kept.size() >= 2 && kept.back() == '-' &&
                          IsLetter(kept[kept.size() - 2]) && IsLowercase(text.front());
  std::string joined(hyphenated ? kept.substr(0, kept.size() - 1) : kept);
  if (!hyphenated) joined += ' ';
  joined += text;
  return joined;
}

}  // namespace

ProseStep JoinProse(std::string_view kept, std::string_view text) {
  const std::string_view words = Trimmed(text);
  const bool ends =
      words.empty() || Characters(words) < kShortTextCharacters || EndsWithMark(words);
  // A text that ends when nothing waits before it is spoken as it came (a blank text
  // stays the pause it is).
  if (ends && Trimmed(kept).empty()) return ProseStep{std::string(text), {}};
  std::string joined = Joined(Trimmed(kept), words);
  if (ends) return ProseStep{std::move(joined), {}};
  const size_t end = LastMarkEnd(joined);
  std::string rest(Trimmed(std::string_view(joined).substr(end)));
  if (rest.size() > kKeptAtMost) return ProseStep{std::move(joined), {}};
  joined.resize(end);
  while (!joined.empty() && IsBlank(joined.back())) joined.pop_back();
  return ProseStep{std::move(joined), std::move(rest)};
}

}  // namespace driver
