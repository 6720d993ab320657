// The command tail in the program segment prefix, filled from the process's
// arguments the way DOS copies what was typed after the program name.
#include "platform/psp.h"

#include <string>
#include <string_view>

namespace platform {

void StoreCommandTail(int argc, const char* const* argv) {
  constexpr size_t kLongestTail = 127;
  std::string tail;
  for (int i = 1; i < argc && tail.size() < kLongestTail; ++i) {
    tail += ' ';
    tail += std::string_view(argv[i]);
  }
  if (tail.size() > kLongestTail) tail.resize(kLongestTail);

  WriteByte(kCommandTail, static_cast<uint8_t>(tail.size()));
  for (size_t i = 0; i < tail.size(); ++i)
    WriteByte(Offset(kCommandTail, static_cast<uint16_t>(1 + i)), static_cast<uint8_t>(tail[i]));
  WriteByte(Offset(kCommandTail, static_cast<uint16_t>(1 + tail.size())), '\r');
}

}  // namespace platform
