// The error numbers of a run, named once. Two families: the codes that DOS functions
// return (find-first), and the numbers of the fatal error report, which tell what
// failed by its meaning, whatever the host's own error was. Which report numbers
// print as "Error NN occurred" is decided beside the report (program_end.cpp).
#pragma once

namespace platform {

// DOS function error codes.
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosNoMoreFiles = 18;

// Report numbers.
inline constexpr int kValueOutOfRange = 5;  // a usage error: a place or area off the screen
inline constexpr int kOutOfMemory = 7;
inline constexpr int kTextTooLong = 14;  // a text past the longest one
inline constexpr int kDeviceFault = 25;  // the speech driver gone and not found again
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

}  // namespace platform
