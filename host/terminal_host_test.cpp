// The terminal host on a pseudo-terminal: each test forks a child whose controlling
// terminal is a new pty (80x25), starts the host there and writes what it finds to a
// report pipe; the parent plays the terminal on the pty's master side.
#include "host/terminal_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/renderer.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/video.h"

namespace host {
namespace {
using platform::CursorPosition;

using platform::Cell;
using platform::CurrentHost;
using platform::CursorPlace;
using platform::CursorShape;
using platform::Host;
using platform::KeyRingEmpty;
using platform::KeyRingFull;
using platform::SetCursorPosition;
using platform::SetCursorShape;
using platform::TakeKey;
using platform::WaitKey;
using platform::WriteCell;

constexpr int kPatienceMs = 10000;  // only a broken host makes a test wait this long

struct Child {
  pid_t pid = -1;
  int master = -1;
  int report = -1;       // the child's findings, line by line
  int stdin_write = -1;  // when the child's standard input is a pipe
  int stdout_read = -1;  // when the child's standard output is a pipe
  std::string screen;    // everything the child wrote to the terminal
  std::string reported;
};

void Report(int fd, const std::string& line) {
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
}

std::string Hex(uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", word);
  return text;
}

// Runs in the child; an exception that escapes ends it through std::terminate.
[[noreturn]] void RunChild(const std::function<void(int)>& body, int report_fd) noexcept {
  body(report_fd);
  _exit(0);
}

// With as_job the body runs in a job of its own (a process group that is the
// terminal's foreground, under the session leader that waits for it), so that job
// control stops it as a shell's job would be stopped; its pid is what it reports.
Child Spawn(bool stdin_is_tty, bool stdout_is_tty, std::function<void(int report_fd)> body,
            bool as_job = false) {
  Child child;
  int slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&child.master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  int report[2], in[2], out[2];
  if (pipe(report) != 0 || pipe(in) != 0 || pipe(out) != 0) std::abort();
  child.pid = fork();
  if (child.pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(stdin_is_tty ? slave : in[0], STDIN_FILENO);
    dup2(stdout_is_tty ? slave : out[1], STDOUT_FILENO);
    for (int fd : {child.master, slave, report[0], in[0], in[1], out[0], out[1]}) close(fd);
    if (as_job) {
      pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        signal(SIGTTOU, SIG_DFL);
        RunChild(body, report[1]);
      }
      close(report[1]);
      int status = 0;
      waitpid(job, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    RunChild(body, report[1]);
  }
  close(slave);
  close(report[1]);
  close(in[0]);
  close(out[1]);
  child.report = report[0];
  child.stdin_write = in[1];
  child.stdout_read = out[0];
  if (stdin_is_tty) close(in[1]), child.stdin_write = -1;
  if (stdout_is_tty) close(out[0]), child.stdout_read = -1;
  return child;
}

// Reads the terminal and the report until done() holds, the report ends, or patience
// runs out. The terminal is read all the while so that the child never blocks on it.
void ReadUntil(Child& child, const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    pollfd fds[2] = {{child.master, POLLIN, 0}, {child.report, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(child.master, buffer, sizeof buffer);
      if (n > 0) child.screen.append(buffer, static_cast<size_t>(n));
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(child.report, buffer, sizeof buffer);
      if (n <= 0) return;
      child.reported.append(buffer, static_cast<size_t>(n));
    }
  }
}

void ReadScreenUntil(Child& child, std::string_view text) {
  ReadUntil(child, [&] { return child.screen.find(text) != std::string::npos; });
}

// The next line of the report.
std::string NextReport(Child& child) {
  ReadUntil(child, [&] { return child.reported.find('\n') != std::string::npos; });
  size_t end = child.reported.find('\n');
  if (end == std::string::npos) return "(no report)";
  std::string line = child.reported.substr(0, end);
  child.reported.erase(0, end + 1);
  return line;
}

void Type(Child& child, std::string_view bytes) {
  [[maybe_unused]] ssize_t n = write(child.master, bytes.data(), bytes.size());
}

// Waits for the child's end and gives its wait status; the terminal is read meanwhile.
int WaitForEnd(Child& child) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  int status = 0;
  while (waitpid(child.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &status, 0);
      ADD_FAILURE() << "the child did not end";
      break;
    }
    ReadUntil(child, [] { return true; });
    usleep(2000);
  }
  char buffer[4096];
  for (ssize_t n; (n = read(child.master, buffer, sizeof buffer)) > 0;)
    child.screen.append(buffer, static_cast<size_t>(n));
  return status;
}

void Close(Child& child) {
  for (int fd : {child.master, child.report, child.stdin_write, child.stdout_read})
    if (fd >= 0) close(fd);
}

bool Cooked(int master) {
  termios t{};
  tcgetattr(master, &t);  // a pty master reads the settings of its slave
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL);
}

