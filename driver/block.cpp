// Making, reading and releasing a reader's block.
#include "driver/block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace driver {
namespace {

// Low byte first: the bytes 00h 01h read as 0100h. The caller keeps at + 1 inside the mapping,
// since nothing is checked here.
uint16_t Word(const Block& block, uint32_t at) {
  return static_cast<uint16_t>(block.bytes[at] | block.bytes[at + 1] << 8);
}

void PutWord(Block& block, uint32_t at, uint16_t value) {
  block.bytes[at] = static_cast<uint8_t>(value);
  block.bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// Goes descriptor, size, seals, mapping, contents. Each later step needs the earlier ones, and a
// failure after the first releases what was already made.
bool CreateBlock(Block& block, std::string& why) {
  // Without MFD_ALLOW_SEALING the F_ADD_SEALS call below would be refused.
  block.fd = memfd_create("sbtalker-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (block.fd < 0) {
    why = std::string("memfd_create: ") + std::strerror(errno);
    return false;
  }
  // Sealed at its size, so that a reader's mapping always has memory behind it.
  if (ftruncate(block.fd, kBlockSize) != 0 ||
      fcntl(block.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    // The reason is taken before DestroyBlock, whose system calls may change errno.
    why = std::string("memfd: ") + std::strerror(errno);
    DestroyBlock(block);
    return false;
  }
  // MAP_SHARED makes the reader's writes to its buffers and voice words visible here, and these
  // writes visible to the reader.
  void* m = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block.fd, 0);
  if (m == MAP_FAILED) {
    why = std::string("mmap: ") + std::strerror(errno);
    DestroyBlock(block);
    return false;
  }
  block.bytes = static_cast<uint8_t*>(m);
  // A new memfd reads as zeros, so only the fields with a value are written and the rest of the
  // block stays zero.
  std::memcpy(block.bytes + kInfoOffset, "SBTK", 4);
  PutWord(block, kInfoOffset + protocol::kInfoEntryOffsetAt, kEntryOffset);
  PutWord(block, kInfoOffset + protocol::kInfoEntrySegmentAt, kBlockSegment);
  PutWord(block, kInfoOffset + 8, kDriverVersion);
  // The voice words a reader starts with, until its first code 2.
  VoiceWords defaults;
  // Same order as ReadVoiceWords reads them; the defaults give 0, 0, 5, 5, 5.
  const uint16_t words[5] = {defaults.leading0, defaults.leading1, defaults.volume, defaults.pitch,
                             defaults.speed};
  for (int i = 0; i < protocol::kVoiceWordCount; ++i)
    PutWord(block, kDataOffset + protocol::kVoiceWordsAt + 2 * i, words[i]);
  return true;
}

// Works on a half-made block too, and a second call does nothing because the fields are reset.
void DestroyBlock(Block& block) {
  if (block.bytes) munmap(block.bytes, kBlockSize);
  if (block.fd >= 0) close(block.fd);
  block = Block{};
}

// Here buffer is an offset in the data area: 100h puts the length byte at block offset 220h and
// the text from 221h. A length byte reaches 255 at most, and zero bytes in the text are kept.
std::string BufferText(const Block& block, uint16_t buffer) {
  const uint8_t* at = block.bytes + kDataOffset + buffer;
  return std::string(reinterpret_cast<const char*>(at + 1), at[0]);
}

VoiceWords ReadVoiceWords(const Block& block) {
  uint32_t at = kDataOffset + protocol::kVoiceWordsAt;
  return VoiceWords{Word(block, at), Word(block, at + 2), Word(block, at + 4), Word(block, at + 6),
                    Word(block, at + 8)};
}

}  // namespace driver
