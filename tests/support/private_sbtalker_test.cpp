// The private sbtalker fixture: a driver that cannot start is a test failure at
// once, with its exit and its own words, not an unclear failure further on.
#include "tests/support/private_sbtalker.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/run_program.h"

namespace test_support {
namespace {

TEST(PrivateSbtalker, AStartThatFailsSaysWhyAndDoesNotWaitOut) {
  PrivateSbtalker driver(SBTALKER_PATH);
  bool started = true;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(started = driver.Start({"--output", "no-such-output"}),
                          "exited with status 1; its output:\nsbtalker:");
  EXPECT_FALSE(started);
  // Well short of the ten seconds a driver that never answers is given.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(PrivateSbtalker, AStartThatWorksAnswers) {
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start());
  EXPECT_TRUE(driver.Answers());
}

// A program the tests run has no controlling terminal, even when the tests have
// one: here a child of the test in a session of its own on a new terminal runs a
// program and reports the terminal that program has (field 7 of its stat, 0 for
// none).
TEST(RunProgram, TheProgramHasNoControllingTerminal) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || setsid() < 0) _exit(3);
    const int terminal = open(ptsname(master), O_RDWR);  // the session's terminal now
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(3);
    const ProgramRun run = RunProgram({"/bin/sh", "-c",
                                       "cut -d' ' -f7 /proc/self/stat; test -e /dev/tty && "
                                       "(: </dev/tty) 2>/dev/null && echo tty || echo none"});
    _exit(run.output == "0\nnone\n" ? 0 : run.output.empty() ? 4 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "no terminal to try with";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the program had the test's terminal";
}

}  // namespace
}  // namespace test_support
