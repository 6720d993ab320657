// sbtalker in a private runtime directory: XDG_RUNTIME_DIR names a directory of the
// test's own while the fixture lives, so that tests never meet a user's driver, and
// the driver runs --foreground as a child of the test, logging every call.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/rendezvous.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace test_support {

class PrivateSbtalker {
 public:
  // The runtime directory, named by XDG_RUNTIME_DIR in this process from now on (and
  // SBTALKER_TEST_ENGINE_LOG naming EngineLog()); no driver yet. program is the
  // sbtalker to run (or a build of it for tests).
  explicit PrivateSbtalker(std::string program);
  // Stops the driver, unloads a daemon that a failed test left, and puts the
  // environment back.
  ~PrivateSbtalker();
  PrivateSbtalker(const PrivateSbtalker&) = delete;
  PrivateSbtalker& operator=(const PrivateSbtalker&) = delete;

  // Starts `program --foreground --log CallLog() args...` (without --log when
  // logCalls is off) and waits (up to ten
  // seconds) until its socket takes a connection; false, with a test failure that
  // says why (the driver's end and its output), if it never does: the caller asserts
  // on it, so that the test stops there. inChild runs in the driver's process before
  // it starts (a limit to set, say).
  [[nodiscard]] bool Start(const std::vector<std::string>& args = {"--output", "null"},
                           const std::function<void()>& inChild = nullptr);
  // Sends the signal and waits for the end; the exit status (-1 when killed by it, or
  // when there was no driver).
  int Stop(int signal = SIGTERM);
  pid_t pid() const { return pid_; }
  // A signal to the running driver (SIGSTOP, SIGCONT, ...), which is not waited for.
  void Signal(int signal);
  // Waits for a driver that ends by itself (after --unload); false when it has not
  // ended within timeout_ms.
  bool WaitGone(int timeoutMs = 10000);
  // The program run with these arguments in this runtime directory: its exit status
  // and its output.
  ProgramRun Command(const std::vector<std::string>& args) const;

  // Waits until a driver recording into a file has written every text it answered
  // (its status names none still to be written); false, with a test failure, when it
  // has not within timeoutMs.
  bool WaitWritten(int timeoutMs = 10000) const;

  // Whether a driver takes a connection at the socket now.
  bool Answers() const;

  const std::string& root() const { return root_; }  // XDG_RUNTIME_DIR
  std::string Dir() const { return root_ + "/sbtalker"; }
  std::string SocketPath() const { return protocol::rendezvous::SocketPathIn(Dir()); }
  std::string CallLog() const { return root_ + "/calls.log"; }
  std::string EngineLog() const { return root_ + "/engine.log"; }
  // What the driver wrote to its standard output and standard error.
  std::string Output() const;
  // The call log, one line per driver call.
  std::vector<std::string> LogLines() const;
  // The environment a reader in another process needs to find this driver.
  std::map<std::string, std::string> Environment() const;

  // Whether Start gives the driver --log CallLog(); a benchmark turns it off to
  // measure the driver as a user runs it.
  bool logCalls = true;

 private:
  std::string program_;
  TempDir dir_;
  std::string root_;
  ScopedEnv runtime_;
  ScopedEnv engineLog_;
  pid_t pid_ = -1;
};

}  // namespace test_support
