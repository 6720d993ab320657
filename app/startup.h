// The reader's flow from start-up to the found file: quiet mode, the title, the
// voice, the driver (or the refusal), and the file-name question.
#pragma once

#include <string_view>

namespace app {

// The texts of the start-up and the question, exactly as the reader shows them.
inline constexpr std::string_view kQuestion = "Enter the Name of the Text file: ";
inline constexpr std::string_view kByeBye = "Bye Bye";
inline constexpr std::string_view kNotFound = "I can not find ";
inline constexpr std::string_view kTryAgain = "Please... Try again.";
inline constexpr std::string_view kRefusal = "You must load SBTALKER to run this program.";

// The whole run; it ends the program in every case.
[[noreturn]] void RunReader();

}  // namespace app
