// The driver's resident block as both sides see it: the multiplex numbers that find
// and ask the driver, the information block the presence call points at, the data
// area behind it with its two text buffers and voice words, and the call codes of a
// far call to the driver's entry point. All offsets are bytes; words are 16-bit
// little-endian, as on the PC.
#pragma once

#include <cstdint>

namespace protocol {

// INT 2Fh with these in AX. The presence call answers AX = 0 and ES:BX = the
// information block; FBFFh answers the driver's version word.
inline constexpr uint16_t kPresenceCall = 0xFBFB;
inline constexpr uint16_t kVersionCall = 0xFBFF;

// The information block: the entry point's far address, and the data area right
// after the block, in the entry point's segment.
inline constexpr uint16_t kInfoEntryOffsetAt = 4;
inline constexpr uint16_t kInfoEntrySegmentAt = 6;
inline constexpr uint16_t kInfoBlockSize = 0x20;

// The data area. A text buffer is a length byte and that many characters, with no
// terminator; bytes past the length are left as they were.
inline constexpr uint16_t kTextBuffer1 = 0x000;
inline constexpr uint16_t kTextBuffer2 = 0x100;
inline constexpr uint16_t kMaxTextLength = 255;
// Five voice words: leading word 0, leading word 1, volume, pitch, speed.
inline constexpr uint16_t kVoiceWordsAt = 0x200;
inline constexpr int kVoiceWordCount = 5;
// Volume, pitch and speed run from the lowest to the highest step; the middle one
// is the driver's own, where a reader starts. A word outside counts as its bound.
inline constexpr int kLowestVoiceStep = 0;
inline constexpr int kHighestVoiceStep = 9;
inline constexpr int kMiddleVoiceStep = 5;
inline constexpr int kVoiceSteps = kHighestVoiceStep - kLowestVoiceStep + 1;
inline constexpr uint16_t kCode0WordAt = 0x20A;
inline constexpr uint16_t kCode4WordAt = 0x20C;
// The bytes of the data area a reader uses.
inline constexpr uint16_t kDataAreaSize = 0x20E;

// The code in AL of a far call to the entry point.
enum class CallCode : uint8_t {
  kTranscribeWithWord = 0,  // as kTranscribe; the word at 20Ah goes along
  kSetVoice = 2,            // take the voice words
  kCode3 = 3,               // buffers 1 and 2; no meaning in sbtalker
  kCode4 = 4,               // the word at 20Ch; no meaning in sbtalker
  kChooseVoice = 5,         // the engine voice named in buffer 1; AX 1 when chosen
  kTranscribe = 6,          // buffer 1 as phonemes into buffer 2; AX their length
  kSpeak = 7,               // speak buffer 1; answered once it has been heard
  kCode8 = 8,               // buffer 2 and the words at 202h-208h; no meaning in sbtalker
  kCode9 = 9,               // as code 8
};

}  // namespace protocol
