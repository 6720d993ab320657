// The text file's line rules against a model of them: the input is a file (or, when
// it starts with 'R', its rest repeated past the longest text), read with
// ReadTextLine until AtEndOfFile, with the host's code page installed as talkron
// runs. The lines must be the model's: a stretch between CR, LF and Ctrl-Z that is
// UTF-8 with a character beyond ASCII, all of them with a code page 437 glyph above
// 7Fh or a stand-in (the host's for that one character), arrives in code page 437; CR, LF, CR LF
// and LF CR end a line, NULs are dropped, a Ctrl-Z ends the file, and a line longer than 32,767
// characters ends the run with the report for error 14.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/reader_state.h"
#include "app/reading_loop.h"
#include "host/code_page.h"
#include "host/testing/code_page_fake_host.h"
#include "platform/dos_file.h"
#include "platform/testing/fake_host.h"
#include "protocol/cp437.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

struct ModelResult {
  std::vector<std::string> lines;
  bool tooLong = false;
};

// A stretch without line ends as the program gets it.
std::string AsOnThePc(const std::string& stretch) {
  constexpr size_t kLongestStretch = 32768;  // longer ones pass as they are
  if (stretch.size() >= kLongestStretch) return stretch;
  std::string pc;
  bool beyond_ascii = false;
  for (size_t i = 0; i < stretch.size();) {
    const protocol::Utf8Sequence s = protocol::DecodeUtf8(std::string_view(stretch).substr(i));
    if (s.status != protocol::Utf8Sequence::kValid) return stretch;
    if (s.code >= 0x80) {
      const std::optional<uint8_t> code = protocol::UnicodeToCp437(s.code);
      if (code && *code < 0x80) return stretch;
      if (code) {
        pc += static_cast<char>(*code);
      } else {
        const std::optional<std::string> stand_in =
            host::Utf8TextToCp437(stretch.substr(i, s.length));
        if (!stand_in) return stretch;
        pc += *stand_in;
      }
      beyond_ascii = true;
    } else {
      pc += static_cast<char>(s.code);
    }
    i += s.length;
  }
  return beyond_ascii ? pc : stretch;
}

ModelResult Model(const std::string& file) {
  ModelResult result;
  std::string bytes;
  for (size_t at = 0; at < file.size();) {
    const size_t end = std::min(file.find_first_of("\r\n\x1a", at), file.size());
    bytes += AsOnThePc(file.substr(at, end - at));
    if (end < file.size()) bytes += file[end];
    at = end + 1;
  }
  bytes = bytes.substr(0, bytes.find('\x1a'));
  size_t i = 0;
  while (i < bytes.size()) {
    std::string line;
    while (i < bytes.size()) {
      const char c = bytes[i++];
      if (c == '\r' || c == '\n') {
        const char partner = c == '\r' ? '\n' : '\r';
        if (i < bytes.size() && bytes[i] == partner) ++i;
        break;
      }
      if (c == '\0') continue;
      if (line.size() == app::kLongestText) {
        result.tooLong = true;
        return result;
      }
      line += c;
    }
    result.lines.push_back(line);
  }
  return result;
}

int FileDescriptor() {
  static const int fd = memfd_create("text-line-fuzz", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  if (!file.empty() && file[0] == 'R') {
    const std::string rest = file.substr(1);
    file.clear();
    while (!rest.empty() && file.size() <= app::kLongestText + 2) file += rest;
  }
  const int fd = FileDescriptor();
  fuzz::Require(fd >= 0 && ftruncate(fd, 0) == 0);
  fuzz::Require(pwrite(fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()));

  const ModelResult expected = Model(file);
  host::testing::CodePageFakeHost host;
  host.stdinIsConsole = false;   // the report then awaits no key
  host.stdoutIsConsole = false;  // and goes to stdoutBytes
  std::vector<std::string> lines;
  bool too_long = false;
  fuzz::Require(platform::OpenInputFile(1, "/proc/self/fd/" + std::to_string(fd)) == 0);
  try {
    while (!app::AtEndOfFile()) lines.push_back(app::ReadTextLine());
  } catch (const platform::testing::ProgramExit& end) {
    fuzz::Require(end.status == 255);
    fuzz::Require(host.stdoutBytes.find("Error 14 occurred") != std::string::npos);
    too_long = true;
  }
  platform::CloseAllFiles();
  fuzz::Require(too_long == expected.tooLong);
  if (!too_long) fuzz::Require(lines == expected.lines);
  return 0;
}
