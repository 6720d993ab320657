// The text file's line rules against a model of them: the input is a file (or, when
// it starts with 'R', its rest repeated past the longest text), read with
// ReadTextLine until AtEndOfFile. The lines must be the model's: CR, LF, CR LF and
// LF CR end a line, NULs are dropped, a Ctrl-Z ends the file, and a line longer than
// 32,767 characters ends the run with the report for error 14.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/reader_state.h"
#include "app/reading_loop.h"
#include "platform/dos_file.h"
#include "platform/testing/fake_host.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct ModelResult {
  std::vector<std::string> lines;
  bool tooLong = false;
};

ModelResult Model(const std::string& file) {
  ModelResult result;
  const std::string bytes = file.substr(0, file.find('\x1a'));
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
  Require(fd >= 0 && ftruncate(fd, 0) == 0);
  Require(pwrite(fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()));

  const ModelResult expected = Model(file);
  platform::testing::FakeHost host;
  host.stdinIsConsole = false;   // the report then awaits no key
  host.stdoutIsConsole = false;  // and goes to stdoutBytes
  std::vector<std::string> lines;
  bool too_long = false;
  Require(platform::OpenInputFile(1, "/proc/self/fd/" + std::to_string(fd)) == 0);
  try {
    while (!app::AtEndOfFile()) lines.push_back(app::ReadTextLine());
  } catch (const platform::testing::ProgramExit& end) {
    Require(end.status == 255);
    Require(host.stdoutBytes.find("Error 14 occurred") != std::string::npos);
    too_long = true;
  }
  platform::CloseAllFiles();
  Require(too_long == expected.tooLong);
  if (!too_long) Require(lines == expected.lines);
  return 0;
}
