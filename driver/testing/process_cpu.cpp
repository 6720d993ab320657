// The CPU time of processes (see process_cpu.h).
#include "driver/testing/process_cpu.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace driver::testing {
namespace {

// The fields of /proc/PID/stat after the command's closing parenthesis, from the
// third (state) on; empty when the process has gone. Read with read(): a process
// that ends between the open and the read fails it with ESRCH, which a file
// stream's buffer throws.
std::istringstream StatFields(pid_t pid) {
  std::string stat;
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char bytes[1024];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n > 0) stat.assign(bytes, size_t(n));
    close(fd);
  }
  const size_t end = stat.rfind(')');
  return std::istringstream(
      end == std::string::npos || end + 2 > stat.size() ? "" : stat.substr(end + 2));
}

}  // namespace

double CpuSeconds(pid_t pid) {
  std::istringstream fields = StatFields(pid);
  std::string field;
  for (int i = 3; i < 14 && fields >> field; ++i) {  // up to utime, the 14th
  }
  long user = 0, system = 0;
  fields >> user >> system;
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

std::vector<pid_t> DescendantsOf(pid_t pid) {
  std::vector<pid_t> found{pid};
  for (size_t at = 0; at < found.size(); ++at) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::istringstream fields = StatFields(std::stoi(name));
      std::string state;
      pid_t parent = 0;
      if (fields >> state >> parent && parent == found[at]) found.push_back(std::stoi(name));
    }
  }
  found.erase(found.begin());
  return found;
}

double ReapedChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace driver::testing