std::string RawState(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  bool raw = !(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) && !(t.c_iflag & (IXON | ICRNL));
  return raw ? "raw" : "not raw";
}

std::string Where() {
  CursorPlace at = CursorPosition();
  return std::to_string(at.row) + "," + std::to_string(at.column);
}

TEST(TerminalHost, StartPositionFromTheCursorReport) {
  struct Answer {
    const char* terminal_says;  // nothing: a terminal that never answers
    const char* start;
  };
  for (Answer answer :
       {Answer{"", "1,1"}, Answer{"\x1b[25;10R", "25,10"}, Answer{"\x1b[40;100R", "25,80"}}) {
    SCOPED_TRACE(answer.start);
    Child child = Spawn(true, true, [](int report) {
      StartTerminalHost();
      Report(report, Where() + " " + RawState(STDIN_FILENO));
      CurrentHost().Exit(0);
    });
    ReadScreenUntil(child, "\x1b[6n");
    EXPECT_NE(child.screen.find("\x1b[?7l"), std::string::npos) << "autowrap off";
    Type(child, answer.terminal_says);
    EXPECT_EQ(NextReport(child), std::string(answer.start) + " raw");
    int status = WaitForEnd(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Cooked(child.master));
    EXPECT_TRUE(child.screen.ends_with(kTerminalRestoreBytes));
    Close(child);
  }
}

TEST(TerminalHost, TerminalRestoredOnEveryWayOut) {
  struct WayOut {
    const char* name;
    int signal_number;  // sent by the parent once the child waits for a key; 0: none
    std::function<void()> end;
    bool exits;  // else killed by a signal
    int code;    // exit status or signal
  };
  WayOut ways[] = {
      {"Host::Exit", 0, [] { CurrentHost().Exit(3); }, true, 3},
      {"std::exit", 0, [] { std::exit(4); }, true, 4},
      {"uncaught exception", 0, [] { throw std::runtime_error("unforeseen"); }, false, SIGABRT},
      {"SIGTERM", SIGTERM, nullptr, true, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, nullptr, true, 128 + SIGHUP},
  };
  for (const WayOut& way : ways) {
    SCOPED_TRACE(way.name);
    Child child = Spawn(true, true, [&way](int report) {
      StartTerminalHost();
      WriteCell(1, 1, Cell{'Q', 0x1E});
      SetCursorShape(CursorShape::kInsert);  // the shell gets its own shape back too
      CurrentHost().Flush();
      Report(report, RawState(STDIN_FILENO));
      if (way.end) way.end();
      for (;;) CurrentHost().PumpInput(-1);
    });
    ReadScreenUntil(child, "\x1b[6n");
    Type(child, "\x1b[1;1R");
    EXPECT_EQ(NextReport(child), "raw");
    if (way.signal_number) kill(child.pid, way.signal_number);
    int status = WaitForEnd(child);
    if (way.exits) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == way.code) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.code) << status;
    }
    EXPECT_TRUE(Cooked(child.master));
    size_t drawn = child.screen.find("Q");
    size_t restored = child.screen.rfind(kTerminalRestoreBytes);
    EXPECT_NE(drawn, std::string::npos);
    EXPECT_NE(restored, std::string::npos);
    EXPECT_GT(restored, drawn);
    size_t insert_shape = child.screen.rfind(kInsertShapeBytes);
    size_t start_shape = child.screen.rfind(kStartShapeBytes);
    EXPECT_NE(insert_shape, std::string::npos);
    EXPECT_TRUE(start_shape != std::string::npos && start_shape > insert_shape)
        << "the cursor left in the insert shape";
    Close(child);
  }
}

TEST(TerminalHost, KeysTypedWaitBeyondTheRingAndEscNeedsItsPause) {
  Child child = Spawn(true, true, [](int report) {
    StartTerminalHost();
    CurrentHost().PumpInput(0);
    std::string keys = KeyRingFull() ? "full:" : "not full:";
    uint16_t key = 0;
    while (TakeKey(key)) keys.append(" ").append(Hex(key));
    Report(report, keys);
    Report(report, Hex(WaitKey()));
    Report(report, Hex(WaitKey()));
    CurrentHost().Exit(0);
  });
  ReadScreenUntil(child, "\x1b[6n");
  // Typed before the terminal answered, and after; twenty keys for a ring of fifteen.
  Type(child, "abcdefghij\x1b[3;4Rklmnopqrst");
  EXPECT_EQ(NextReport(child),
            "full: 1E61 3062 2E63 2064 1265 2166 2267 2368 1769 246A 256B 266C 326D 316E 186F "
            "1970 1071 1372 1F73 1474");
  Type(child, "\x1b");  // a lone Esc: the wait goes on until its 50 ms have passed
  EXPECT_EQ(NextReport(child), "011B");
  Type(child, "\x1b[A");
  EXPECT_EQ(NextReport(child), "4800");
  EXPECT_EQ(WaitForEnd(child), 0);
  Close(child);
}

