// Code page 437 for the emulated PC's file system: the conversion between names and
// text in code page 437 and the host's UTF-8 that the terminal host answers
// Host::PcNameToHost and Host::HostTextToPc with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Codes 80h-FFh become the UTF-8 of their glyphs; ASCII stays as it is.
std::string Cp437NameToUtf8(std::string_view pc);
// Valid UTF-8 with at least one character beyond ASCII, each of which has a glyph
// among codes 80h-FFh or the C library's stand-in (" for a typographic quote, - for
// a dash, ... for an ellipsis), in code page 437; nothing for any other text, such
// as a line with a character that has neither (a character whose glyph is a control
// code stays out too, so the line rules and the screen see the file's control
// bytes only).
std::optional<std::string> Utf8TextToCp437(std::string_view host);

}  // namespace host
