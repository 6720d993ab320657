// A private PulseAudio of a test's own, beside the suite's fixture: started and
// stopped by the fixture's scripts in a directory of its own, so that a test may
// stop, stall or restart it without touching the other tests' server.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace driver::testing {

class OwnServer {
 public:
  OwnServer();  // not started yet
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // Starts the server; false, with a test failure that says why, when it does not
  // start (the caller asserts on it, so that the test stops there).
  [[nodiscard]] bool Start();
  void Stop();
  // The server's address, for a client's server argument or PULSE_SERVER.
  const char* server() const { return socket_.c_str(); }
  // A signal to the server process (SIGSTOP, SIGCONT).
  void Signal(int signal);

 private:
  int Run(const char* script);
  test_support::TempDir dir_;
  std::string socket_;
};

}  // namespace driver::testing
