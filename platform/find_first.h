// DOS Find First (INT 21h function 4Eh) over the host file system: names are
// case-sensitive, '/' separates, '*' and '?' match in the last component only,
// a name that starts with a dot is hidden, only regular files are ordinary files,
// and symbolic links are followed. Names on the PC side are code page 437; the host's
// names are the host's (Host::PcNameToHost), and an entry whose name has a character
// without a code page glyph cannot be found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_errors.h"

namespace platform {

// Directory entry attributes, as DOS numbers them.
inline constexpr uint8_t kAttributeReadOnly = 0x01;
inline constexpr uint8_t kAttributeHidden = 0x02;
inline constexpr uint8_t kAttributeDirectory = 0x10;
inline constexpr uint8_t kAttributeArchive = 0x20;

struct FoundEntry {
  std::string name;  // the last component, as the PC names it
  uint8_t attribute = 0;
  uint64_t size = 0;
};

// The first entry that matches the name. attributes 0 admits ordinary files;
// kAttributeDirectory adds directories, kAttributeHidden adds hidden entries.
// Returns 0 and fills found, or the DOS error: kDosPathNotFound when the directory
// part does not lead to a directory, kDosAccessDenied when that directory may not be
// read, kDosNoMoreFiles when nothing matches. A name holding a NUL matches nothing (the host cannot
// be asked for it).
int FindFirst(std::string_view name, uint8_t attributes, FoundEntry& found);

// The wildcard match of one name component: '*' any run, '?' any one character,
// everything else itself.
bool MatchesWildcards(std::string_view pattern, std::string_view name);

}  // namespace platform
