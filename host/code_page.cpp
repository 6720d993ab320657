// Conversion of names and lines between code page 437 and UTF-8, on the table of
// protocol/cp437, with the C library's transliteration for characters the code page
// lacks. The terminal host answers the PC's code page calls with it.
#include "host/code_page.h"

#include <iconv.h>
#include <locale.h>

#include "protocol/cp437.h"

namespace host {
namespace {

// The C library's stand-ins in code page 437 for characters it has no glyph for
// (iconv's //TRANSLIT): " for typographic quotes, ... for an ellipsis, o for o
// with a stroke. They come from the locale's table, so the conversion takes them
// from C.UTF-8's, the same whatever the user's locale.
class StandIns {
 public:
  StandIns() {
    locale_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    const locale_t before = locale_ ? uselocale(locale_) : locale_t{};
    convert_ = iconv_open("CP437//TRANSLIT", "UTF-8");
    if (locale_) uselocale(before);
  }
  ~StandIns() {
    if (convert_ != iconv_t(-1)) iconv_close(convert_);
    if (locale_) freelocale(locale_);
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // The stand-in for one UTF-8 character: printable ASCII or glyphs above 7Fh only;
  // nothing when the C library has none (it answers "?" then).
  std::optional<std::string> For(std::string_view character) {
    if (convert_ == iconv_t(-1)) return std::nullopt;
    const locale_t before = locale_ ? uselocale(locale_) : locale_t{};
    char out[32];
    char* in_at = const_cast<char*>(character.data());
    size_t in_left = character.size();
    char* out_at = out;
    size_t out_left = sizeof out;
    const size_t done = iconv(convert_, &in_at, &in_left, &out_at, &out_left);
    iconv(convert_, nullptr, nullptr, nullptr, nullptr);  // the initial state again
    if (locale_) uselocale(before);
    const std::string stand_in(out, out_at);
    if (done == size_t(-1) || in_left != 0 || stand_in.empty() || stand_in == "?")
      return std::nullopt;
    for (char byte : stand_in) {
      const auto code = static_cast<uint8_t>(byte);
      if (code < 0x20 || code == 0x7F) return std::nullopt;
    }
    return stand_in;
  }

 private:
  locale_t locale_ = locale_t{};
  iconv_t convert_ = iconv_t(-1);
};

}  // namespace

std::string Cp437NameToUtf8(std::string_view pc) { return protocol::Cp437ToUtf8(pc); }

std::optional<std::string> Utf8TextToCp437(std::string_view host) {
  std::string out;
  bool beyond_ascii = false;
  std::optional<StandIns> stand_ins;  // opened for the first character without a glyph
  for (size_t at = 0; at < host.size();) {
    const auto byte = static_cast<uint8_t>(host[at]);
    if (byte < 0x80) {
      out += host[at++];
      continue;
    }
    const protocol::Utf8Sequence sequence = protocol::DecodeUtf8(host.substr(at));
    if (sequence.status != protocol::Utf8Sequence::kValid) return std::nullopt;
    const std::optional<uint8_t> code = protocol::UnicodeToCp437(sequence.code);
    if (code && *code < 0x80) return std::nullopt;
    if (code) {
      out += static_cast<char>(*code);
    } else {
      if (!stand_ins) stand_ins.emplace();
      const std::optional<std::string> stand_in = stand_ins->For(host.substr(at, sequence.length));
      if (!stand_in) return std::nullopt;
      out += *stand_in;
    }
    beyond_ascii = true;
    at += sequence.length;
  }
  if (!beyond_ascii) return std::nullopt;
  return out;
}

}  // namespace host
