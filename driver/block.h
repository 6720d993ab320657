// The resident block that sbtalker hands each reader: one page of shared memory,
// a sealed memfd, that the reader maps at D000:0000.
//
//   D000:0000        the entry point (a far call here is a call to the driver)
//   D000:0100        the information block, 32 bytes:
//                      +0  "SBTK"      +4 entry offset 0000h   +6 entry segment D000h
//                      +8  version word 0100h (1.0)             +0Ah..+1Fh zero
//   D000:0120        the data area (information block + 20h):
//                      +000h buffer 1 (length byte, 255 characters)
//                      +100h buffer 2 (length byte, 255 characters)
//                      +200h..+208h the five voice words, +20Ah and +20Ch the
//                      argument words of codes 0 and 4
//   D000:032E-0FFF   unused
// The presence call answers ES:BX = D000:0100.
#pragma once

#include <cstdint>
#include <string>

#include "driver/engine/engine.h"
#include "protocol/driver_block.h"

namespace driver {

inline constexpr uint16_t kBlockSegment = 0xD000;
inline constexpr uint32_t kBlockSize = 0x1000;
inline constexpr uint16_t kEntryOffset = 0x0000;
inline constexpr uint16_t kInfoOffset = 0x0100;
inline constexpr uint16_t kDataOffset = kInfoOffset + protocol::kInfoBlockSize;
inline constexpr uint16_t kDriverVersion = 0x0100;  // also the answer to INT 2Fh AX=FBFFh

struct Block {
  int fd = -1;
  uint8_t* bytes = nullptr;  // kBlockSize bytes, shared with the reader
};

// A new block with its information block written; false and why on failure.
bool CreateBlock(Block& block, std::string& why);
void DestroyBlock(Block& block);

// The text of a buffer of the data area, by its length byte.
std::string BufferText(const Block& block, uint16_t buffer);
VoiceWords ReadVoiceWords(const Block& block);

}  // namespace driver
