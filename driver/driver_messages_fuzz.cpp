// The driver's message and block handling against a reader that sends anything:
// each input is a conversation with a driver of its own (the null output) on a new
// connection: raw messages, presence calls, far calls with any code, multiplex
// calls, status requests, and writes of any bytes into the block it handed over
// (but no unload request). Every message is answered or the connection closed, and
// after the conversation a new reader still gets the driver's status, then unloads it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "driver/block.h"
#include "driver/engine/engine.h"
#include "driver/testing/fuzz_driver.h"
#include "protocol/rendezvous.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

namespace rv = protocol::rendezvous;

driver::SpeechEngine* NullEngine() {
  static std::string why;
  static std::unique_ptr<driver::SpeechEngine> engine =
      driver::OpenSpeechEngine(driver::EngineOptions{.output = "null", .voice = ""}, why);
  fuzz::Require(engine != nullptr);
  return engine.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::OwnDriver own_driver(NullEngine(), "null");
  fuzz::FuzzInput in{data, size};
  const int fd = own_driver.Connect();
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
    open = fuzz::Answer(fd, answer, sizeof answer, block_fd) > 0;
    if (block == nullptr && block_fd >= 0) {
      void* m = mmap(nullptr, driver::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block_fd, 0);
      if (m != MAP_FAILED) block = static_cast<uint8_t*>(m);
    }
  }
  if (block != nullptr) munmap(block, driver::kBlockSize);
  if (block_fd >= 0) close(block_fd);
  close(fd);

  fuzz::StatusThenUnload(own_driver);
  return 0;
}