TEST(TerminalHost, SigintIsCtrlBreakAndSigwinchRepaints) {
  Child child = Spawn(true, true, [](int report) {
    StartTerminalHost();
    WriteCell(2, 3, Cell{'Q', 7});
    SetCursorPosition(5, 5);
    CurrentHost().Flush();
    Report(report, "drawn");
    Report(report, Hex(WaitKey()));
    // A wait without the flush that WaitKey makes first: only the resize draws.
    while (KeyRingEmpty()) CurrentHost().PumpInput(-1);
    uint16_t key = 0;
    TakeKey(key);
    Report(report, Hex(key));
    CurrentHost().Exit(0);
  });
  ReadScreenUntil(child, "\x1b[6n");
  Type(child, "\x1b[1;1R");
  EXPECT_EQ(NextReport(child), "drawn");
  kill(child.pid, SIGINT);
  EXPECT_EQ(NextReport(child), "0000");
  child.screen.clear();
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  ioctl(child.master, TIOCSWINSZ, &size);  // SIGWINCH to the child
  ReadScreenUntil(child, "Q");
  // The repaint erases the terminal and draws row 2 whole: Q in its third cell.
  EXPECT_NE(child.screen.find("\x1b[2J"), std::string::npos) << "not erased while waiting";
  const size_t row2 = child.screen.find("\x1b[2;1H");
  ASSERT_NE(row2, std::string::npos) << "row 2 not repainted while waiting";
  std::string cells;  // row 2's characters, colour changes taken out
  for (size_t at = row2 + 6; at < child.screen.size() && cells.size() < 3; ++at) {
    if (child.screen[at] == '\x1b') {
      at = child.screen.find('m', at);
      if (at == std::string::npos) break;
    } else {
      cells += child.screen[at];
    }
  }
  EXPECT_EQ(cells, "  Q") << "repainted while waiting";
  Type(child, "z");
  EXPECT_EQ(NextReport(child), "2C7A");
  EXPECT_EQ(WaitForEnd(child), 0);
  Close(child);
}

// The state letter of /proc/PID/stat: R, S, T (stopped) and so on.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t after_name = text.rfind(')');
  return after_name == std::string::npos || after_name + 2 >= text.size() ? '?'
                                                                          : text[after_name + 2];
}

bool WaitForState(Child& child, pid_t pid, char state) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (ProcessState(pid) != state) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    ReadUntil(child, [] { return true; });
    usleep(2000);
  }
  return true;
}

TEST(TerminalHost, StoppedTheTerminalIsTheShellsAndContinuedItIsTakenBackAndRepainted) {
  Child child = Spawn(
      true, true,
      [](int report) {
        StartTerminalHost();
        WriteCell(2, 3, Cell{'Q', 7});
        CurrentHost().Flush();
        Report(report, std::to_string(getpid()));
        Report(report, Hex(WaitKey()));
        CurrentHost().Exit(0);
      },
      true);
  ReadScreenUntil(child, "\x1b[6n");
  Type(child, "\x1b[1;1R");
  const pid_t job = std::stoi(NextReport(child));
  ASSERT_FALSE(Cooked(child.master));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    child.screen.clear();
    kill(job, SIGTSTP);
    ASSERT_TRUE(WaitForState(child, job, 'T')) << "stopped";
    ReadScreenUntil(child, kTerminalRestoreBytes);
    EXPECT_TRUE(Cooked(child.master)) << "echo and line editing back for the shell";
    EXPECT_TRUE(child.screen.ends_with(kTerminalRestoreBytes)) << "cursor shown, autowrap on";
    child.screen.clear();
    kill(job, SIGCONT);
    ReadScreenUntil(child, "Q");
    EXPECT_EQ(RawState(child.master), "raw");
    EXPECT_NE(child.screen.find(kTerminalStartBytes), std::string::npos) << "autowrap off again";
    EXPECT_NE(child.screen.find("\x1b[2;1H"), std::string::npos) << "the screen drawn anew, whole";
  }
  Type(child, "\x1b");  // Esc is a key again, not an echoed ^[
  EXPECT_EQ(NextReport(child), "011B");
  int status = WaitForEnd(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(child.screen.find("^["), std::string::npos);
  EXPECT_TRUE(Cooked(child.master));
  Close(child);
}

