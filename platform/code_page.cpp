// The installed code page conversion, or the bytes as they are.
#include "platform/code_page.h"

namespace platform {
namespace {

CodePage installed;

}  // namespace

void SetCodePage(CodePage code_page) { installed = code_page; }

std::string PcNameToHost(std::string_view pc) {
  return installed.pcToHost ? installed.pcToHost(pc) : std::string(pc);
}

std::optional<std::string> HostTextToPc(std::string_view host) {
  if (!installed.hostToPc) return std::nullopt;
  return installed.hostToPc(host);
}

}  // namespace platform
