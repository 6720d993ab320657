// The driver's lock, as the commands that ask after a loaded driver look at it
// (residence_lock.h).
#include "driver/residence_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "protocol/rendezvous.h"

namespace driver {

namespace rv = protocol::rendezvous;

// The one-driver-per-user lock; -1 when another driver holds it (or it cannot be had).
// The holder's pid, when it wrote one, goes to holder.
int TakeLock(const std::string& dir, long* holder) {
  int fd = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char text[24] = {};
    if (holder != nullptr && pread(fd, text, sizeof text - 1, 0) > 0) *holder = std::atol(text);
    close(fd);
    return -1;
  }
  return fd;
}

// Whether a driver holds the lock (it is loaded, answering or not), and its pid
// when the lock file tells it (0 otherwise).
bool LockIsHeld(const std::string& dir, unsigned& pid) {
  pid = 0;
  int fd = open((dir + "/lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  char text[16]{};
  if (held && pread(fd, text, sizeof text - 1, 0) > 0)
    pid = unsigned(std::strtoul(text, nullptr, 10));
  close(fd);
  return held;
}

// Waits up to about ten seconds (or the given time) for the condition.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds step) {
  for (int i = 0; i < limit / step; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return false;
}

// Whether a driver may be making its socket anew, having found it removed (or its
// lock file, with its directory, say): it takes a moment to answer again. No lock
// file also means no driver has been loaded yet.
bool MayBeMakingItsPlace() {
  const std::string dir = rv::SocketDirectory();
  unsigned pid = 0;
  if (access((dir + "/lock").c_str(), F_OK) != 0) return true;
  return LockIsHeld(dir, pid) && access(rv::SocketPathIn(dir).c_str(), F_OK) != 0;
}

}  // namespace driver
