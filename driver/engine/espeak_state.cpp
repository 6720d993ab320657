// libespeak-ng's writable segments saved and put back (see espeak_state.h).
#include "driver/engine/espeak_state.h"

#include <espeak-ng/speak_lib.h>
#include <link.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own (sanitizer/allocator_interface.h, which GCC does not install).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace driver {
namespace {

constexpr unsigned kRandSeed = 1;  // the C library's own start: as if never seeded

struct Segment {
  char* start = nullptr;
  std::vector<char> saved;
};

std::vector<Segment> g_saved;

// PT_LOAD segments with PF_W of libespeak-ng, less the part made read-only once
// relocated (PT_GNU_RELRO), which writing would fault on.
int SaveWritable(dl_phdr_info* info, size_t, void* found) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libespeak-ng") == nullptr)
    return 0;
  uintptr_t relro_end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    if (h.p_type == PT_GNU_RELRO) relro_end = info->dlpi_addr + h.p_vaddr + h.p_memsz;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    if (h.p_type != PT_LOAD || (h.p_flags & PF_W) == 0) continue;
    uintptr_t start = info->dlpi_addr + h.p_vaddr;
    const uintptr_t end = start + h.p_memsz;
    if (relro_end > start && relro_end <= end) start = relro_end;
    if (start >= end) continue;
    Segment& segment = g_saved.emplace_back();
    segment.start = reinterpret_cast<char*>(start);
    segment.saved.assign(segment.start, segment.start + (end - start));
  }
  *static_cast<bool*>(found) = true;
  return 1;
}

}  // namespace

size_t SaveEspeakState() {
  espeak_Synth("", 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
  g_saved.clear();
  bool found = false;
  dl_iterate_phdr(SaveWritable, &found);
  srand(kRandSeed);
  size_t bytes = 0;
  for (const Segment& s : g_saved) bytes += s.saved.size();
  return found ? bytes : 0;
}

void RestoreEspeakState() {
  for (const Segment& s : g_saved) std::memcpy(s.start, s.saved.data(), s.saved.size());
  srand(kRandSeed);
}

size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator stands in for the C library's, whose count stays 0.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // the blocks in the arenas and those mapped alone
#endif
}

}  // namespace driver
