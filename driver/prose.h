// Lines of prose heard as sentences: a reader's text that ends in mid-clause is
// spoken up to its last clause mark, and the words after it wait to be spoken at
// the start of the reader's next text, as one utterance with it. Pure: the session
// keeps the words, and decides when they are spoken on their own.
#pragma once

#include <string>
#include <string_view>

namespace driver {

// A text under this many characters (its blanks at either end aside) is short: a
// heading, a list item, a line of verse, a paragraph's last line. It is spoken to
// its end. Hard-wrapped prose fills 65 to 80 columns, so half the reader's screen
// is well under its lines and over most headings and items.
inline constexpr size_t kShortTextCharacters = 40;

// Kept words longer than this (bytes) are spoken however they end: a text without
// clause marks is never held back for more than a few lines.
inline constexpr size_t kKeptAtMost = 255;

struct ProseStep {
  std::string now;   // to speak now as one utterance; empty when all of it waits
  std::string kept;  // the words that wait for the next text
};

// The step for a new text (UTF-8, made speakable) after the words kept so far.
ProseStep JoinProse(std::string_view kept, std::string_view text);

}  // namespace driver
