// What the driver's fuzz targets share: a driver of this process's own, serving one
// conversation on its own socket with the engine given, and the reader's side of
// the socket: connecting, one answer within a bound, and the end of a conversation
// (a new reader still gets the driver's status, then unloads it).
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "driver/engine/engine.h"
#include "driver/server.h"
#include "protocol/rendezvous.h"
#include "tests/fuzz/fuzz_input.h"

namespace fuzz {

namespace rv = protocol::rendezvous;

// The driver of one conversation, in a directory made once per process; it serves
// until a reader unloads it, and the destructor waits for that.
class OwnDriver {
 public:
  explicit OwnDriver(driver::SpeechEngine* engine, const std::string& output) {
    static const std::string dir = [] {
      char name[] = "/tmp/sbtalker-fuzz-XXXXXX";
      Require(mkdtemp(name) != nullptr);
      return std::string(name);
    }();
    socket_path_ = rv::SocketPathIn(dir);
    unlink(socket_path_.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address();
    Require(bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    Require(listen(listen_fd_, 16) == 0);
    setup_.listenFd = listen_fd_;
    setup_.engine = engine;
    setup_.output = output;
    thread_ = std::thread([this] { driver::RunServer(setup_); });
  }
  ~OwnDriver() {
    thread_.join();
    close(listen_fd_);
  }
  OwnDriver(const OwnDriver&) = delete;
  OwnDriver& operator=(const OwnDriver&) = delete;

  int Connect() const {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address();
    Require(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    return fd;
  }

 private:
  sockaddr_un Address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);
    return address;
  }

  std::string socket_path_;
  int listen_fd_ = -1;
  driver::ServerSetup setup_;
  std::thread thread_;
};

// One message within timeout_ms (a loaded machine is slow; a driver that does not
// answer at all is the fault looked for): its length (0 when the driver closed the
// connection); a block's descriptor, when one came along, into block_fd. The wait
// goes on across signals (libFuzzer's timer interrupts it every second or so).
inline ssize_t Answer(int fd, char* buffer, size_t capacity, int& block_fd,
                      int timeout_ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
  } while (ready < 0 && errno == EINTR);
  Require(ready == 1);
  int passed = -1;
  const ssize_t n = rv::ReceiveMessage(fd, buffer, capacity, &passed);
  if (passed >= 0) {
    if (block_fd >= 0) close(block_fd);
    block_fd = passed;
  }
  return n < 0 ? 0 : n;
}

// After a conversation the driver is still there for the next reader, who gets its
// status and then unloads it.
inline void StatusThenUnload(const OwnDriver& own_driver) {
  const int next = own_driver.Connect();
  char answer[rv::kMaxMessageSize + 1];
  int none = -1;
  Require(rv::Send(next, rv::StatusRequest{}));
  Require(Answer(next, answer, sizeof answer, none) ==
          static_cast<ssize_t>(sizeof(rv::StatusAnswer)));
  Require(rv::Send(next, rv::UnloadRequest{}));
  Require(Answer(next, answer, sizeof answer, none) > 0);
  close(next);
}

}  // namespace fuzz
