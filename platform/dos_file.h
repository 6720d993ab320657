// DOS file numbers for sequential reading: a file is opened under a small number
// (the reader uses file 1), read a byte at a time out of a buffer that is filled by
// large reads, looked at one byte ahead, and closed. Failures come back as the
// numbers of the fatal error report.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr int kMaxFileNumber = 15;

// Report numbers for file failures.
inline constexpr int kOutOfMemory = 7;
inline constexpr int kBadFileNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;

// Opens the named file as file `number` (1..kMaxFileNumber) for reading. 0 when it
// is open, else the report number that fits the cause. A name holding * or ? is a
// bad file name here: wildcards select files only in a search.
int OpenInputFile(int number, std::string_view name);

// The next byte without using it up. 0 and the byte; kInputPastEnd at the end of
// the file; kDeviceIoError (or another report number) when reading fails.
int PeekFileByte(int number, uint8_t& byte);
// The next byte, used up; results as PeekFileByte.
int ReadFileByte(int number, uint8_t& byte);

// Uses up a run of NUL bytes, a buffer at a time: 0 when another byte is next,
// kInputPastEnd when the run lasts to the end of the file, else as PeekFileByte.
int SkipFileNuls(int number);

bool FileIsOpen(int number);
// Closing a number that is not open does nothing.
void CloseFile(int number);
void CloseAllFiles();

}  // namespace platform
