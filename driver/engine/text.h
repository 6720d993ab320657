// What the engine is given to say: the bytes of a text buffer made into UTF-8 that
// espeak-ng can speak. Valid UTF-8 stays UTF-8; anything else is read as code page
// 437. Control characters become blanks, so they are never spoken (nor end the text).
#pragma once

#include <string>
#include <string_view>

namespace driver {

bool IsValidUtf8(std::string_view bytes);

// The UTF-8 text that is spoken for the bytes of a text buffer.
std::string SpeakableText(std::string_view bytes);

}  // namespace driver
