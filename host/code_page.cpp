// Conversion of names and lines between code page 437 and UTF-8, on the table of
// protocol/cp437.
#include "host/code_page.h"

#include "platform/code_page.h"
#include "protocol/cp437.h"

namespace host {

std::string Cp437NameToUtf8(std::string_view pc) {
  std::string out;
  out.reserve(pc.size());
  for (char byte : pc) {
    const auto code = static_cast<uint8_t>(byte);
    if (code < 0x80)
      out += byte;
    else
      protocol::AppendUtf8(out, protocol::Cp437ToUnicode(code));
  }
  return out;
}

std::optional<std::string> Utf8TextToCp437(std::string_view host) {
  std::string out;
  bool beyond_ascii = false;
  for (size_t at = 0; at < host.size();) {
    const auto byte = static_cast<uint8_t>(host[at]);
    if (byte < 0x80) {
      out += host[at++];
      continue;
    }
    const protocol::Utf8Sequence sequence = protocol::DecodeUtf8(host.substr(at));
    if (sequence.status != protocol::Utf8Sequence::kValid) return std::nullopt;
    const std::optional<uint8_t> code = protocol::UnicodeToCp437(sequence.code);
    if (!code || *code < 0x80) return std::nullopt;
    out += static_cast<char>(*code);
    beyond_ascii = true;
    at += sequence.length;
  }
  if (!beyond_ascii) return std::nullopt;
  return out;
}

void InstallCodePage() { platform::SetCodePage({Cp437NameToUtf8, Utf8TextToCp437}); }

}  // namespace host