TEST(TerminalHost, ASigintFromAnotherProcessEndsTheRunWhileTheFileIsRead) {
  Child child = Spawn(true, true, [](int report) {
    StartTerminalHost();
    CurrentHost().SetInterruptSignalEndsRun(true);
    WriteCell(1, 1, Cell{'Q', 7});
    CurrentHost().Flush();
    Report(report, "reading");
    // Ctrl+C typed at the terminal stays the character 3.
    Report(report, Hex(WaitKey()));
    for (;;) CurrentHost().PumpInput(-1);
  });
  ReadScreenUntil(child, "\x1b[6n");
  Type(child, "\x1b[1;1R");
  EXPECT_EQ(NextReport(child), "reading");
  Type(child, "\x03");
  EXPECT_EQ(NextReport(child), "2E03");
  kill(child.pid, SIGINT);
  int status = WaitForEnd(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  EXPECT_TRUE(Cooked(child.master));
  EXPECT_TRUE(child.screen.ends_with(kTerminalRestoreBytes));
  Close(child);
}

TEST(TerminalHost, AHungUpTerminalEndsTheRunEvenWithSighupBlocked) {
  Child child = Spawn(true, true, [](int report) {
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hup, nullptr);
    StartTerminalHost();
    Report(report, "waiting");
    for (;;) CurrentHost().PumpInput(-1);
  });
  ReadScreenUntil(child, "\x1b[6n");
  Type(child, "\x1b[1;1R");
  EXPECT_EQ(NextReport(child), "waiting");
  close(child.master);  // the terminal goes away
  child.master = -1;
  int status = WaitForEnd(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGHUP) << status;
  Close(child);
}

// The keys in the ring now, without asking the host for more.
std::string RingKeys() {
  std::string keys;
  uint16_t key = 0;
  while (!KeyRingEmpty() && TakeKey(key)) keys.append(keys.empty() ? "" : " ").append(Hex(key));
  return keys;
}

