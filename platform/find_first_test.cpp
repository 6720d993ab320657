// Find First on a temporary tree: ordinary files, a hidden file, a directory, links,
// patterns in the last component only, and the DOS errors of a failed search.
#include "platform/find_first.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Builds the same small tree anew for each test and runs FindFirst on full paths below it,
// comparing the DOS error and, for a hit, the entry found. Because SetUp runs each time, the tests
// that delete entries or take away rights do not affect the others. The wildcard match is also
// tested alone, with no files behind it.
class FindFirstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "sub");
    fs::create_directories(root_ / "empty");
    for (const char* name : {"notes.txt", ".hidden", "[x].txt"}) std::ofstream(root_ / name) << "x";
    fs::create_symlink(root_ / "notes.txt", root_ / "link.txt");
    // Nothing is made at "gone", so stat fails on this link and the search passes over it.
    fs::create_symlink(root_ / "gone", root_ / "dangling");
    mkfifo((root_ / "pipe").c_str(), 0600);
  }

  // Joined as plain text, which keeps a trailing slash or an embedded NUL for FindFirst to deal
  // with.
  std::string At(const std::string& name) const { return root_.string() + "/" + name; }

  test_support::TempDir dir_{"find_first"};
  const fs::path root_ = dir_.path();
};

TEST_F(FindFirstTest, SearchTable) {
  struct Case {
    std::string name;
    uint8_t attributes;
    int error;
    std::string found;
  };
  const Case cases[] = {
      {"notes.txt", 0, 0, "notes.txt"},
      {"NOTES.TXT", 0, kDosNoMoreFiles, ""},  // case-sensitive
      {".hidden", 0, kDosNoMoreFiles, ""},
      {".hidden", kAttributeDirectory, kDosNoMoreFiles, ""},
      {".hidden", kAttributeHidden, 0, ".hidden"},
      {"sub", 0, kDosNoMoreFiles, ""},
      {"sub", kAttributeDirectory, 0, "sub"},
      {"n?tes.txt", 0, 0, "notes.txt"},
      {"n?tes", 0, kDosNoMoreFiles, ""},
      {"*otes.t*", 0, 0, "notes.txt"},
      {"[x].txt", 0, 0, "[x].txt"},  // no bracket classes: the name itself
      {"[n]otes.txt", 0, kDosNoMoreFiles, ""},
      {"link.txt", 0, 0, "link.txt"},  // the link is followed to a file
      {"dangling", 0, kDosNoMoreFiles, ""},
      {"pipe", 0, kDosNoMoreFiles, ""},  // not a regular file
      {"empty/*", kAttributeDirectory, kDosNoMoreFiles, ""},
      {"sub/", kAttributeDirectory, kDosNoMoreFiles, ""},
      {"missing/notes.txt", 0, kDosPathNotFound, ""},
      {"notes.txt/x", 0, kDosPathNotFound, ""},
      {"s*/x", 0, kDosPathNotFound, ""},  // wildcards in a directory part are literal
      {std::string("notes.txt\0x", 11), 0, kDosNoMoreFiles, ""},
  };
  for (const Case& c : cases) {
    FoundEntry found;
    EXPECT_EQ(FindFirst(At(c.name), c.attributes, found), c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(found.name, c.found) << c.name;
    }
  }
}

TEST_F(FindFirstTest, StarNeverFindsHiddenEntriesAndTellsTheKind) {
  fs::remove(root_ / "notes.txt");
  fs::remove(root_ / "link.txt");
  fs::remove(root_ / "[x].txt");
  FoundEntry found;
  // Either "sub" or "empty" may come first in directory order, so no exact name is expected.
  ASSERT_EQ(FindFirst(At("*"), kAttributeDirectory, found), 0);
  EXPECT_NE(found.name.front(), '.');
  EXPECT_EQ(found.attribute & kAttributeDirectory, kAttributeDirectory) << found.name;
  // Without directories only the hidden file, the dangling link and the pipe remain, and none is
  // admitted.
  EXPECT_EQ(FindFirst(At("*"), 0, found), kDosNoMoreFiles);
}

TEST_F(FindFirstTest, UnreadableDirectoryIsAccessDenied) {
  fs::permissions(root_ / "sub", fs::perms::none);
  // The superuser reads every directory, so the search runs as an ordinary user.
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    FoundEntry found;
    _exit(FindFirst(At("sub/x"), 0, found));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Given back before the checks below, so that the tree can be removed even when one of them
  // fails.
  fs::permissions(root_ / "sub", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kDosAccessDenied);
}

TEST(MatchesWildcardsTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // For "*.txt" on "a.txt.txt" the first ".txt" uses up the pattern with four characters left, so
  // the match goes back and lets the '*' take "a.txt".
  const Case cases[] = {
      {"*", "a", true},
      {"*", "", true},
      {"?", "", false},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxbc", false},
      {"*.txt", "a.txt.txt", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"**a", "ba", true},
      {"abc", "ABC", false},
      {"", "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesWildcards(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace platform
