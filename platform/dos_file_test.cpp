// DOS file numbers: reading and looking ahead through the buffer, the end of the
// file, and how each host failure is reported.
#include "platform/dos_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/testing/fake_host.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

// Writes known bytes into a temporary directory, reads them back through the file-number calls and
// compares the bytes and report numbers with those expected. Open numbers belong to the process,
// not to the fixture, so TearDown closes them all; one left open would make the next test's open
// of file 1 fail with kFileAlreadyOpen. The kernel's read count shows whether the buffer is used,
// and a fake host's clock drives the timed skip.
class DosFileTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseAllFiles(); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of the statement, so the bytes are in the file
    // before its path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  test_support::TempDir temp_{"dos_file_test"};
  // Built from temp_, so temp_ has to stay declared above it.
  const std::string dir_ = temp_.str();
};

// Read system calls of this process so far, from the kernel's own count.
long ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

TEST_F(DosFileTest, ReadsEveryByteInOrderWithLookAhead) {
  std::string bytes;
  // Since 7 is odd, i * 7 % 256 passes through all 256 byte values before it repeats, NUL, CR, LF
  // and Ctrl-Z among them. The 200000 bytes also outlast three buffers of 64 KiB (196608).
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  ASSERT_EQ(OpenInputFile(1, Write("data", bytes)), 0);
  EXPECT_TRUE(FileIsOpen(1));
  for (size_t i = 0; i < bytes.size(); ++i) {
    uint8_t ahead = 0, got = 0;
    ASSERT_EQ(PeekFileByte(1, ahead), 0) << i;
    ASSERT_EQ(ReadFileByte(1, got), 0) << i;
    ASSERT_EQ(ahead, got);
    ASSERT_EQ(got, static_cast<uint8_t>(bytes[i])) << i;
  }
  uint8_t byte = 0;
  EXPECT_EQ(PeekFileByte(1, byte), kInputPastEnd);
  EXPECT_EQ(ReadFileByte(1, byte), kInputPastEnd);
  EXPECT_EQ(ReadFileByte(1, byte), kInputPastEnd);
  CloseFile(1);
  EXPECT_FALSE(FileIsOpen(1));
  EXPECT_EQ(ReadFileByte(1, byte), kBadFileNumber);
}

TEST_F(DosFileTest, ReadsThroughABufferNotAByteAtATime) {
  std::string path = Write("big", std::string(1 << 20, 'x'));
  ASSERT_EQ(OpenInputFile(1, path), 0);
  long before = ReadCalls();
  ASSERT_GE(before, 0);
  uint8_t byte = 0;
  while (ReadFileByte(1, byte) == 0) {
  }
  long calls = ReadCalls() - before;
  // With 64 KiB buffers 1 MiB takes 16 reads and one more to find the end; the limit leaves room
  // for the counting's own reads.
  EXPECT_LT(calls, 64) << "1 MiB read in " << calls << " read calls";
}

