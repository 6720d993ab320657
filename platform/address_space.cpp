// The 1 MiB address space, one anonymous mapping so that shared blocks can be
// mapped over parts of it with MAP_FIXED.
#include "platform/address_space.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace platform {
namespace {

// Holds emulated memory in one mapping and records which video cells were written or scrolled
// since those records were last taken. The byte, word and block routines mask addresses to 1 MiB,
// and the writers pass their range to NoteWrite, which sets the marks that TakeVideoTouched hands
// over and clears. ScrollVideoRows moves cells and marks itself and adds to a separate list, which
// TakeVideoScrolls empties. The marks and the list are plain globals without locking.
uint8_t* Memory() {
  // Mapped once, on first use. The base stays put afterwards, since the MAP_FIXED calls below
  // replace pages in place.
  static uint8_t* memory = [] {
    void* m = mmap(nullptr, kAddressSpaceSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (m == MAP_FAILED) std::abort();
    return static_cast<uint8_t*>(m);
  }();
  return memory;
}

bool video_touched[kVideoCells];
bool any_video_touched = false;
VideoScrolls video_scrolls;

void NoteWrite(uint32_t first, uint32_t count) {
  constexpr uint32_t video_end = kVideoLinear + kVideoCells * 2;
  uint32_t last = first + count;  // exclusive; callers keep it within 1 MiB
  if (count == 0 || last <= kVideoLinear || first >= video_end) return;
  uint32_t from = (std::max(first, kVideoLinear) - kVideoLinear) / 2;
  // Rounds up where the start rounds down, so half a cell marks the whole: one byte at offset 3
  // gives from 1 and to (4 + 1) / 2 = 2, which is cell 1 alone.
  uint32_t to = (std::min(last, video_end) - kVideoLinear + 1) / 2;
  std::fill(video_touched + from, video_touched + to, true);
  any_video_touched = true;
}

uint32_t PageSize() { return static_cast<uint32_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

uint8_t ReadByte(LinearAddress at) { return Memory()[at.value & (kAddressSpaceSize - 1)]; }

void WriteByte(LinearAddress at, uint8_t value) {
  uint32_t a = at.value & (kAddressSpaceSize - 1);
  Memory()[a] = value;
  NoteWrite(a, 1);
}

uint16_t ReadWord(LinearAddress at) {
  // ReadByte masks each address by itself, so a word at 0xFFFFF takes its high byte from address
  // 0.
  return static_cast<uint16_t>(ReadByte(at) | (ReadByte(LinearAddress{at.value + 1}) << 8));
}

void WriteWord(LinearAddress at, uint16_t value) {
  WriteByte(at, static_cast<uint8_t>(value));
  WriteByte(LinearAddress{at.value + 1}, static_cast<uint8_t>(value >> 8));
}

void CopyBytes(LinearAddress to, LinearAddress from, uint32_t count) {
  uint32_t t = to.value & (kAddressSpaceSize - 1), f = from.value & (kAddressSpaceSize - 1);
  // Both ranges must end within 1 MiB for the single move; if either crosses the top, the bytes go
  // one at a time through WriteByte, which wraps and marks each.
  if (t + count <= kAddressSpaceSize && f + count <= kAddressSpaceSize) {
    std::memmove(Memory() + t, Memory() + f, count);
    NoteWrite(t, count);
    return;
  }
  if (t > f) {
    for (uint32_t i = count; i-- > 0;)
      WriteByte(LinearAddress{t + i}, ReadByte(LinearAddress{f + i}));
  } else {
    for (uint32_t i = 0; i < count; ++i)
      WriteByte(LinearAddress{t + i}, ReadByte(LinearAddress{f + i}));
  }
}

void FillBytes(LinearAddress to, uint8_t value, uint32_t count) {
  uint32_t t = to.value & (kAddressSpaceSize - 1);
  if (t + count <= kAddressSpaceSize) {
    std::memset(Memory() + t, value, count);
    NoteWrite(t, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) WriteByte(LinearAddress{t + i}, value);
}

void ReadBytes(LinearAddress from, uint8_t* to, uint32_t count) {
  uint32_t f = from.value & (kAddressSpaceSize - 1);
  if (f + count <= kAddressSpaceSize) {
    std::memcpy(to, Memory() + f, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) to[i] = ReadByte(LinearAddress{f + i});
}

void WriteBytes(LinearAddress to, const uint8_t* from, uint32_t count) {
  uint32_t t = to.value & (kAddressSpaceSize - 1);
  if (t + count <= kAddressSpaceSize) {
    std::memcpy(Memory() + t, from, count);
    NoteWrite(t, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) WriteByte(LinearAddress{t + i}, from[i]);
}

bool MapSharedBlock(uint16_t segment, int fd, uint32_t size) {
  uint32_t base = uint32_t{segment} << 4;
  // The base is at most 0xFFFF0, so the subtraction cannot go below zero. MAP_FIXED needs the
  // page-aligned base.
  if (size == 0 || base % PageSize() != 0 || size > kAddressSpaceSize - base) return false;
  // Replaces the pages that were there, so their former contents are gone. No video cell is marked
  // by this.
  void* m = mmap(Memory() + base, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
  return m != MAP_FAILED;
}

void UnmapSharedBlock(uint16_t segment, uint32_t size) {
  uint32_t base = uint32_t{segment} << 4;
  if (size == 0 || base % PageSize() != 0 || size > kAddressSpaceSize - base) return;
  // A mapping covers whole pages, so the size is rounded up to take all of them back: with
  // 4096-byte pages, 5000 becomes 8192.
  uint32_t length = (size + PageSize() - 1) / PageSize() * PageSize();
  mmap(Memory() + base, std::min(length, kAddressSpaceSize - base), PROT_READ | PROT_WRITE,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

bool TakeVideoTouched(bool (&touched)[kVideoCells]) {
  std::copy(std::begin(video_touched), std::end(video_touched), touched);
  bool any = any_video_touched;
  std::fill(std::begin(video_touched), std::end(video_touched), false);
  any_video_touched = false;
  return any;
}

void ScrollVideoRows(int top, int bottom, uint8_t blank_attribute) {
  constexpr int kColumns = 80;
  if (top < 1 || bottom > 25 || top > bottom) return;
  const auto cells = static_cast<size_t>((bottom - top) * kColumns);
  uint8_t* band = Memory() + kVideoLinear + static_cast<uint32_t>((top - 1) * kColumns * 2);
  std::memmove(band, band + kColumns * 2, cells * 2);
  // Marks are moved by the same rows as the cells. The length is in bytes, which works as a cell
  // count because a bool takes one byte here. For rows 2 to 5, 240 marks move from index 160 to
  // 80.
  std::memmove(video_touched + (top - 1) * kColumns, video_touched + top * kColumns, cells);
  for (int column = 0; column < kColumns; ++column) {
    band[cells * 2 + static_cast<size_t>(column) * 2] = ' ';
    band[cells * 2 + static_cast<size_t>(column) * 2 + 1] = blank_attribute;
  }
  std::fill_n(video_touched + (bottom - 1) * kColumns, kColumns, true);
  any_video_touched = true;

  VideoScrolls& notes = video_scrolls;
  // Memory and marks are already up to date here; after an overflow just the notes stop, until
  // TakeVideoScrolls resets them.
  if (notes.overflowed) return;
  if (notes.count > 0) {
    VideoScroll& last = notes.scroll[notes.count - 1];
    // Merges with the newest note alone, which keeps the order: bands A, B, A make three notes.
    // This comes before the check for a full list, so a repeat of the last band still fits.
    if (last.top == top && last.bottom == bottom && last.blankAttribute == blank_attribute) {
      ++last.count;
      return;
    }
  }
  if (notes.count == kMaxVideoScrolls) {
    notes.overflowed = true;
    return;
  }
  notes.scroll[notes.count++] = VideoScroll{top, bottom, 1, blank_attribute};
}

void TakeVideoScrolls(VideoScrolls& scrolls) {
  scrolls = video_scrolls;
  video_scrolls = VideoScrolls{};
}

void ResetAddressSpace() {
  // Fresh anonymous pages over the whole range zero the memory and drop any shared block in one
  // step.
  mmap(Memory(), kAddressSpaceSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
       -1, 0);
  std::fill(std::begin(video_touched), std::end(video_touched), false);
  any_video_touched = false;
  video_scrolls = VideoScrolls{};
}

}  // namespace platform
