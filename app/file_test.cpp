// FileTest over DOS Find First: ordinary files first, and only when none matches,
// a second search with directories admitted.
#include "app/file_test.h"

#include "platform/find_first.h"

namespace app {

int16_t FileTest(std::string_view name, int16_t& result) {
  if (name.size() > kLongestTestedName) return result = 0;
  platform::FoundEntry found;
  int error = platform::FindFirst(name, 0, found);
  if (error == platform::kDosNoMoreFiles) {
    error = platform::FindFirst(name, platform::kAttributeDirectory, found);
    result = static_cast<int16_t>(error == 0 ? 2 : error == platform::kDosNoMoreFiles ? 0 : -error);
  } else {
    result = static_cast<int16_t>(error == 0 ? 1 : -error);
  }
  return result;
}

}  // namespace app
