// What every fuzz target reads its input with, and how it reports a broken
// invariant (an abort, which libFuzzer keeps as a finding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The input as a stream of bytes; past its end every read gives 0.
struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Empty() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() {  // little-endian, the low byte first
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
};

// The place of the broken invariant is printed first, so that a finding's log says
// which one broke (__builtin_FILE and __builtin_LINE as default arguments give the
// caller's place in every compiler the project builds with).
inline void Require(bool condition, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "broken invariant at %s:%d\n", file, line);
  std::abort();
}

}  // namespace fuzz
