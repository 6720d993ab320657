// The BIOS keyboard: a ring of 16 key words in the BIOS data area (head at 0040:001A,
// tail at 0040:001C, words at 0040:001E-003D), holding at most 15 keys. A key word
// is the scan code in the high byte and the character code in the low byte.
#pragma once

#include <cstdint>

#include "platform/key_words.h"

namespace platform {

// The keyboard handler's side: false (key not stored) when the ring is full.
bool StoreKey(uint16_t key_word);
bool KeyRingFull();
// The ring alone, without asking the host for input; for the host's pump.
bool KeyRingEmpty();

// INT 16h function 01h: is a key waiting? Moves waiting terminal input in first,
// without waiting for any.
bool KeyWaiting();
// INT 16h function 00h: takes the next key, waiting for one; the display is brought
// up to date before the wait.
uint16_t WaitKey();
// Whether any key in the ring has this character code (waiting terminal input moved
// in first, without waiting for any); nothing is taken, the order stays.
bool KeyRingHoldsCharacter(uint8_t character);
// Takes the next key if one is waiting (KeyWaiting first), else returns false.
bool TakeKey(uint16_t& key_word);
// Empties the ring and whatever the host holds for it.
void FlushKeyboard();

// Sets head and tail to an empty ring at the BIOS defaults; part of start-up.
void ResetKeyboard();

}  // namespace platform
