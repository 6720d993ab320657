// Starting, waiting for and stopping a private sbtalker.
#include "tests/support/private_sbtalker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/run_program.h"

namespace test_support {

// Runs one driver process at a time as a child, with its socket, call log and output under a
// temporary root that XDG_RUNTIME_DIR names. Start forks and execs, then watches for both the
// child's end and an open socket; Stop and WaitGone reap the child and set pid_ back to -1, so
// that no later signal goes to a stale pid. Members are built in declaration order, so root_
// exists before the environment variables take their values from it.
PrivateSbtalker::PrivateSbtalker(std::string program)
    : program_(std::move(program)),
      dir_("sbtalker-test"),
      root_(dir_.str()),
      runtime_("XDG_RUNTIME_DIR", root_),
      engineLog_("SBTALKER_TEST_ENGINE_LOG", EngineLog()) {}

PrivateSbtalker::~PrivateSbtalker() {
  Stop();
  // Stop reaches only the child in pid_, so whatever still answers is another process. It is
  // unloaded here because XDG_RUNTIME_DIR names root_ only until the members are destroyed after
  // this body.
  if (Answers()) RunProgram({program_, "--unload"});  // a daemon a failed test left
}

bool PrivateSbtalker::Start(const std::vector<std::string>& args,
                            const std::function<void()>& inChild) {
  // An earlier child is reaped first, since fork overwrites the only record of its pid.
  Stop();
  std::vector<std::string> argv_strings = {program_, "--foreground"};
  if (logCalls) argv_strings.insert(argv_strings.end(), {"--log", CallLog()});
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (const std::string& a : argv_strings) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Appending keeps the output of earlier starts, so after a restart Output() returns both.
    const int out = open((root_ + "/driver.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      close(out);
    }
    if (inChild) inChild();
    execv(argv[0], argv.data());
    _exit(127);
  }
  // A driver that ends before it answers is not waited for.
  int status = 0;
  bool ended = false;
  const bool answers = WaitFor([&] {
                         // This call also reaps the child, so the wait must stop once ended is
                         // set.
                         ended = waitpid(pid_, &status, WNOHANG) == pid_;
                         // The wait stops for either outcome, hence the separate test of ended
                         // afterwards.
                         return ended || Answers();
                       }) &&
                       !ended;
  if (ended) pid_ = -1;
  if (!answers) {
    ADD_FAILURE() << program_ << " did not answer at " << SocketPath() << ": "
                  << (!ended ? "still running"
                      : WIFEXITED(status)
                          ? "exited with status " + std::to_string(WEXITSTATUS(status))
                      : WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                            : "ended")
                  << "; its output:\n"
                  << Output();
  }
  return answers;
}

int PrivateSbtalker::Stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PrivateSbtalker::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

bool PrivateSbtalker::WaitGone(int timeoutMs) {
  if (pid_ <= 0) return true;
  // With timeoutMs 25 the child is looked at after 0, 10, 20 and 30 ms; on giving up pid_ is kept,
  // so Stop still works.
  for (int waited_ms = 0; waitpid(pid_, nullptr, WNOHANG) != pid_; waited_ms += 10) {
    if (waited_ms >= timeoutMs) return false;
    usleep(10'000);
  }
  pid_ = -1;
  return true;
}

ProgramRun PrivateSbtalker::Command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {program_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

bool PrivateSbtalker::WaitWritten(int timeoutMs) const {
  std::string status;
  for (int waited = 0; waited <= timeoutMs; waited += 5) {
    const ProgramRun run = Command({"--status"});
    status = run.output;
    // The exit status counts too, or a failed --status without that phrase would pass for
    // finished.
    if (run.status == 0 && status.find("still to be written") == std::string::npos) return true;
    usleep(5000);
  }
  ADD_FAILURE() << "the driver has not written its texts: " << status;
  return false;
}

bool PrivateSbtalker::Answers() const {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is never copied over, so the path stays
  // terminated.
  std::strncpy(address.sun_path, SocketPath().c_str(), sizeof address.sun_path - 1);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

std::string PrivateSbtalker::Output() const {
  std::ifstream in(root_ + "/driver.out");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> PrivateSbtalker::LogLines() const { return FileLines(CallLog()); }

std::map<std::string, std::string> PrivateSbtalker::Environment() const {
  return {{"XDG_RUNTIME_DIR", root_}, {"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}};
}

}  // namespace test_support
