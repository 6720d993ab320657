// A fake host that converts names and text as the terminal host does (host/code_page),
// for tests of the emulated file system with UTF-8 names and lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/code_page.h"
#include "platform/testing/fake_host.h"

namespace host::testing {

class CodePageFakeHost : public platform::testing::FakeHost {
 public:
  std::string PcNameToHost(std::string_view pc) override { return Cp437NameToUtf8(pc); }
  std::optional<std::string> HostTextToPc(std::string_view host) override {
    return Utf8TextToCp437(host);
  }
};

}  // namespace host::testing
