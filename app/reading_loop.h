// Reading the found file aloud, line by line, with the voice keys between lines.
#pragma once

#include <string>
#include <string_view>

namespace app {

[[noreturn]] void ReadFileAloud(std::string_view fileName);
std::string ReadTextLine();
bool AtEndOfFile();
std::string PollKey();

}  // namespace app
