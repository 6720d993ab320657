// sbtalker --unload: the driver asked to end, its readers told what follows, and
// the wait until it has let go of its lock.
#include "driver/unload.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "driver/residence_lock.h"
#include "driver/status.h"
#include "protocol/driver_client.h"
#include "protocol/rendezvous.h"

namespace driver {
namespace {

namespace rv = protocol::rendezvous;

using namespace std::chrono_literals;

// How long an unload waits for the driver's answer, and then for its end.
constexpr int64_t kUnloadWaitUs = 10'000'000;

// Waits in flock until the driver has let go of its lock, the driver's end seen the
// moment it comes; at most `limit`, which an alarm cuts the wait short at. Whether
// the lock came free; none when the lock file cannot be opened or was replaced
// meanwhile (removed, and made anew).
std::optional<bool> AwaitLockFree(const std::string& dir, std::chrono::seconds limit) {
  const std::string path = dir + "/lock";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct sigaction wake = {};
  struct sigaction old = {};
  wake.sa_handler = [](int) {};  // without SA_RESTART, so that flock returns
  sigaction(SIGALRM, &wake, &old);
  alarm(static_cast<unsigned>(limit.count()));
  const bool free = flock(fd, LOCK_SH) == 0;
  alarm(0);
  sigaction(SIGALRM, &old, nullptr);
  struct stat locked = {}, now = {};
  const bool same = fstat(fd, &locked) == 0 && stat(path.c_str(), &now) == 0 &&
                    locked.st_dev == now.st_dev && locked.st_ino == now.st_ino;
  close(fd);
  if (free && !same) return std::nullopt;
  return free;
}
}  // namespace

int UnloadResident() {
  rv::StatusAnswer status;
  std::string why;
  const bool answers = AwaitStatus(status);
  rv::DriverConnection connection;
  if (!answers || !connection.Connect(why)) {
    unsigned pid = 0;
    if (LockIsHeld(rv::SocketDirectory(), pid)) {
      std::fprintf(stderr, "sbtalker: the driver (pid %u) is loaded, busy: it does not answer\n",
                   pid);
      return 1;
    }
    std::printf("sbtalker is not loaded\n");
    return 1;
  }
  const auto answer = connection.Ask(rv::UnloadRequest{}, kUnloadWaitUs);
  const bool asked = answer.has_value();
  const unsigned cut_off = asked ? answer->ax : 0;
  // The driver closes every connection as it ends, then lets go of its lock.
  if (asked) connection.AwaitClose(kUnloadWaitUs);
  connection.Close();
  std::string dir = rv::SocketDirectory();
  // A recording writes what is queued before the driver ends: a second a text at most.
  if (asked && status.unwritten > 0)
    std::printf("sbtalker: writing the %u text%s still queued for %s\n", status.unwritten,
                status.unwritten == 1 ? "" : "s", status.output);
  const auto limit = 10s + std::chrono::seconds(status.unwritten);
  std::optional<bool> gone = asked ? AwaitLockFree(dir, limit) : false;
  // Else the lock is looked for every millisecond: the driver's end is what a script
  // waits for.
  if (!gone)
    gone = WaitFor(
        [&] {
          int lock = TakeLock(dir);
          if (lock >= 0) close(lock);
          return lock >= 0;
        },
        limit, 1ms);
  if (!*gone) {
    std::fprintf(stderr, "sbtalker: the driver (pid %u) did not end\n", status.pid);
    return 1;
  }
  std::printf("sbtalker unloaded (pid %u)\n", status.pid);
  static_assert(rv::kReconnectWindowUs % 1'000'000 == 0, "told in whole seconds");
  if (cut_off > 0)
    std::printf(
        "%u reader%s connected: %s for a new driver for %u seconds, then stop%s with error %d\n",
        cut_off, cut_off == 1 ? " was" : "s were", cut_off == 1 ? "it waits" : "they wait",
        static_cast<unsigned>(rv::kReconnectWindowUs / 1'000'000), cut_off == 1 ? "s" : "",
        rv::kDriverLostError);
  return 0;
}

}  // namespace driver
