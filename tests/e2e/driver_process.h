// A private sbtalker in the foreground, silent (--output null) and logging every
// call, in a runtime directory of its own so that tests never meet a user's driver.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

class DriverProcess {
 public:
  DriverProcess();  // a runtime directory, no driver yet
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  // Starts sbtalker --foreground with these extra arguments and waits for its socket.
  void Start(const std::vector<std::string>& extra = {"--output", "null"});
  void Stop();
  // A signal to the running driver (SIGSTOP, SIGCONT, ...).
  void Signal(int signal_number);
  // SIGKILL, and the driver reaped.
  void Kill();
  // Reaps a driver that ends by itself (after --unload); false when it has not
  // ended within timeout_ms.
  bool WaitGone(int timeout_ms = 10000);
  // sbtalker run with these arguments in this driver's runtime directory; its
  // standard output.
  std::string Command(const std::string& arguments) const;
  // The environment a reader needs to find this driver.
  std::map<std::string, std::string> Environment() const;
  // The call log, one line per driver call.
  std::vector<std::string> LogLines() const;
  const std::string& runtime_dir() const { return runtimeDir_; }
  pid_t pid() const { return pid_; }

 private:
  std::string runtimeDir_;
  std::string logPath_;
  pid_t pid_ = -1;
};

}  // namespace e2e