TEST_F(DosFileTest, NulRunsAreSkippedInOneCallABufferAtATime) {
  // The cases set runs against this size: 65535 NULs and the 'y' fill one buffer exactly, while
  // after 65536 the 'y' is the first byte of the next.
  constexpr size_t kBuffer = 64 * 1024;
  struct Case {
    std::string bytes;
  } cases[] = {
      {""},
      {std::string(1, '\0')},
      {"x"},
      {std::string(2, '\0') + "x\0y"},
      {std::string(kBuffer - 1, '\0') + "y"},
      {std::string(kBuffer, '\0') + "y"},
      {std::string("a").append(kBuffer, '\0').append("b")},
      {std::string(3 * kBuffer + 5, '\0')},
      {std::string(100, '\0') + "p" + std::string(kBuffer * 2, '\0') + "q" + std::string(7, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    ASSERT_EQ(OpenInputFile(1, Write("nuls", c.bytes)), 0);
    std::string kept;
    size_t at = 0;  // where the model stands in the bytes
    for (;;) {
      // Also called when the next byte is not NUL, which it must leave in place. For "a", 65536
      // NULs and "b", the first call moves nothing, the second brings the model to index 65537,
      // the third finds the end.
      int result = SkipFileNuls(1);
      while (at < c.bytes.size() && c.bytes[at] == '\0') ++at;
      if (at == c.bytes.size()) {
        EXPECT_EQ(result, kInputPastEnd);
        break;
      }
      ASSERT_EQ(result, 0);
      uint8_t byte = 0;
      ASSERT_EQ(ReadFileByte(1, byte), 0);
      EXPECT_EQ(byte, static_cast<uint8_t>(c.bytes[at]));
      kept.push_back(static_cast<char>(byte));
      ++at;
    }
    std::string expected = c.bytes;
    std::erase(expected, '\0');
    EXPECT_EQ(kept, expected);
    uint8_t byte = 0;
    EXPECT_EQ(PeekFileByte(1, byte), kInputPastEnd);
    CloseFile(1);
  }
  // A long run costs one read per buffer, as text does.
  ASSERT_EQ(OpenInputFile(1, Write("run", std::string(1 << 22, '\0') + "z")), 0);
  long before = ReadCalls();
  EXPECT_EQ(SkipFileNuls(1), 0);
  long calls = ReadCalls() - before;
  // 4194304 / 65536 is 64 reads of NULs; the two over are for the read that brings the 'z' and for
  // the counting itself.
  EXPECT_LE(calls, (1 << 22) / long(kBuffer) + 2) << calls;
  uint8_t byte = 0;
  EXPECT_EQ(ReadFileByte(1, byte), 0);
  EXPECT_EQ(byte, 'z');
}

// A run without end stops at a time on the host's clock, looked at after each
// buffer (here each look takes 1 ms), with the run going on from where it stopped.
TEST_F(DosFileTest, SkippingNulsStopsOnceTheClockReachesTheGivenTime) {
  testing::FakeHost host;
  host.clockStepUs = 1000;
  ASSERT_EQ(OpenInputFile(1, Write("run", std::string(1 << 20, '\0') + "z")), 0);
  EXPECT_EQ(SkipFileNuls(1, 3000), 0);
  EXPECT_EQ(host.nowUs, 3000u) << "three buffers, then the time was up";
  uint8_t byte = 1;
  // A 0 from a timed skip does not promise a byte other than NUL, so the caller has to look.
  EXPECT_EQ(PeekFileByte(1, byte), 0);
  EXPECT_EQ(byte, 0) << "the run goes on";
  // The clock stands at 3000, so the limit is 4000 and the next look ends this skip; the call
  // after it has no limit.
  EXPECT_EQ(SkipFileNuls(1, host.nowUs + 1000), 0);
  EXPECT_EQ(SkipFileNuls(1), 0);
  EXPECT_EQ(ReadFileByte(1, byte), 0);
  EXPECT_EQ(byte, 'z');
  EXPECT_EQ(PeekFileByte(1, byte), kInputPastEnd);
}

TEST_F(DosFileTest, EmptyFileIsAtItsEndAtOnce) {
  ASSERT_EQ(OpenInputFile(1, Write("empty", "")), 0);
  uint8_t byte = 0;
  EXPECT_EQ(PeekFileByte(1, byte), kInputPastEnd);
  EXPECT_EQ(ReadFileByte(1, byte), kInputPastEnd);
}

TEST_F(DosFileTest, OpenFailuresGiveTheirReportNumbers) {
  // Gives "pre*" and "presen?" a file they would match, so kBadFileName shows wildcards being
  // refused, not a file missing.
  Write("present", "x");
  ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
  struct Case {
    std::string name;
    int number;
  } cases[] = {
      {dir_ + "/missing", kFileNotFound},
      {dir_ + "/no_such_dir/file", kPathNotFound},
      {dir_ + "/present/file", kPathNotFound},  // a file used as a directory
      {dir_ + "/folder", kPathFileAccessError},
      {dir_ + "/pre*", kBadFileName},
      {dir_ + "/presen?", kBadFileName},
      {"", kBadFileName},
      {std::string("pre\0sent", 8), kBadFileName},
      {dir_ + "/" + std::string(5000, 'n'), kBadFileName},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenInputFile(1, c.name), c.number) << c.name.substr(0, 80);
    // A failed open must leave the number free, since the next case uses it again.
    EXPECT_FALSE(FileIsOpen(1));
  }
}

TEST_F(DosFileTest, UnreadableFileIsPermissionDenied) {
  std::string path = Write("secret", "x");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(OpenInputFile(1, path), kPermissionDenied);
    return;
  }
  // Root reads every file: try as the unprivileged user "nobody" in a child.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  // The ids given up cannot be taken back, so a child gives them up and hands the result over as
  // its exit status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups go first and the user last: once the user is no longer root, the process may not
    // change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    _exit(OpenInputFile(1, path));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kPermissionDenied);
}

TEST_F(DosFileTest, FileNumbersAreCheckedAndEachHoldsItsOwnFile) {
  std::string a = Write("a", "A"), b = Write("b", "B");
  EXPECT_EQ(OpenInputFile(0, a), kBadFileNumber);
  EXPECT_EQ(OpenInputFile(kMaxFileNumber + 1, a), kBadFileNumber);
  ASSERT_EQ(OpenInputFile(1, a), 0);
  // The refusal must not disturb the file already there, as the 'A' read further down shows.
  EXPECT_EQ(OpenInputFile(1, b), kFileAlreadyOpen);
  ASSERT_EQ(OpenInputFile(2, b), 0);
  uint8_t byte = 0;
  EXPECT_EQ(ReadFileByte(2, byte), 0);
  EXPECT_EQ(byte, 'B');
  EXPECT_EQ(ReadFileByte(1, byte), 0);
  EXPECT_EQ(byte, 'A');
  CloseAllFiles();
  EXPECT_FALSE(FileIsOpen(1));
  EXPECT_FALSE(FileIsOpen(2));
  CloseFile(1);  // closing again does nothing
  EXPECT_EQ(OpenInputFile(1, b), 0);
}

}  // namespace
}  // namespace platform
