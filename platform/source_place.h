// Where a statement stands in its source file, for the fatal report's address (the
// file's module number comes from the build). The standard's std::source_location
// needs a builtin that clang 14 lacks with libstdc++ 12 (the fuzzers are built with
// clang); __builtin_LINE is in every compiler the project builds with.
#pragma once

namespace platform {

struct SourcePlace {
  unsigned line = 0;

  // As a default argument: the place of the call.
  static constexpr SourcePlace Here(unsigned line = __builtin_LINE()) { return SourcePlace{line}; }
};

}  // namespace platform
