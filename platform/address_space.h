// The 1 MiB real-mode address space. Far addresses (segment:offset) and linear
// addresses are distinct types; every byte of emulated memory is reached through
// the procedures here, which also note writes that land in video memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

struct LinearAddress {
  uint32_t value = 0;
  friend constexpr bool operator==(LinearAddress, LinearAddress) = default;
};

inline constexpr uint32_t kAddressSpaceSize = 0x100000;

// segment * 16 + offset, wrapped at 1 MiB as on the 8086.
constexpr LinearAddress ToLinear(FarPtr p) {
  return {((uint32_t{p.segment} << 4) + p.offset) & (kAddressSpaceSize - 1)};
}
constexpr FarPtr Offset(FarPtr p, uint16_t by) {
  return {p.segment, static_cast<uint16_t>(p.offset + by)};
}

uint8_t ReadByte(LinearAddress at);
void WriteByte(LinearAddress at, uint8_t value);
uint16_t ReadWord(LinearAddress at);  // little endian
void WriteWord(LinearAddress at, uint16_t value);
inline uint8_t ReadByte(FarPtr at) { return ReadByte(ToLinear(at)); }
inline void WriteByte(FarPtr at, uint8_t value) { WriteByte(ToLinear(at), value); }
inline uint16_t ReadWord(FarPtr at) { return ReadWord(ToLinear(at)); }
inline void WriteWord(FarPtr at, uint16_t value) { WriteWord(ToLinear(at), value); }

// Block moves; overlapping ranges are moved as memmove does. Ranges that would run
// past 1 MiB wrap byte by byte.
void CopyBytes(LinearAddress to, LinearAddress from, uint32_t count);
void FillBytes(LinearAddress to, uint8_t value, uint32_t count);
// Bytes between emulated memory and the host's (a whole snapshot, for checks).
void ReadBytes(LinearAddress from, uint8_t* to, uint32_t count);
void WriteBytes(LinearAddress to, const uint8_t* from, uint32_t count);

// Shared memory handed over by the resident driver, mapped at segment:0000. The
// segment's linear address must be page aligned and the block must end below
// 1 MiB; false when it does not or when mmap fails.
bool MapSharedBlock(uint16_t segment, int fd, uint32_t size);
// Puts private zero pages back where a shared block was mapped.
void UnmapSharedBlock(uint16_t segment, uint32_t size);

// Video memory write tracking for the renderer: one flag per 80x25 cell, set by any
// write that touches the cell's character or attribute byte since the last call.
inline constexpr uint32_t kVideoLinear = 0xB8000;
inline constexpr int kVideoCells = 80 * 25;
bool TakeVideoTouched(bool (&touched)[kVideoCells]);  // copies and clears; true if any

// Scrolls of video memory, noted so that the renderer can scroll the terminal too
// instead of drawing every moved cell again. Rows count from 1.
struct VideoScroll {
  int top = 0, bottom = 0;     // the band: rows top+1..bottom moved up
  int count = 0;               // rows moved, one per scroll
  uint8_t blankAttribute = 7;  // the attribute of the blanked rows that came in
};
inline constexpr int kMaxVideoScrolls = 8;
struct VideoScrolls {
  VideoScroll scroll[kMaxVideoScrolls];
  int count = 0;
  bool overflowed = false;  // more bands than could be kept: the notes are lost
};
// Rows top+1..bottom move up one row and row bottom is filled with spaces of
// blank_attribute. The moved cells carry their written marks with them (a move
// writes nothing new, so a cell never written stays so), the blanked row is
// written, and the scroll is noted.
void ScrollVideoRows(int top, int bottom, uint8_t blank_attribute);
// The scrolls since the last call, oldest first, and clears them.
void TakeVideoScrolls(VideoScrolls& scrolls);

// Back to the power-on state (all zero, no shared blocks); for tests.
void ResetAddressSpace();

}  // namespace platform
