// Where the PC's code page 437 meets the host's UTF-8: file names typed on the PC
// are looked up under their UTF-8 names, and UTF-8 text read from a file reaches
// the program in code page 437. The table lives outside platform/: host/ installs
// the conversion; until it does, every byte passes unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct CodePage {
  // The host's name for a name typed on the PC.
  std::string (*pcToHost)(std::string_view pc) = nullptr;
  // The PC's form of host text that is valid UTF-8, holds a byte above 7Fh and whose
  // every character beyond ASCII has a code page glyph above 7Fh or a stand-in in
  // printable characters; nothing otherwise.
  std::optional<std::string> (*hostToPc)(std::string_view host) = nullptr;
};

// Installs the conversion (an empty CodePage puts back the unchanged bytes).
void SetCodePage(CodePage code_page);

std::string PcNameToHost(std::string_view pc);
std::optional<std::string> HostTextToPc(std::string_view host);

}  // namespace platform
