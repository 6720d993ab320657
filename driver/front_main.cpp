// sbtalker as its user runs it. The commands that only ask a loaded driver
// (--status, --unload, --stop, each alone) are done here, in a program that loads
// none of the engine's libraries, some 10 ms of every start; every other command
// is the driver program's (sbtalker-driver), run in this one's place.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/say.h"
#include "driver/status.h"
#include "driver/unload.h"

namespace {

constexpr char kDriverProgram[] = "sbtalker-driver";

// The driver program: beside this one (in a build), else where the installation
// puts it from this one's folder (SBTALKER_DRIVER_FROM_BINDIR, such as
// ../libexec/sbtalker/sbtalker-driver).
std::string DriverProgram() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder = n > 0 ? std::string(self, size_t(n)) : std::string();
  folder.erase(folder.find_last_of('/') + 1);
  const std::string beside = folder + kDriverProgram;
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return folder + SBTALKER_DRIVER_FROM_BINDIR;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string_view command = argv[1];
    if (command == "--status") return driver::ShowStatus();
    if (command == "--unload") return driver::UnloadResident();
    if (command == "--stop") return driver::StopSayers();
  }
  const std::string program = DriverProgram();
  execv(program.c_str(), argv);
  std::fprintf(stderr, "sbtalker: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
