// The ways a run ends. Every one of them restores the terminal and closes files.
#pragma once

#include <cstdint>

#include "platform/source_place.h"

// The module number of the file being compiled, which the build defines for every
// source file from cmake/module_numbers.txt (0 in a build that does not).
#ifndef TALKRON_MODULE
#define TALKRON_MODULE 0
#endif

namespace platform {

// The number of a failure of the program's own machinery: "Internal error".
inline constexpr int kInternalError = -1;

// The fatal error report for an unforeseen failure: written to standard output
// outside the text screen, then the end of a failed run (a key awaited when neither
// input nor output is redirected), exit status 255. The report's address names the
// failing statement: its source file's module number as segment, its line as offset
// (both taken where the call stands).
[[noreturn]] void FatalError(int number, SourcePlace where = SourcePlace::Here(),
                             uint16_t module = TALKRON_MODULE);

// Ctrl+C or Ctrl+Break while the file name is typed: as a failed run without the
// report's lines, exit status 0.
[[noreturn]] void EndAfterBreak();

// A regular end: nothing printed, no key awaited, exit status 0.
[[noreturn]] void EndProgram(int status = 0);

// Work for every end of the run (closing files, the screen's last state), run in
// the reverse order of registration before the host exits.
void AtProgramEnd(void (*work)());

}  // namespace platform
