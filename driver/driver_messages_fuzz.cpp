// The driver's message and block handling against a reader that sends anything:
// each input is a conversation with a driver of its own (the null output) on a new
// connection: raw messages, presence calls, far calls with any code, multiplex
// calls, status requests, and writes of any bytes into the block it handed over
// (but no unload request). Every message is answered or the connection closed, and
// after the conversation a new reader still gets the driver's status, then unloads it.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "driver/block.h"
#include "driver/engine/engine.h"
#include "driver/server.h"
#include "protocol/rendezvous.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

namespace rv = protocol::rendezvous;

std::string socket_path;

// A driver of its own for each conversation (the null output), in a directory made
// once; Stop unloads it as `sbtalker --unload` would and waits for its end.
class Driver {
 public:
  Driver() {
    static const std::string dir = [] {
      char name[] = "/tmp/sbtalker-fuzz-XXXXXX";
      fuzz::Require(mkdtemp(name) != nullptr);
      return std::string(name);
    }();
    socket_path = dir + "/socket";
    unlink(socket_path.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    fuzz::Require(bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    fuzz::Require(listen(listen_fd_, 16) == 0);
    static std::string why;
    static std::unique_ptr<driver::SpeechEngine> engine =
        driver::OpenSpeechEngine(driver::EngineOptions{.output = "null", .voice = ""}, why);
    fuzz::Require(engine != nullptr);
    setup_.listenFd = listen_fd_;
    setup_.engine = engine.get();
    setup_.output = "null";
    thread_ = std::thread([this] { driver::RunServer(setup_); });
  }
  ~Driver() {
    thread_.join();
    close(listen_fd_);
  }

 private:
  int listen_fd_ = -1;
  driver::ServerSetup setup_;
  std::thread thread_;
};

int Connect() {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  fuzz::Require(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  return fd;
}

// One answer within ten seconds (a loaded machine is slow; a driver that does not
// answer at all is the fault looked for): its length (0 when the driver closed the
// connection); a block's descriptor, when one came along, into block_fd.
ssize_t Answer(int fd, char* buffer, size_t capacity, int& block_fd) {
  pollfd p{fd, POLLIN, 0};
  fuzz::Require(poll(&p, 1, 10000) == 1);
  int passed = -1;
  const ssize_t n = rv::ReceiveMessage(fd, buffer, capacity, &passed);
  if (passed >= 0) {
    if (block_fd >= 0) close(block_fd);
    block_fd = passed;
  }
  return n < 0 ? 0 : n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Driver own_driver;
  fuzz::FuzzInput in{data, size};
  const int fd = Connect();
  int block_fd = -1;
  uint8_t* block = nullptr;
  char answer[rv::kMaxMessageSize + 1];
  bool open = true;
  while (open && !in.Empty()) {
    std::string message;
    switch (in.Byte() % 6) {
      case 0:  // any bytes, but an unload request, which would end the driver early
        for (size_t n = in.Byte() % (rv::kMaxMessageSize + 8); n > 0; --n)
          message += static_cast<char>(in.Byte());
        if (rv::IsMessage<rv::UnloadRequest>(message.data(), message.size(),
                                             rv::MessageKind::kUnload))
          message.clear();
        break;
      case 1: {
        rv::PresenceRequest request;
        message.assign(reinterpret_cast<const char*>(&request), sizeof request);
        break;
      }
      case 2: {
        rv::FarCallRequest request;
        request.al = in.Byte() % 12;
        message.assign(reinterpret_cast<const char*>(&request), sizeof request);
        break;
      }
      case 3: {
        rv::MultiplexRequest request;
        request.ax = in.Word();
        message.assign(reinterpret_cast<const char*>(&request), sizeof request);
        break;
      }
      case 4: {
        rv::StatusRequest request;
        message.assign(reinterpret_cast<const char*>(&request), sizeof request);
        break;
      }
      case 5: {  // bytes into the block, where the reader may write anything
        const uint16_t at = in.Word() % driver::kBlockSize;
        for (size_t n = in.Byte(); n > 0 && block != nullptr; --n)
          block[(at + n) % driver::kBlockSize] = in.Byte();
        continue;
      }
    }
    if (message.empty()) continue;  // an empty message is no message on the wire
    fuzz::Require(rv::SendMessage(fd, message.data(), message.size()));
    open = Answer(fd, answer, sizeof answer, block_fd) > 0;
    if (block == nullptr && block_fd >= 0) {
      void* m = mmap(nullptr, driver::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block_fd, 0);
      if (m != MAP_FAILED) block = static_cast<uint8_t*>(m);
    }
  }
  if (block != nullptr) munmap(block, driver::kBlockSize);
  if (block_fd >= 0) close(block_fd);
  close(fd);

  // The driver is still there for the next reader, who then unloads it.
  const int next = Connect();
  rv::StatusRequest status;
  fuzz::Require(rv::Send(next, status));
  int none = -1;
  fuzz::Require(Answer(next, answer, sizeof answer, none) ==
                static_cast<ssize_t>(sizeof(rv::StatusAnswer)));
  fuzz::Require(rv::Send(next, rv::UnloadRequest{}));
  fuzz::Require(Answer(next, answer, sizeof answer, none) > 0);
  close(next);
  return 0;
}
