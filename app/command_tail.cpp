// The command tail, read from the program segment prefix.
#include "app/command_tail.h"

#include <algorithm>

#include "platform/address_space.h"
#include "platform/psp.h"

namespace app {

// Copies the counted tail byte by byte and makes capitals on the way; HoldsQuietMarker compares
// exactly, so a typed /q is found only in that converted copy.
std::string CommandTail() {
  constexpr uint8_t kLongestTail = 127;
  // The count byte can say up to 255, but the prefix has room for 127 characters behind it.
  const uint8_t length = std::min(platform::ReadByte(platform::kCommandTail), kLongestTail);
  std::string tail;
  for (uint8_t i = 0; i < length; ++i) {
    const uint8_t c = platform::ReadByte(platform::Offset(platform::kCommandTail, uint16_t(1 + i)));
    if (c == '\r' || c == '\0') break;
    if (c == ' ' && tail.empty()) continue;
    tail += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return tail;
}

bool HoldsQuietMarker(std::string_view tail) {
  return tail.find(kQuietMarker) != std::string_view::npos;
}

}  // namespace app
