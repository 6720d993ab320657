// FileTest's result codes on a temporary tree: an ordinary file, a hidden file, a
// directory, a pattern, a missing directory, no match, long names and names with
// control characters.
#include "app/file_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class FileTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "folder");
    for (std::string name : {"notes.txt", ".hidden", "ctl\x01name"}) std::ofstream(root_ / name);
  }

  std::string At(const std::string& name) const { return root_.string() + "/" + name; }

  test_support::TempDir dir_{"file_test"};
  const fs::path root_ = dir_.path();
};

TEST_F(FileTestTest, ResultCodes) {
  struct Case {
    std::string name;
    int16_t code;
  };
  const Case cases[] = {
      {At("notes.txt"), 1},
      {At(".hidden"), 0},
      {At("folder"), 2},
      {At("*.txt"), 1},
      {At("fold?r"), 2},
      {At("nothing.txt"), 0},
      {At("missing/notes.txt"), -3},
      {At("ctl\x01name"), 1},  // control characters are part of the name
      {At("notes.txt\n"), 0},
      {At(std::string("notes.txt\0x", 11)), 0},  // a NUL never reaches the host
      {At(" notes.txt"), 0},                     // passed exactly, blanks and all
  };
  for (const Case& c : cases) {
    int16_t result = 99;
    EXPECT_EQ(FileTest(c.name, result), c.code) << c.name;
    EXPECT_EQ(result, c.code) << c.name;
  }
}

TEST_F(FileTestTest, NamesUpTo255CharactersAreTested) {
  const std::string longest = At(std::string(kLongestTestedName - root_.string().size() - 1, 'n'));
  const std::string too_long = longest + "n";
  ASSERT_EQ(longest.size(), 255u);
  std::ofstream(longest).close();
  std::ofstream(too_long).close();
  int16_t result = 99;
  EXPECT_EQ(FileTest(longest, result), 1);
  EXPECT_EQ(FileTest(too_long, result), 0);  // it exists, but the name is too long
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace app
