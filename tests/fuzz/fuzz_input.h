// What every fuzz target reads its input with, and how it reports a broken
// invariant (an abort, which libFuzzer keeps as a finding).
#pragma once

#include <cstddef>
#include <cstdint>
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

inline void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace fuzz
