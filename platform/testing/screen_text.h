// What video memory shows, as strings, so that tests of the screen compare strings.
#pragma once

#include <string>
#include <vector>

namespace platform::testing {

// The 80 characters of a row (counted from 1), the trailing blanks and NULs dropped.
std::string RowText(int row);

// The attributes of a row as one value when they are all alike, else -1.
int RowAttribute(int row);

// All 25 rows, for comparing a whole screen before and after.
std::vector<std::string> ScreenText();

}  // namespace platform::testing
