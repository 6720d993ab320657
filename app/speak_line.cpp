// SpeakLine: a text printed once as one screen line, then spoken whole in pieces
// that the driver's text buffer can hold; the caller may stop it
// between two pieces.
#include "app/speak_line.h"

#include "screen/text_screen.h"
#include "speech/speech_driver.h"

namespace app {
namespace {

constexpr size_t kLongestSpokenText = speech::kLongestDriverText;

// The length of the next piece: all of it when it fits, else up to and including
// the last blank within the limit, else the limit.
size_t NextPieceLength(std::string_view rest) {
  if (rest.size() <= kLongestSpokenText) return rest.size();
  size_t blank = rest.substr(0, kLongestSpokenText).find_last_of(' ');
  return blank == std::string_view::npos ? kLongestSpokenText : blank + 1;
}

}  // namespace

bool SpeakLine(std::string_view text, StopBetweenPieces stop) {
  screen::PrintLine(text);
  for (bool first = true; first || !text.empty(); first = false) {
    if (!first && stop && stop()) return false;
    size_t length = NextPieceLength(text);
    speech::SpeakText(text.substr(0, length));
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace app
