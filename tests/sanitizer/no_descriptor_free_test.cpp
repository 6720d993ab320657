// With every descriptor taken (the driver meets this by design when readers take
// them all), a program built as the project builds it still makes virtual calls.
// The sanitizer build must not report them: the compiler's check of an object's
// dynamic type probes memory through a pipe, and with no descriptor free for the
// pipe it takes every object of a type it has not seen yet for a bad one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Speaker {
  virtual ~Speaker() = default;
  virtual int Words() const { return 1; }
};
struct Reader : Speaker {
  int Words() const override { return 2; }
};
struct Sayer : Speaker {
  int Words() const override { return 3; }
};

[[gnu::noinline]] int WordsOf(const Speaker& speaker) { return speaker.Words(); }

TEST(NoDescriptorFree, VirtualCallsOfANewTypeStillWork) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{32, 32};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    Reader reader;
    if (WordsOf(reader) != 2) _exit(4);  // a type seen while descriptors are free
    while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
    }
    Sayer sayer;  // first seen now, with none free
    _exit(WordsOf(sayer) == 3 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
