// The tmux rig: one tmux server per session, so tests never share a pane.
#include "tests/e2e/tmux_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace e2e {

// Inside single quotes the shell treats just the quote itself specially, so a quote closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << command;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  // pclose gives the wait status, not the exit code: on Linux a command that exits with 1 is
  // reported as 256. The failure is not fatal, so the caller goes on with what was read.
  if (status != 0) ADD_FAILURE() << "failed (" << status << "): " << command;
  return output;
}

TmuxSession::TmuxSession(const std::string& command, const std::map<std::string, std::string>& env,
                         int columns, int rows, const std::string& work_dir) {
  const std::string base = base_.str();
  socket_ = base + "/tmux.sock";
  workDir_ = work_dir.empty() ? base : work_dir;
  {
    // The braces close the file, and so flush it, before tmux is started and reads it.
    std::ofstream conf(base + "/tmux.conf");
    // Without a status line the pane gets all the rows asked for, and with no escape time a lone
    // Esc is passed on at once.
    conf << "set -g status off\nset -g default-terminal xterm-256color\n"
         << "set -sg escape-time 0\nset -g history-limit 0\n";
  }
  // The pane outlives the program, so that its screen can still be read; the exit
  // status goes to a file (tmux's own dead-pane notice would scroll the screen).
  statusPath_ = base + "/exit_status";
  // The parentheses keep an exit in the command from ending the outer shell before the status is
  // written. The mv puts the file in place whole, so WaitExit cannot read it half-written.
  std::string wrapped = "(" + command + "); echo $? > " + ShellQuote(statusPath_) + ".tmp && mv " +
                        ShellQuote(statusPath_ + ".tmp") + " " + ShellQuote(statusPath_) +
                        "; exec sleep 86400";
  std::string environment;
  for (const auto& [key, value] : env) environment += " -e " + ShellQuote(key + "=" + value);
  Shell("tmux -S " + ShellQuote(socket_) + " -f " + ShellQuote(base + "/tmux.conf") +
        " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
        environment + " -c " + ShellQuote(workDir_) + " " + ShellQuote(wrapped));
}

// Uses system rather than Shell, which would fail the test on a non-zero status. base_ is
// destroyed after this body, so the socket's directory outlasts the call.
TmuxSession::~TmuxSession() {
  // A server already gone is what is wanted here.
  (void)!std::system(("tmux -S " + ShellQuote(socket_) + " kill-server 2>/dev/null").c_str());
}

std::string TmuxSession::Tmux(const std::string& args) {
  return Shell("tmux -S " + ShellQuote(socket_) + " " + args);
}

// With -l the text "Enter" is typed as five letters; Press leaves -l out, so tmux takes the same
// word as a key name.
void TmuxSession::Type(const std::string& literal) { Tmux("send-keys -l " + ShellQuote(literal)); }

void TmuxSession::Press(const std::string& key) { Tmux("send-keys " + key); }

void TmuxSession::RecordOutput(const std::string& path) {
  // Quoted twice, for the shell that runs tmux and for the one that runs cat. That cat works on
  // its own, so the file may lag behind the screen.
  Tmux("pipe-pane -O " + ShellQuote("cat >> " + ShellQuote(path)));
}

void TmuxSession::Resize(int columns, int rows) {
  Tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

std::vector<std::string> TmuxSession::Rows() {
  std::string text = Tmux("capture-pane -p");
  std::vector<std::string> rows;
  size_t start = 0;
  // A capture of 25 rows ends in a newline, so <= adds an empty 26th piece, which the last loop
  // drops. That loop stops at 25 rows, so blank rows within the first 25 keep their place.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(start, end - start);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
    start = end + 1;
  }
  while (!rows.empty() && rows.back().empty() && rows.size() > 25) rows.pop_back();
  return rows;
}

std::string TmuxSession::Screen() {
  std::string joined;
  for (const auto& row : Rows()) joined += row + "\n";
  return joined;
}

bool TmuxSession::WaitFor(const std::string& wanted, int timeout_ms) {
  std::string text = wanted;  // rows are read without their trailing blanks
  while (!text.empty() && text.back() == ' ') text.pop_back();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Screen().find(text) != std::string::npos;
}

std::optional<int> TmuxSession::WaitExit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Looks at least once, so a timeout of 0 asks whether the program has already ended. Until the
  // status file exists the extraction fails and the wait goes on.
  do {
    std::ifstream status(statusPath_);
    int code = 0;
    if (status >> code) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::pair<int, int> TmuxSession::Cursor() {
  std::string state = Tmux("display -p '#{cursor_y} #{cursor_x}'");
  int y = 0, x = 0;
  std::sscanf(state.c_str(), "%d %d", &y, &x);
  return {y + 1, x + 1};
}

bool TmuxSession::CursorVisible() { return Tmux("display -p '#{cursor_flag}'").rfind("1", 0) == 0; }

}  // namespace e2e
