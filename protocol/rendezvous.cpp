// The socket's place and checks, the peer check, and whole-message send and
// receive with descriptor passing, for both the reader and the driver.
#include "protocol/rendezvous.h"

#include <errno.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

namespace protocol::rendezvous {

namespace {

constexpr int kConnectPatienceSeconds = 3;

// An environment variable that names an absolute path, else nothing.
const char* AbsolutePathIn(const char* variable) {
  const char* value = std::getenv(variable);
  return value && value[0] == '/' ? value : nullptr;
}

// The user's home: $HOME, else the password database's entry.
std::string HomeDirectory() {
  if (const char* home = AbsolutePathIn("HOME")) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
    return entry->pw_dir;
  return "/";
}

}  // namespace

// Never a name in a directory that every user may write to (such as /tmp): another
// user could make it first and lock this one out.
std::string SocketDirectory() {
  if (const char* runtime = AbsolutePathIn("XDG_RUNTIME_DIR"))
    return std::string(runtime) + "/sbtalker";
  if (const char* cache = AbsolutePathIn("XDG_CACHE_HOME")) return std::string(cache) + "/sbtalker";
  std::string home = HomeDirectory();
  if (home.back() != '/') home += '/';
  return home + ".cache/sbtalker";
}

std::string SocketPathIn(const std::string& dir) { return dir + "/socket"; }

std::string SocketPath() { return SocketPathIn(SocketDirectory()); }

bool CheckSocketDirectory(const std::string& dir, std::string& why) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    why = dir + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    why = dir + " is a symbolic link";
  } else if (!S_ISDIR(st.st_mode)) {
    why = dir + " is not a directory";
  } else if (st.st_uid != getuid()) {
    why = dir + " belongs to another user";
  } else if ((st.st_mode & 07777) != 0700) {
    why = dir + " is not of mode 0700";
  } else {
    return true;
  }
  return false;
}

bool MakeSocketDirectory(const std::string& dir, std::string& why) {
  // A missing cache directory is made as the user's own (mode 0700), like the
  // directory itself; what stands already is left as it is.
  for (size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    std::string parent = dir.substr(0, slash);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      why = parent + ": " + std::strerror(errno);
      return false;
    }
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = dir + ": " + std::strerror(errno);
    return false;
  }
  return CheckSocketDirectory(dir, why);
}

bool PeerIsOwnUser(int socket_fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return length == sizeof peer && peer.uid == getuid();
}

int ConnectToDriver(std::string& why) {
  std::string dir = SocketDirectory();
  if (!CheckSocketDirectory(dir, why)) return -1;
  std::string path = SocketPathIn(dir);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    why = path + ": name too long for a socket";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // A driver that accepts nobody (stopped, or out of descriptors) lets its backlog
  // fill, and a connect would then wait for ever: it waits a few seconds at most.
  timeval patience{kConnectPatienceSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  int r;
  do {
    r = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  timeval no_limit{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &no_limit, sizeof no_limit);
  if (r != 0) {
    why = path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  if (!PeerIsOwnUser(fd)) {
    why = path + ": the driver there runs as another user";
    close(fd);
    return -1;
  }
  return fd;
}

bool SendMessage(int socket_fd, const void* message, size_t size, int pass_fd) {
  iovec part{const_cast<void*>(message), size};
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
  if (pass_fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
  }
  ssize_t sent;
  do {
    sent = sendmsg(socket_fd, &msg, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

ssize_t ReceiveMessage(int socket_fd, void* buffer, size_t capacity, int* received_fd) {
  if (received_fd) *received_fd = -1;
  iovec part{buffer, capacity};
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))]{};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(socket_fd, &msg, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);

  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (received_fd && *received_fd < 0)
        *received_fd = fd;
      else
        close(fd);
    }
  }
  if (got > 0 && (msg.msg_flags & MSG_TRUNC)) return static_cast<ssize_t>(capacity) + 1;
  return got;
}

}  // namespace protocol::rendezvous
