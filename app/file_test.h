// FileTest: does an ordinary file of this name exist? Result codes: 1 an ordinary
// file matches (wildcards take part), 2 only a directory matches, 0 nothing
// matches, minus the DOS error when a search fails otherwise.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

// The longest name the routine takes; a longer one is reported as not found (0)
// without a search.
inline constexpr size_t kLongestTestedName = 255;

// Writes the code into result and returns it.
int16_t FileTest(std::string_view name, int16_t& result);

}  // namespace app
