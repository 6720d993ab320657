// A private PulseAudio of a test's own, through the fixture's scripts.
#include "driver/testing/own_pulse_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>

namespace driver::testing {

// Runs a private server through shell scripts that are handed one temporary directory, from which
// the socket address and the pid file's path also derive. dir_ must stay declared before socket_,
// which is built from it.
OwnServer::OwnServer() : dir_("own-pulse"), socket_("unix:" + dir_.str() + "/runtime/native") {}

OwnServer::~OwnServer() { Stop(); }

bool OwnServer::Start() {
  const int status = Run("private-pulse");
  EXPECT_EQ(status, 0) << "the private PulseAudio in " << dir_.str()
                       << " did not start (its script's messages are above)";
  return status == 0;
}

void OwnServer::Stop() { Run("private-pulse-stop"); }

void OwnServer::Signal(int signal) {
  std::ifstream pid_file(dir_.str() + "/pulse.pid");
  pid_t pid = 0;
  // A missing or unreadable pid file leaves no positive pid; kill with 0 would signal the test's
  // own process group.
  if (pid_file >> pid && pid > 0) kill(pid, signal);
}

int OwnServer::Run(const char* script) {
  std::string command = PRIVATE_PULSE_SCRIPTS;
  // Only standard output is dropped, so the script's error messages still reach the test log.
  command.append("/").append(script).append(" '").append(dir_.str()).append("' >/dev/null");
  return std::system(command.c_str());
}

}  // namespace driver::testing
