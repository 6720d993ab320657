// Starting and stopping the private driver.
#include "tests/e2e/driver_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace e2e {

namespace {

// A connection to the socket is accepted (and closed again at once).
bool Answers(const std::string& socket_path) {
  // If no socket can be made, fd is -1, connect fails on it, and the result is false like any
  // refused connection.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short of the zeroed array, so the path stays terminated whatever its
  // length.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

DriverProcess::DriverProcess() {
  // mkdtemp replaces the six X's in place, so this must be a writable array and not a string
  // literal.
  char dir_template[] = "/tmp/talkron-run-XXXXXX";
  runtimeDir_ = mkdtemp(dir_template);
  chmod(runtimeDir_.c_str(), 0700);
  logPath_ = runtimeDir_ + "/calls.log";
}

// The driver is stopped and reaped first, so it no longer uses the directory when that is removed.
DriverProcess::~DriverProcess() {
  Stop();
  std::system(("rm -rf '" + runtimeDir_ + "'").c_str());
}

void DriverProcess::Start(const std::vector<std::string>& extra) {
  pid_ = fork();
  if (pid_ == 0) {
    setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    std::vector<std::string> args = {SBTALKER_PATH, "--foreground", "--log", logPath_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must not change from here until execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit leaves without running the exit handlers and stdio
    // flushes copied from the test process.
    _exit(127);
  }
  // Until the socket answers: a killed driver's socket file stays behind.
  std::string socket = runtimeDir_ + "/sbtalker/socket";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Answers(socket) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(Answers(socket)) << "sbtalker did not open " << socket;
}

void DriverProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // With -1 here a second Stop does nothing, so the destructor may follow an explicit Stop or
  // Kill.
  pid_ = -1;
}

void DriverProcess::Signal(int signal_number) {
  // The guard matters: kill with pid -1 would signal every process the user may signal.
  if (pid_ > 0) kill(pid_, signal_number);
}

void DriverProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool DriverProcess::WaitGone(int timeout_ms) {
  if (pid_ <= 0) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // WNOHANG gives 0 while the driver still runs; once it has ended, this same call reaps it.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    // On a timeout pid_ is kept, so Stop or Kill can still end the driver.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return true;
}

std::string DriverProcess::Command(const std::string& arguments) const {
  std::string output;
  // The shell splits arguments into words, so any quoting is up to the caller; error output is
  // mixed into the result.
  std::string command =
      "XDG_RUNTIME_DIR='" + runtimeDir_ + "' " + SBTALKER_PATH + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

std::map<std::string, std::string> DriverProcess::Environment() const {
  return {{"XDG_RUNTIME_DIR", runtimeDir_}, {"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}};
}

// The file is read afresh on each call; if it does not exist, the result is empty.
std::vector<std::string> DriverProcess::LogLines() const {
  std::vector<std::string> lines;
  std::ifstream log(logPath_);
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

}  // namespace e2e
