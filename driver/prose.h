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

// Kept words longer than this (bytes) are spoken however they end: a wrapped line
// with no clause mark waits whole, but two do not, so that what the reader shows
// runs at most a line ahead of what is heard.
inline constexpr size_t kKeptAtMost = 100;

struct ProseStep {
  std::string now;   // to speak now as one utterance; empty when all of it waits
  std::string kept;  // the words that wait for the next text
};

// The step for a new text (UTF-8, made speakable) after the words kept so far.
ProseStep JoinProse(std::string_view kept, std::string_view text);

}  // namespace driver
