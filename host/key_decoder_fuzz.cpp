// Terminal bytes through the key decoder. The first byte of an input chooses how
// the rest is cut into reads; all reads arrive at one moment, so the keys must be
// the same as for the bytes in one read, unfinished input stays small, and once
// the escape timeout has passed nothing is left waiting.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "host/key_decoder.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 8 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr uint64_t kNow = 1'000'000;

  host::KeyDecoder whole;
  std::vector<uint16_t> whole_keys;
  host::DecodeKeyBytes(whole, bytes, kNow, whole_keys);

  host::KeyDecoder cut;
  std::vector<uint16_t> cut_keys;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    host::DecodeKeyBytes(cut, bytes.substr(at, piece), kNow, cut_keys);
    fuzz::Require(cut.pending.size() <= 64);
  }
  fuzz::Require(cut_keys == whole_keys);
  fuzz::Require(cut.pending == whole.pending);

  host::ExpireKeyInput(whole, kNow + host::kEscapeTimeoutMicros, whole_keys);
  host::ExpireKeyInput(cut, kNow + host::kEscapeTimeoutMicros, cut_keys);
  fuzz::Require(cut_keys == whole_keys);
  fuzz::Require(whole.pending.empty() && !host::KeyInputDeadline(whole));
  return 0;
}
