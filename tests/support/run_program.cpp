// Running a program with fork and exec, its output through a pipe.
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

namespace test_support {

namespace {

// In the child before it runs the program: a session of its own, with no
// controlling terminal, so that a program that draws on /dev/tty (talkron) never
// takes over the terminal of the user who runs the tests.
void DetachFromTerminal() { setsid(); }

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& args) {
  ProgramRun run;
  if (args.empty()) return run;
  int out[2];
  if (pipe(out) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    DetachFromTerminal();
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return run;
  }
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      run.output.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

StartedProgram StartProgram(const std::vector<std::string>& args, const std::string& outputPath) {
  StartedProgram started;
  int in[2];
  if (args.empty() || pipe2(in, O_CLOEXEC) != 0) return started;
  const pid_t pid = fork();
  if (pid == 0) {
    DetachFromTerminal();
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  if (pid < 0) {
    close(in[1]);
    return started;
  }
  started.pid = pid;
  started.input = in[1];
  return started;
}

bool WriteInput(const StartedProgram& program, const std::string& text) {
  // A program that has gone must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  return program.input >= 0 &&
         write(program.input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int WaitProgram(StartedProgram& program) {
  // Closing comes before waiting, as a program that reads to the end of its input would otherwise
  // not finish.
  if (program.input >= 0) close(program.input);
  program.input = -1;
  int status = -1;
  if (program.pid < 0) return status;
  while (waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
  }
  program.pid = -1;
  return status;
}

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look covers the final sleep of the 1000.
  return condition();
}

}  // namespace test_support
