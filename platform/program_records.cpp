// The list of the program's record resets.
#include "platform/program_records.h"

#include <algorithm>
#include <vector>

namespace platform {
namespace {

// Built on first use: folders register from their static initializers, in any order.
std::vector<void (*)()>& Resets() {
  static std::vector<void (*)()> resets;
  return resets;
}

}  // namespace

void AtRecordsReset(void (*reset)()) {
  auto& all = Resets();
  if (std::find(all.begin(), all.end(), reset) == all.end()) all.push_back(reset);
}

void ResetProgramRecords() {
  for (void (*reset)() : Resets()) reset();
}

}  // namespace platform