// While the reader waits on the driver's socket, or in a pause, the keyboard is
// read as the PC's keyboard interrupt would: keys reach the ring during the wait
// (a lone Esc decided 50 ms after it came), a resize is repainted at once, and
// the wait ends when the descriptor has something to read.
TEST(TerminalHost, KeysAndResizesAreTakenWhileTheReaderWaits) {
  int socket_side[2];
  ASSERT_EQ(pipe(socket_side), 0);  // stands in for the driver's socket
  Child child = Spawn(true, true, [&](int report) {
    close(socket_side[1]);
    StartTerminalHost();
    WriteCell(2, 3, Cell{'Q', 7});
    CurrentHost().Flush();
    Host& host = CurrentHost();
    Report(report, "waiting");
    bool ready = host.WaitReadable(socket_side[0], host.NowMicros() + kPatienceMs * 1000u);
    // Straight from the ring: the keys were stored during the wait, not by a poll.
    Report(report, std::string(ready ? "ready" : "timed out") + ": " + RingKeys());
    uint64_t start_us = host.NowMicros();
    Report(report, "pausing");
    host.SleepUntilMicros(start_us + 1'500'000);
    uint64_t slept_us = host.NowMicros() - start_us;
    Report(report, std::string(slept_us >= 1'500'000 ? "paused" : "short") + ": " + RingKeys());
    CurrentHost().Exit(0);
  });
  close(socket_side[0]);
  ReadScreenUntil(child, "\x1b[6n");
  Type(child, "\x1b[1;1R");
  EXPECT_EQ(NextReport(child), "waiting");
  Type(child, "\x1b");  // a lone Esc, then a pause longer than its 50 ms
  usleep(150'000);
  Type(child, "v");
  child.screen.clear();
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  ioctl(child.master, TIOCSWINSZ, &size);
  ReadScreenUntil(child, "Q");
  EXPECT_NE(child.screen.find("\x1b[2;1H"), std::string::npos) << "repainted whole while waiting";
  char byte = 1;
  ASSERT_EQ(write(socket_side[1], &byte, 1), 1);
  EXPECT_EQ(NextReport(child), "ready: 011B 2F76");
  EXPECT_EQ(NextReport(child), "pausing");
  Type(child, "\x1b[A");
  EXPECT_EQ(NextReport(child), "paused: 4800");
  EXPECT_EQ(WaitForEnd(child), 0);
  close(socket_side[1]);
  Close(child);
}

TEST(TerminalHost, AnswersFromStandardInputWhenItIsNoTerminal) {
  Child child = Spawn(false, true, [](int report) {
    StartTerminalHost();
    Host& host = CurrentHost();
    Report(report, std::string(host.StdinIsConsole() ? "stdin console" : "stdin redirected") +
                       (host.StdoutIsConsole() ? ", stdout console " : ", stdout redirected ") +
                       Where());
    std::string line;
    uint8_t byte = 0;
    while (!host.PollStdinByte(byte)) usleep(1000);  // nothing yet: false, at once
    std::string found(1, static_cast<char>(byte));
    while (host.ReadStdinLine(line)) {
      found += "[" + line + "]";
      if (line == "two") found += host.PollStdinByte(byte) ? "+" : "(none waiting)";
      if (line == "two") Report(report, found), found.clear();
    }
    Report(report, found + "(end)" + (host.PollStdinByte(byte) ? "+" : "-"));
    host.Exit(0);
  });
  // Without a keyboard terminal the report is read from the controlling terminal.
  ReadScreenUntil(child, "\x1b[6n");
  Type(child, "\x1b[5;7R");
  EXPECT_EQ(NextReport(child), "stdin redirected, stdout console 5,7");
  std::string first = "xone\r\ntwo\n";
  [[maybe_unused]] ssize_t n = write(child.stdin_write, first.data(), first.size());
  EXPECT_EQ(NextReport(child), "x[one][two](none waiting)");
  std::string rest = "\nmid\rdle\r\nlast";
  n = write(child.stdin_write, rest.data(), rest.size());
  close(child.stdin_write);
  child.stdin_write = -1;
  EXPECT_EQ(NextReport(child), "[][mid\rdle][last](end)-");
  EXPECT_EQ(WaitForEnd(child), 0);
  EXPECT_TRUE(Cooked(child.master));
  Close(child);
}

TEST(TerminalHost, LongLinesFromStandardInputKeepTheirFirst255Characters) {
  // Lines around the limit, a CR near it, and lines far longer than any buffer.
  const std::vector<std::string> lines = {
      std::string(254, 'a') + "\r",
      std::string(255, 'b') + "\r",
      std::string(254, 'c') + "\ry",
      std::string(256, 'd'),
      std::string(300, 'e') + "\r",
      std::string(3 << 20, 'f') + "\r",
      std::string(70000, 'g') + "\rh",
      "",
      "after",
  };
  Child child = Spawn(false, true, [](int report) {
    StartTerminalHost();
    Report(report, "started");
    std::string line;
    while (CurrentHost().ReadStdinLine(line)) Report(report, line);
    Report(report, "(end)");
    CurrentHost().Exit(0);
  });
  ReadScreenUntil(child, "\x1b[6n");
  Type(child, "\x1b[1;1R");
  EXPECT_EQ(NextReport(child), "started");
  std::thread writer([&] {
    for (const std::string& line : lines) {
      std::string bytes = line + "\n";
      for (size_t at = 0; at < bytes.size();) {
        ssize_t n = write(child.stdin_write, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return;
        at += size_t(n);
      }
    }
    close(child.stdin_write);
  });
  for (const std::string& line : lines) {
    // A CR before the LF ends the line with it; then the first 255 characters count.
    std::string expected = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
    expected.resize(std::min<size_t>(expected.size(), 255));
    EXPECT_EQ(NextReport(child), expected) << line.size();
  }
  EXPECT_EQ(NextReport(child), "(end)");
  writer.join();
  child.stdin_write = -1;
  EXPECT_EQ(WaitForEnd(child), 0);
  Close(child);
}

TEST(TerminalHost, RedirectedOutputAndTheScreenOnTheControllingTerminal) {
  Child child = Spawn(true, false, [](int report) {
    StartTerminalHost();
    Host& host = CurrentHost();
    host.WriteStdout("hello\r\n");
    WriteCell(1, 1, Cell{'Q', 7});
    host.Bell();
    Report(report, host.StdoutIsConsole() ? "stdout console" : "stdout redirected");
    host.Exit(0);
  });
  ReadScreenUntil(child, "\x1b[6n");
  Type(child, "\x1b[1;1R");
  EXPECT_EQ(NextReport(child), "stdout redirected");
  EXPECT_EQ(WaitForEnd(child), 0);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(child.stdout_read, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(out, "hello\r\n");
  size_t drawn = child.screen.find("Q");
  ASSERT_NE(drawn, std::string::npos);
  EXPECT_NE(child.screen.find('\a', drawn), std::string::npos) << "the bell after the frame";
  EXPECT_TRUE(Cooked(child.master));
  Close(child);
}

}  // namespace
}  // namespace host
