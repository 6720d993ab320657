// Where a statement stands in the sources, for the fatal report's address. The
// standard's std::source_location needs a builtin that clang 14 lacks with
// libstdc++ 12 (the fuzzers are built with clang); __builtin_FILE and
// __builtin_LINE are in every compiler the project builds with.
#pragma once

namespace platform {

struct SourcePlace {
  const char* file = "";
  unsigned line = 0;

  // As a default argument: the place of the call.
  static constexpr SourcePlace Here(const char* file = __builtin_FILE(),
                                    unsigned line = __builtin_LINE()) {
    return SourcePlace{file, line};
  }
};

}  // namespace platform
