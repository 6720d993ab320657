// DOS file numbers over host file descriptors, each read through its own buffer so
// that a byte-at-a-time reader costs one system call per buffer, not per byte.
// Names and text pass through the host's code page (Host::PcNameToHost, HostTextToPc).
#include "platform/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/host.h"

namespace platform {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

struct DosFile {
  int fd = -1;
  std::unique_ptr<uint8_t[]> buffer;
  size_t next = 0;  // first unread byte in buffer
  size_t end = 0;   // bytes held in buffer
  bool atEnd = false;
  int error = 0;  // a read failure stays with the file
  // The stretch of text being handed out, in code page 437 when the file holds it
  // in UTF-8; it runs up to the next CR, LF, Ctrl-Z or the end of the file.
  std::string stretch;
  size_t stretchAt = 0;
  bool rawToBoundary = false;  // a stretch too long to hold goes out as it is
};

std::array<DosFile, kMaxFileNumber + 1> files;  // index 0 unused, as in DOS

DosFile* OpenSlot(int number) {
  if (number < 1 || number > kMaxFileNumber || files[number].fd < 0) return nullptr;
  return &files[number];
}

int ReadFailure(int error) {
  switch (error) {
    case EISDIR:
      return kPathFileAccessError;
    case ENOMEM:
      return kOutOfMemory;
    default:
      return kDeviceIoError;
  }
}

// Whether the directory part of a name exists as a directory; tells "file not
// found" from "path not found".
bool DirectoryPartExists(const std::string& name) {
  size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return true;
  std::string directory = slash == 0 ? "/" : name.substr(0, slash);
  struct stat st {};
  return stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenFailure(int error, const std::string& name) {
  switch (error) {
    case ENOENT:
      return DirectoryPartExists(name) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kPermissionDenied;
    case ENAMETOOLONG:
      return kBadFileName;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENOMEM:
      return kOutOfMemory;
    case EIO:
      return kDeviceIoError;
    default:  // EISDIR, ELOOP and the rest: the name is there but cannot be read
      return kPathFileAccessError;
  }
}

// Refills the buffer when it is used up; 0 with a byte ready, else a report number.
int Fill(DosFile& file) {
  if (file.next < file.end) return 0;
  if (file.error) return file.error;
  if (file.atEnd) return kInputPastEnd;
  ssize_t got;
  do {
    got = read(file.fd, file.buffer.get(), kBufferSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return file.error = ReadFailure(errno);
  file.next = 0;
  file.end = static_cast<size_t>(got);
  if (got == 0) {
    file.atEnd = true;
    return kInputPastEnd;
  }
  return 0;
}

// The number of NUL bytes at the start of bytes[0, size): eight at a time, which
// the compiler widens further, so that a long run goes at memory speed.
size_t LeadingNuls(const uint8_t* bytes, size_t size) {
  size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    uint64_t any = 0;
    for (size_t word = 0; word < 64; word += 8) {
      uint64_t w;
      std::memcpy(&w, bytes + at + word, sizeof w);
      any |= w;
    }
    if (any) break;
  }
  while (at < size && bytes[at] == 0) ++at;
  return at;
}

constexpr uint8_t kLineFeed = 10, kCarriageReturn = 13, kCtrlZ = 26;
// Longer than any line the reader can take, so that such a line still fails on the
// file's own bytes.
constexpr size_t kLongestStretch = 32768;

bool IsBoundary(uint8_t byte) {
  return byte == kCarriageReturn || byte == kLineFeed || byte == kCtrlZ;
}

// Makes the next byte to hand out ready: 0 with it at stretch[stretchAt] or, for a
// boundary byte, at buffer[next]; else a report number. The bytes up to the next
// boundary are gathered, and converted when the host's text is UTF-8 that the code
// page can show. Boundaries are ASCII and never inside a UTF-8 character, so the
// line rules meet the file's bytes as they are.
int Ready(DosFile& file) {
  if (file.stretchAt < file.stretch.size()) return 0;
  file.stretch.clear();
  file.stretchAt = 0;
  if (int failure = Fill(file)) return failure;
  if (IsBoundary(file.buffer[file.next])) {
    file.rawToBoundary = false;
    return 0;
  }
  bool complete = false;
  while (file.stretch.size() < kLongestStretch) {
    if (int failure = Fill(file)) {
      complete = failure == kInputPastEnd;
      break;
    }
    const uint8_t byte = file.buffer[file.next];
    if (IsBoundary(byte)) {
      complete = true;
      break;
    }
    file.stretch += static_cast<char>(byte);
    ++file.next;
  }
  if (!complete) {
    file.rawToBoundary = file.stretch.size() >= kLongestStretch;
  } else if (!file.rawToBoundary) {
    if (std::optional<std::string> pc = CurrentHost().HostTextToPc(file.stretch))
      file.stretch = std::move(*pc);
  }
  return 0;
}

uint8_t NextByte(const DosFile& file) {
  return file.stretchAt < file.stretch.size() ? static_cast<uint8_t>(file.stretch[file.stretchAt])
                                              : file.buffer[file.next];
}

}  // namespace

int OpenInputFile(int number, std::string_view name) {
  if (number < 1 || number > kMaxFileNumber) return kBadFileNumber;
  if (files[number].fd >= 0) return kFileAlreadyOpen;
  if (name.empty() || name.find_first_of(std::string_view("*?\0", 3)) != std::string_view::npos)
    return kBadFileName;
  std::string path = CurrentHost().PcNameToHost(name);
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenFailure(errno, path);
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return kPathFileAccessError;
  }
  DosFile& file = files[number];
  file = DosFile{};
  file.fd = fd;
  file.buffer = std::make_unique<uint8_t[]>(kBufferSize);
  return 0;
}

int PeekFileByte(int number, uint8_t& byte) {
  DosFile* file = OpenSlot(number);
  if (!file) return kBadFileNumber;
  if (int failure = Ready(*file)) return failure;
  byte = NextByte(*file);
  return 0;
}

int ReadFileByte(int number, uint8_t& byte) {
  DosFile* file = OpenSlot(number);
  if (!file) return kBadFileNumber;
  if (int failure = Ready(*file)) return failure;
  byte = NextByte(*file);
  if (file->stretchAt < file->stretch.size())
    ++file->stretchAt;
  else
    ++file->next;
  return 0;
}

int SkipFileNuls(int number, uint64_t until_us) {
  DosFile* file = OpenSlot(number);
  if (!file) return kBadFileNumber;
  // The NULs of the stretch being handed out first. When they run to its end, the
  // file's own bytes follow, where a run goes a buffer at a time: NULs are never
  // converted, so skipping them there hands out what Ready would have.
  if (file->stretchAt < file->stretch.size()) {
    file->stretchAt =
        std::min(file->stretch.find_first_not_of('\0', file->stretchAt), file->stretch.size());
    if (file->stretchAt < file->stretch.size()) return 0;
  }
  for (;;) {
    if (int failure = Fill(*file)) return failure;
    file->next += LeadingNuls(file->buffer.get() + file->next, file->end - file->next);
    if (file->next < file->end) return 0;
    if (until_us != UINT64_MAX && CurrentHost().NowMicros() >= until_us) return 0;
  }
}

bool FileIsOpen(int number) { return OpenSlot(number) != nullptr; }

void CloseFile(int number) {
  DosFile* file = OpenSlot(number);
  if (!file) return;
  close(file->fd);
  *file = DosFile{};
}

void CloseAllFiles() {
  for (int number = 1; number <= kMaxFileNumber; ++number) CloseFile(number);
}

}  // namespace platform
