// A program running in its own tmux server, in a pane of a given size: keys are
// sent with send-keys, the screen is read with capture-pane, and the pane stays
// after the program ends, with its exit status kept in a file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace e2e {

// Runs a shell command line, returns its standard output; fails the test on error.
std::string Shell(const std::string& command);
std::string ShellQuote(const std::string& text);

class TmuxSession {
 public:
  // command is a shell command line run with the given environment in a fresh
  // directory of its own (work_dir()).
  TmuxSession(const std::string& command, const std::map<std::string, std::string>& env,
              int columns = 80, int rows = 25, const std::string& work_dir = "");
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  void Type(const std::string& literal);  // send-keys -l
  void Press(const std::string& key);     // send-keys with a tmux key name: Enter, Escape, C-c
  void Resize(int columns, int rows);     // the window and its pane get this size
  // From now on every byte the program writes to the pane is appended to the file.
  void RecordOutput(const std::string& path);
  std::vector<std::string> Rows();  // the pane's rows, trailing blanks kept off
  std::string Screen();             // the rows joined with newlines
  // Waits until the screen holds the text (its trailing blanks aside); false after
  // timeout_ms.
  bool WaitFor(const std::string& wanted, int timeout_ms = 10000);
  // Waits until the program has ended; its exit status, or nothing after timeout_ms.
  std::optional<int> WaitExit(int timeout_ms = 10000);
  // The cursor as tmux sees it, 1-based row and column.
  std::pair<int, int> Cursor();
  bool CursorVisible();
  const std::string& work_dir() const { return workDir_; }

 private:
  std::string Tmux(const std::string& args);
  test_support::TempDir base_{"talkron-e2e"};  // the tmux socket, its configuration, the status
  std::string socket_;
  std::string workDir_;
  std::string statusPath_;
};

}  // namespace e2e
