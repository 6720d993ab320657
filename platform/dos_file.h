// DOS file numbers for sequential reading: a file is opened under a small number
// (the reader uses file 1), read a byte at a time out of a buffer that is filled by
// large reads, looked at one byte ahead, and closed. Failures come back as the
// numbers of the fatal error report.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos_errors.h"

namespace platform {

inline constexpr int kMaxFileNumber = 15;

// Opens the named file as file `number` (1..kMaxFileNumber) for reading. 0 when it
// is open, else the report number that fits the cause. A name holding * or ? is a
// bad file name here: wildcards select files only in a search. The name is the PC's
// (code page 437); the host file has its UTF-8 name.
int OpenInputFile(int number, std::string_view name);

// Bytes come as the file holds them, except that each stretch between CR, LF and
// Ctrl-Z that is UTF-8 the code page can show comes in code page 437.
// The next byte without using it up. 0 and the byte; kInputPastEnd at the end of
// the file; kDeviceIoError (or another report number) when reading fails.
int PeekFileByte(int number, uint8_t& byte);
// The next byte, used up; results as PeekFileByte.
int ReadFileByte(int number, uint8_t& byte);

// Uses up a run of NUL bytes, a buffer at a time: 0 when another byte is next,
// kInputPastEnd when the run lasts to the end of the file, else as PeekFileByte.
// Also 0 once the host's clock has reached until_us, looked at after each buffer
// (the run may go on then), so that a reader of a file of NULs without end still
// gets to look at the keyboard.
int SkipFileNuls(int number, uint64_t until_us = UINT64_MAX);

bool FileIsOpen(int number);
// Closing a number that is not open does nothing.
void CloseFile(int number);
void CloseAllFiles();

}  // namespace platform
