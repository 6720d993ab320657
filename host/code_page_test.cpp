// The code page on the emulated file system: names typed in code page 437 find and
// open the host's UTF-8 names, and lines of UTF-8 text that the code page can show
// reach the program in code page 437 while every other line keeps its bytes.
#include "host/code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "host/testing/code_page_fake_host.h"
#include "platform/dos_file.h"
#include "platform/find_first.h"

namespace host {
namespace {
using platform::FindFirst;
using platform::FoundEntry;

class CodePageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/code_page_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    platform::CloseAllFiles();
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  // Every byte file 1 hands out, looking at each one ahead first.
  std::string ReadAll(const std::string& name) {
    EXPECT_EQ(platform::OpenInputFile(1, dir_ + "/" + name), 0) << name;
    std::string bytes;
    uint8_t peeked = 0, byte = 0;
    while (platform::PeekFileByte(1, peeked) == 0) {
      EXPECT_EQ(platform::ReadFileByte(1, byte), 0);
      EXPECT_EQ(peeked, byte) << "at " << bytes.size();
      bytes += static_cast<char>(byte);
    }
    platform::CloseFile(1);
    return bytes;
  }
  testing::CodePageFakeHost host_;
  std::string dir_;
};

TEST_F(CodePageFiles, Utf8LinesTheCodePageCanShowComeInCodePage437) {
  const std::string kLong(40000, 'x');
  const struct {
    std::string file, program;
  } kCases[] = {
      {"No\u00ebl est \u00e0 Paris\r\n", "No\x89l est \x85 Paris\r\n"},
      {"plain ASCII\r\n", "plain ASCII\r\n"},
      {"No\x89l in code page 437\r\n", "No\x89l in code page 437\r\n"},
      {"No\xebl in Latin-1\r\n", "No\xebl in Latin-1\r\n"},
      // Typographic marks and letters the code page lacks take the C library's
      // stand-ins; a line with a character that has none keeps its bytes.
      {"na\u00efve \u201cquoted\u201d \u2013 fine\u2026\r\n", "na\x8bve \"quoted\" - fine...\r\n"},
      {"\u2018it\u2019s\u2019\u00a0\u2014 Z\u00fcrich, \u00c6r\u00f8\r\n",
       "'it's'\xff-- Z\x81rich, \x92ro\r\n"},
      {"\u201cquoted\u201d only\r\n", "\"quoted\" only\r\n"},
      {"5 \u20ac, No\u00ebl\r\n", "5 EUR, No\x89l\r\n"},
      {"\u201c\u041f\u0440\u0438\u0432\u0435\u0442\u201d \u00e9\r\n",
       "\u201c\u041f\u0440\u0438\u0432\u0435\u0442\u201d \u00e9\r\n"},
      {"\u2026 \u65e5\u672c\r\n", "\u2026 \u65e5\u672c\r\n"},
      {"\u65e5\u672c \u00e9\r\n", "\u65e5\u672c \u00e9\r\n"},
      {"\U0001F600 \u00e9", "\U0001F600 \u00e9"},
      // A glyph of a control code stays out: no line rule may see a converted byte.
      {"\u266a \u00e9\r\n", "\u266a \u00e9\r\n"},
      // Each stretch between CR, LF and Ctrl-Z is taken on its own.
      {"\u00e9\r\n5 \u65e5\r\n\u00e8", "\x82\r\n5 \u65e5\r\n\x8a"},
      {"\u00e9\n\u65e5\r\u00e0", "\x82\n\u65e5\r\x85"},
      {std::string("\u00e9\0\u00e9", 5), std::string("\x82\0\x82", 3)},
      {std::string("\xc3\0\xa9", 3), std::string("\xc3\0\xa9", 3)},
      {"\u00e9\x1a\u00e9", "\x82\x1a\x82"},
      {"\xc3", "\xc3"},
      // Longer than any line: the file's bytes, so the line still fails on them.
      {"\u00e9" + kLong + "\r\n\u00e9", "\u00e9" + kLong + "\r\n\x82"},
  };
  for (const auto& c : kCases) {
    Write("text", c.file);
    EXPECT_EQ(ReadAll("text"), c.program) << c.file.substr(0, 40);
  }
}

TEST_F(CodePageFiles, NamesTypedInCodePage437FindAndOpenUtf8Names) {
  ASSERT_EQ(std::system(("mkdir '" + dir_ + "/d\u00e9j\u00e0'").c_str()), 0);
  Write("caf\u00e9.txt", "Caf\u00e9 cr\u00e8me\r\n");
  Write("d\u00e9j\u00e0/vu.txt", "vu\r\n");
  Write("5\u20ac.txt", "price\r\n");
  Write("caf\xe9.lat", "latin\r\n");
  const struct {
    std::string name;
    int error;
    std::string found;
  } kCases[] = {
      {"caf\x82.txt", 0, "caf\x82.txt"},
      {"caf?.txt", 0, "caf\x82.txt"},
      {"d\x82j\x85/vu.txt", 0, "vu.txt"},
      {"d\x82j\x85/*", 0, "vu.txt"},
      {"5*.txt", platform::kDosNoMoreFiles, ""},
      {"caf\xe9.lat", platform::kDosNoMoreFiles, ""},
      {"caf\u00e9.txt", platform::kDosNoMoreFiles, ""},
  };
  for (const auto& c : kCases) {
    FoundEntry found;
    EXPECT_EQ(FindFirst(dir_ + "/" + c.name, 0, found), c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(found.name, c.found) << c.name;
    }
  }
  EXPECT_EQ(ReadAll("caf\x82.txt"),
            "Caf\x82 cr\x8a"
            "me\r\n");
  EXPECT_EQ(ReadAll("d\x82j\x85/vu.txt"), "vu\r\n");
  EXPECT_EQ(platform::OpenInputFile(1, dir_ + "/caf\u00e9.txt"), platform::kFileNotFound);
}

}  // namespace
}  // namespace host
