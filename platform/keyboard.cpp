// The BIOS keyboard ring, kept in emulated memory as on the PC.
#include "platform/keyboard.h"

#include "platform/address_space.h"
#include "platform/host.h"

namespace platform {
namespace {

// Keys enter at the tail and leave at the head; both are offsets within the BIOS data segment, and
// equal offsets mean an empty ring. StoreKey moves only the tail and TakeKey only the head. The
// calls that look for a key pump the host first, so that input it holds can reach the ring.
constexpr uint16_t kBiosData = 0x0040;
constexpr FarPtr kHead{kBiosData, 0x001A};
constexpr FarPtr kTail{kBiosData, 0x001C};
constexpr uint16_t kRingStart = 0x001E;
constexpr uint16_t kRingEnd = 0x003E;  // exclusive

// Offsets advance by one two-byte word: 003Ch steps to 003Eh, which wraps to 001Eh.
uint16_t Next(uint16_t at) {
  at = static_cast<uint16_t>(at + 2);
  return at >= kRingEnd ? kRingStart : at;
}

}  // namespace

bool KeyRingEmpty() { return ReadWord(kHead) == ReadWord(kTail); }

// One of the 16 slots stays free, since filling it would make tail equal head, which reads as
// empty.
bool KeyRingFull() { return Next(ReadWord(kTail)) == ReadWord(kHead); }

bool StoreKey(uint16_t key_word) {
  if (KeyRingFull()) return false;
  uint16_t tail = ReadWord(kTail);
  WriteWord(FarPtr{kBiosData, tail}, key_word);
  WriteWord(kTail, Next(tail));
  return true;
}

bool KeyWaiting() {
  CurrentHost().PumpInput(0);
  return !KeyRingEmpty();
}

bool KeyRingHoldsCharacter(uint8_t character) {
  CurrentHost().PumpInput(0);
  for (uint16_t at = ReadWord(kHead); at != ReadWord(kTail); at = Next(at)) {
    const uint16_t key_word = ReadWord(FarPtr{kBiosData, at});
    // An extended key never matches, even when its low byte equals the character.
    if (!IsExtendedKey(key_word) && static_cast<uint8_t>(key_word) == character) return true;
  }
  return false;
}

bool TakeKey(uint16_t& key_word) {
  if (!KeyWaiting()) return false;
  uint16_t head = ReadWord(kHead);
  key_word = ReadWord(FarPtr{kBiosData, head});
  WriteWord(kHead, Next(head));
  return true;
}

uint16_t WaitKey() {
  CurrentHost().Flush();
  uint16_t key_word = 0;
  while (!TakeKey(key_word)) CurrentHost().PumpInput(-1);
  return key_word;
}

void FlushKeyboard() {
  CurrentHost().DiscardInput();
  WriteWord(kHead, kRingStart);
  WriteWord(kTail, kRingStart);
}

void ResetKeyboard() {
  WriteWord(kHead, kRingStart);
  WriteWord(kTail, kRingStart);
}

}  // namespace platform
