// The terminal host moves bytes: keyboard bytes into the key decoder and the key
// ring, rendered frames out to the screen terminal, standard input and output as
// they are. Decoding and rendering live in key_decoder and renderer.
#include "host/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "host/code_page.h"
#include "host/key_decoder.h"
#include "host/renderer.h"
#include "platform/cpu.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/monotonic_clock.h"
#include "platform/video.h"

namespace host {
namespace {
using platform::CursorPlace;
using platform::InstallDos;
using platform::kCtrlBreakKey;
using platform::KeyRingFull;
using platform::kScreenColumns;
using platform::kScreenRows;
using platform::MonotonicMicros;
using platform::ResetKeyboard;
using platform::SetCursorPosition;
using platform::SetCursorVisible;
using platform::SetHost;
using platform::SleepUntilMonotonicMicros;
using platform::StoreKey;

constexpr int kCursorReportWaitMs = 150;
constexpr size_t kStdinReadSize = 64 * 1024;
constexpr int kCrashSignals[] = {SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};

// What the signal handlers need to put the terminal back; set before raw mode.
int restore_termios_fd = -1;
termios restore_termios{};
int restore_screen_fd = -1;
volatile sig_atomic_t terminal_changed = 0;

// Job control: the raw mode to return to after a stop, whether the keyboard terminal
// is kept in it, and whether a stop has put the terminal back for the shell.
termios raw_termios{};
volatile sig_atomic_t raw_wanted = 0;
volatile sig_atomic_t suspended = 0;

volatile sig_atomic_t interrupt_ends_run = 0;
volatile sig_atomic_t interrupt_pending = 0;
volatile sig_atomic_t resize_pending = 0;
volatile sig_atomic_t insert_shape_shown = 0;  // the terminal's own cursor shape to give back
int wake_pipe[2] = {-1, -1};                   // the handlers' nudge to a waiting poll

struct sigaction previous_crash_action[32];
std::terminate_handler previous_terminate = nullptr;

// Async-signal-safe.
void WriteAllRaw(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

// Async-signal-safe: plain colours, cursor shown (in its own shape), autowrap on,
// termios back.
void RestoreTerminal() {
  if (!terminal_changed) return;
  terminal_changed = 0;
  if (restore_screen_fd >= 0 && insert_shape_shown)
    WriteAllRaw(restore_screen_fd, kStartShapeBytes.data(), kStartShapeBytes.size());
  if (restore_screen_fd >= 0)
    WriteAllRaw(restore_screen_fd, kTerminalRestoreBytes.data(), kTerminalRestoreBytes.size());
  if (restore_termios_fd >= 0) tcsetattr(restore_termios_fd, TCSANOW, &restore_termios);
}

void Wake() {
  if (wake_pipe[1] < 0) return;
  int saved = errno;
  char byte = 0;
  [[maybe_unused]] ssize_t n = write(wake_pipe[1], &byte, 1);
  errno = saved;
}

void OnEndSignal(int signal_number) {
  RestoreTerminal();
  _exit(128 + signal_number);
}

// A SIGINT that a process sent (not one the terminal made of a typed key) ends the
// run while the file is read; otherwise it stands for Ctrl+Break.
void OnInterrupt(int signal_number, siginfo_t* info, void*) {
  if (interrupt_ends_run && info && info->si_code <= 0) OnEndSignal(signal_number);
  interrupt_pending = 1;
  Wake();
}

// The terminal the process shares with its shell, if it has one.
int JobTerminal() { return restore_termios_fd >= 0 ? restore_termios_fd : restore_screen_fd; }

// After a stop: raw mode, autowrap off, and the whole screen drawn again, once the
// process is the terminal's foreground job (a job continued in the background
// leaves the terminal to the shell until it is brought forward).
void ResumeTerminal() {
  int fd = JobTerminal();
  if (fd < 0 || tcgetpgrp(fd) != getpgrp()) return;
  if (raw_wanted && restore_termios_fd >= 0) tcsetattr(restore_termios_fd, TCSANOW, &raw_termios);
  if (restore_screen_fd >= 0)
    WriteAllRaw(restore_screen_fd, kTerminalStartBytes.data(), kTerminalStartBytes.size());
  terminal_changed = 1;
  suspended = 0;
  resize_pending = 1;  // the next flush repaints everything
  Wake();
}

// SIGTSTP: the terminal goes back to the shell as it was found, then the process
// stops as the default action would; once it runs again the terminal is taken back.
void OnStop(int signal_number) {
  int saved = errno;
  if (terminal_changed) {
    RestoreTerminal();
    suspended = 1;
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  sigprocmask(SIG_UNBLOCK, &stop, &before);  // the stop takes effect here
  sigprocmask(SIG_SETMASK, &before, nullptr);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
  if (suspended) ResumeTerminal();
  errno = saved;
}

// SIGCONT, also after a SIGSTOP that no handler saw: the shell may have changed the
// terminal meanwhile.
void OnContinue(int) {
  int saved = errno;
  if (suspended || terminal_changed) ResumeTerminal();
  errno = saved;
}

void OnResize(int) {
  resize_pending = 1;
  Wake();
}

// The terminal first, then whatever handled the signal before us (a sanitizer's
// report), else the default action once the handler returns.
void OnCrash(int signal_number, siginfo_t* info, void* context) {
  RestoreTerminal();
  const struct sigaction& before = previous_crash_action[signal_number];
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) return before.sa_sigaction(signal_number, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    return before.sa_handler(signal_number);
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void OnTerminate() {
  RestoreTerminal();
  if (previous_terminate) previous_terminate();
  std::abort();
}

void OnProcessExit() { RestoreTerminal(); }

void Handle(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

void InstallSignalHandlers() {
  Handle(SIGTERM, OnEndSignal, 0);
  Handle(SIGHUP, OnEndSignal, 0);
  struct sigaction interrupt {};
  interrupt.sa_sigaction = OnInterrupt;
  sigfillset(&interrupt.sa_mask);
  interrupt.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGINT, &interrupt, nullptr);
  Handle(SIGTSTP, OnStop, SA_RESTART);
  Handle(SIGCONT, OnContinue, SA_RESTART);
  Handle(SIGWINCH, OnResize, SA_RESTART);
  Handle(SIGPIPE, SIG_IGN, 0);
  for (int signal_number : kCrashSignals) {
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigaction(signal_number, &action, &previous_crash_action[signal_number]);
  }
  previous_terminate = std::set_terminate(OnTerminate);
  std::atexit(OnProcessExit);
}

termios RawMode(termios t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  t.c_cc[VMIN] = 0;  // reads return at once; waiting is poll's job
  t.c_cc[VTIME] = 0;
  return t;
}

// Milliseconds until a time, rounded up so that a poll does not wake too early.
int MillisUntil(uint64_t when_us, uint64_t now_us) {
  if (when_us <= now_us) return 0;
  uint64_t ms = (when_us - now_us + 999) / 1000;
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// Full write; false when the descriptor fails (errno tells why).
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void GetSize(int fd, int& rows, int& columns) {
  winsize size{};
  rows = kScreenRows;
  columns = kScreenColumns;
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
}

class TerminalHost : public platform::Host {
 public:
  bool stdin_is_tty = false;
  bool stdout_is_tty = false;
  int screen_fd = -1;
  bool screen_is_dev_tty = false;
  int keyboard_fd = -1;

  TerminalView view;
  ScreenSnapshot snapshot;
  KeyDecoder decoder;
  std::deque<uint16_t> keys_waiting;  // decoded keys the ring had no room for yet

  // One buffered reader over standard input, shared by lines and single bytes.
  std::string stdin_buffer;
  size_t stdin_at = 0;
  bool stdin_ended = false;

  void Flush() override { Draw(""); }

  void Bell() override { Draw("\a"); }

  std::string PcNameToHost(std::string_view pc) override { return Cp437NameToUtf8(pc); }
  std::optional<std::string> HostTextToPc(std::string_view host) override {
    return Utf8TextToCp437(host);
  }

  void PumpInput(int timeout_ms) override {
    uint64_t start_us = NowMicros();
    for (;;) {
      bool stored = TakeInput();
      std::optional<uint64_t> escape = KeyInputDeadline(decoder);
      // A lone Esc (or the start of a sequence) that came in a moment ago is decided
      // before even a poll that never waits answers: it is at most 50 ms away, and
      // a key pressed during a spoken line must count at the poll after that line.
      if (timeout_ms == 0 && escape && !KeyRingFull()) {
        WaitOnce(-1, *escape);
        continue;
      }
      if (timeout_ms == 0 || stored || KeyRingFull()) return;
      uint64_t until_us = UINT64_MAX;
      if (timeout_ms > 0) {
        until_us = start_us + uint64_t(timeout_ms) * 1000u;
        if (NowMicros() >= until_us) return;
      }
      WaitOnce(-1, until_us);
    }
  }

  // The keyboard and the signals' pipe are read when the poll finds them readable,
  // not before every wait: what they hold wakes the poll at once, and a wait for a
  // driver's answer costs the poll alone.
  bool WaitReadable(int fd, uint64_t until_us) override {
    SettleInput();
    for (;;) {
      bool input = false;
      const bool ready = WaitOnce(fd, until_us, &input);
      if (input)
        TakeInput();
      else
        SettleInput();
      if (ready) return true;
      if (NowMicros() >= until_us) return false;
    }
  }

  void SetInterruptSignalEndsRun(bool ends) override { interrupt_ends_run = ends ? 1 : 0; }

  void DiscardInput() override {
    ReadKeyboard();
    keys_waiting.clear();
    ResetKeyDecoder(decoder);
    interrupt_pending = 0;
  }

  bool StdinIsConsole() override { return stdin_is_tty; }
  bool StdoutIsConsole() override { return stdout_is_tty; }

  void WriteStdout(std::string_view bytes) override {
    if (!WriteAll(STDOUT_FILENO, bytes) && errno == EPIPE) Exit(128 + SIGPIPE);
    if (screen_fd == STDOUT_FILENO) {  // bytes past the renderer: its cursor and pen are off
      view.cursorRow = view.cursorColumn = 0;
      view.pen = -1;
    }
  }

  // Each byte is looked at once (memchr over what the buffer holds) and at most
  // kLongestInputLine characters are kept, so a line of any length costs its reading
  // and no more memory than one buffer.
  bool ReadStdinLine(std::string& line) override {
    Flush();
    line.clear();
    size_t length = 0;          // characters of the line so far, kept or not
    bool ends_with_cr = false;  // the last of them is a CR
    for (bool any = false;; any = true) {
      if (stdin_at == stdin_buffer.size() && (stdin_ended || !ReadStdinMore())) return any;
      const char* start = stdin_buffer.data() + stdin_at;
      const size_t held = stdin_buffer.size() - stdin_at;
      const auto* lf = static_cast<const char*>(std::memchr(start, '\n', held));
      const size_t count = lf ? static_cast<size_t>(lf - start) : held;
      if (line.size() < platform::kLongestInputLine)
        line.append(start, std::min(count, platform::kLongestInputLine - line.size()));
      if (count > 0) ends_with_cr = start[count - 1] == '\r';
      length += count;
      stdin_at += count;
      if (lf) {
        ++stdin_at;
        // The CR of a CR LF is no character of the line; kept, it is the last one.
        if (ends_with_cr && length <= platform::kLongestInputLine) line.pop_back();
        return true;
      }
    }
  }

  bool PollStdinByte(uint8_t& byte) override {
    if (stdin_at == stdin_buffer.size()) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (stdin_ended || poll(&p, 1, 0) <= 0 || !ReadStdinMore()) return false;
    }
    byte = static_cast<uint8_t>(stdin_buffer[stdin_at++]);
    return true;
  }

  uint64_t NowMicros() override { return MonotonicMicros(); }

  // Keys typed during the pause reach the ring with their own arrival time, and a
  // resize is repainted at once, as the keyboard and the display would on the PC.
  void SleepUntilMicros(uint64_t when) override {
    Flush();
    WaitReadable(-1, when);
  }

  [[noreturn]] void Exit(int status) override {
    Flush();
    RestoreTerminal();
    std::exit(status);
  }

  // One frame, and any bytes that must follow it, in one write.
  void Draw(std::string_view after) {
    if (screen_fd < 0) return;
    if (resize_pending) {
      resize_pending = 0;
      int rows = 0, columns = 0;
      GetSize(screen_fd, rows, columns);
      ResizeTerminalView(view, rows, columns);
    }
    TakeScreenSnapshot(snapshot);
    std::string bytes = RenderFrame(view, snapshot);
    bytes += after;
    insert_shape_shown = view.shapeShown == static_cast<int>(platform::CursorShape::kInsert);
    WriteAll(screen_fd, bytes);
  }

  void TakeSignals() {
    char drain[64];
    while (read(wake_pipe[0], drain, sizeof drain) > 0) {
    }
    if (interrupt_pending) {
      interrupt_pending = 0;
      keys_waiting.push_back(kCtrlBreakKey);
    }
    if (resize_pending) Flush();
  }

  // Everything the keyboard terminal holds now, decoded into keys_waiting.
  void ReadKeyboard() {
    if (keyboard_fd < 0) return;
    char buffer[512];
    for (;;) {
      ssize_t n = read(keyboard_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EIO) Exit(128 + SIGHUP);  // the terminal has gone
      // Nothing to read, or a terminal hung up (which reads as nothing for ever):
      // ended here, for a blocked SIGHUP never comes.
      if (n == 0 && KeyboardHungUp()) Exit(128 + SIGHUP);
      if (n <= 0) return;
      Decode(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }

  bool KeyboardHungUp() {
    pollfd p{keyboard_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
  }

  void Decode(std::string_view bytes) {
    std::vector<uint16_t> keys;
    DecodeKeyBytes(decoder, bytes, NowMicros(), keys);
    keys_waiting.insert(keys_waiting.end(), keys.begin(), keys.end());
  }

  // What the keyboard and the signals have brought, into the ring while it has room
  // (the rest waits in keys_waiting); true when a key was stored.
  bool TakeInput() {
    TakeSignals();
    ReadKeyboard();
    return SettleInput();
  }

  // Keys already decoded and an escape now due, into the ring while it has room;
  // nothing is read. True when a key was stored.
  bool SettleInput() {
    std::vector<uint16_t> keys;
    ExpireKeyInput(decoder, NowMicros(), keys);
    keys_waiting.insert(keys_waiting.end(), keys.begin(), keys.end());
    bool stored = false;
    while (!keys_waiting.empty() && StoreKey(keys_waiting.front())) {
      keys_waiting.pop_front();
      stored = true;
    }
    return stored;
  }

  // One wait in one poll: until keyboard bytes or a signal arrive, fd (when >= 0)
  // is readable or hangs up, a pending escape is due, or until_us (UINT64_MAX: no
  // limit). True when fd is ready; *input (when given) tells whether the keyboard or
  // the signals' pipe has something, or a signal cut the wait short.
  bool WaitOnce(int fd, uint64_t until_us, bool* input = nullptr) {
    if (std::optional<uint64_t> escape = KeyInputDeadline(decoder))
      until_us = std::min(until_us, *escape);
    pollfd fds[3] = {{wake_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}, {keyboard_fd, POLLIN, 0}};
    timespec wait{};
    timespec* timeout = nullptr;
    if (until_us != UINT64_MAX) {
      uint64_t now_us = NowMicros();
      uint64_t left_us = until_us > now_us ? until_us - now_us : 0;
      wait = timespec{static_cast<time_t>(left_us / 1000000u),
                      static_cast<long>(left_us % 1000000u) * 1000};
      timeout = &wait;
    }
    const int n = ppoll(fds, 3, timeout, nullptr);  // a negative fd is left out
    if (input) *input = n < 0 || fds[0].revents != 0 || fds[2].revents != 0;
    if (n <= 0) return false;
    if (keyboard_fd >= 0 && !(fds[2].revents & POLLIN) && (fds[2].revents & (POLLHUP | POLLERR)))
      Exit(128 + SIGHUP);  // the terminal has gone
    return fd >= 0 && fds[1].revents != 0;
  }

  // Appends what standard input has now (waiting for it if need be); false at its end.
  bool ReadStdinMore() {
    if (stdin_at > 0) {
      stdin_buffer.erase(0, stdin_at);
      stdin_at = 0;
    }
    char buffer[kStdinReadSize];
    for (;;) {
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        stdin_ended = true;
        return false;
      }
      stdin_buffer.append(buffer, static_cast<size_t>(n));
      return true;
    }
  }

  // Asks the screen terminal where its cursor stands. The answer comes on the
  // keyboard terminal, or, without one, on /dev/tty held in raw mode for the wait.
  std::optional<CursorReport> AskCursorPosition() {
    if (screen_fd < 0) return std::nullopt;
    int answer_fd = keyboard_fd;
    int opened_fd = -1;
    if (answer_fd < 0) {
      answer_fd = screen_is_dev_tty ? screen_fd
                                    : (opened_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
      termios cooked{};
      if (answer_fd < 0 || tcgetattr(answer_fd, &cooked) != 0) {
        if (opened_fd >= 0) close(opened_fd);
        return std::nullopt;
      }
      restore_termios = cooked;
      restore_termios_fd = answer_fd;
      terminal_changed = 1;
      termios raw = RawMode(cooked);
      tcsetattr(answer_fd, TCSANOW, &raw);
    }

    decoder.expectCursorReport = true;
    WriteAll(screen_fd, "\x1b[6n");
    uint64_t until_us = NowMicros() + kCursorReportWaitMs * 1000u;
    for (uint64_t now_us = NowMicros(); !decoder.cursorReport && now_us < until_us;
         now_us = NowMicros()) {
      pollfd p{answer_fd, POLLIN, 0};
      if (poll(&p, 1, MillisUntil(until_us, now_us)) <= 0) continue;
      char buffer[256];
      ssize_t n = read(answer_fd, buffer, sizeof buffer);
      if (n <= 0) {
        if (n == 0 || errno != EINTR) break;
        continue;
      }
      if (answer_fd == keyboard_fd) {
        Decode(std::string_view(buffer, static_cast<size_t>(n)));
      } else {  // no keyboard to keep keys for: only the answer counts
        std::vector<uint16_t> ignored;
        DecodeKeyBytes(decoder, std::string_view(buffer, static_cast<size_t>(n)), NowMicros(),
                       ignored);
      }
    }
    decoder.expectCursorReport = false;

    if (answer_fd != keyboard_fd) {
      tcsetattr(answer_fd, TCSANOW, &restore_termios);
      restore_termios_fd = -1;
      ResetKeyDecoder(decoder);
      if (opened_fd >= 0) close(opened_fd);
    }
    std::optional<CursorReport> report = decoder.cursorReport;
    decoder.cursorReport.reset();
    return report;
  }
};

TerminalHost* the_host = nullptr;

}  // namespace

void StartTerminalHost() {
  InstallDos();
  ResetKeyboard();
  if (the_host) {
    SetHost(the_host);
    return;
  }
  // Never destroyed: the host serves until the process ends, atexit included.
  auto* host = new TerminalHost;
  the_host = host;

  host->stdin_is_tty = isatty(STDIN_FILENO) == 1;
  host->stdout_is_tty = isatty(STDOUT_FILENO) == 1;
  if (host->stdout_is_tty) {
    host->screen_fd = STDOUT_FILENO;
  } else {
    host->screen_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    host->screen_is_dev_tty = host->screen_fd >= 0;
  }
  if (host->stdin_is_tty) host->keyboard_fd = STDIN_FILENO;

  if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  restore_screen_fd = host->screen_fd;
  InstallSignalHandlers();

  if (host->keyboard_fd >= 0 && tcgetattr(host->keyboard_fd, &restore_termios) == 0) {
    restore_termios_fd = host->keyboard_fd;
    terminal_changed = 1;
    raw_termios = RawMode(restore_termios);
    raw_wanted = 1;
    tcsetattr(host->keyboard_fd, TCSANOW, &raw_termios);
  }

  int rows = kScreenRows, columns = kScreenColumns;
  std::optional<CursorPlace> terminal_cursor;
  if (host->screen_fd >= 0) {
    terminal_changed = 1;
    WriteAll(host->screen_fd, kTerminalStartBytes);
    GetSize(host->screen_fd, rows, columns);
    if (std::optional<CursorReport> report = host->AskCursorPosition())
      terminal_cursor = CursorPlace{report->row, report->column};
  }
  CursorPlace start = terminal_cursor.value_or(CursorPlace{1, 1});
  SetCursorPosition(start.row, start.column);
  SetCursorVisible(true);
  StartTerminalView(host->view, rows, columns, terminal_cursor);
  SetHost(host);
}

}  // namespace host
