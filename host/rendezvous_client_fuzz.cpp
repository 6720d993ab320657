// The reader against a driver that answers anything: a driver thread listens in a
// private runtime directory and answers each message of the reader with the next
// step of the input (garbage, a presence answer with a block of any layout, size
// and seals, a word answer, a sign of life, or a hang-up); the reader binds, speaks,
// sets the voice, transcribes and asks the version, as talkron's link does. The
// reader must neither crash nor hang: it goes on, or it ends with the report.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/rendezvous_client.h"
#include "platform/testing/fake_host.h"
#include "protocol/driver_block.h"
#include "protocol/rendezvous.h"
#include "speech/speech_driver.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/temp_dir.h"

namespace {

namespace rv = protocol::rendezvous;

// A block as sbtalker makes one, with the input's say over its size, seals and the
// information block's entry point.
int MakeBlock(fuzz::FuzzInput& in, uint32_t size) {
  const int fd = memfd_create("fuzz-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (ftruncate(fd, size) != 0) {
    close(fd);
    return -1;
  }
  uint8_t info[8] = {'S', 'B', 'T', 'K', 0x00, 0x00, 0x00, 0xD0};
  if (in.Byte() & 1) {  // an entry point of the input's choosing
    const uint16_t offset = in.Word(), segment = in.Word();
    info[4] = static_cast<uint8_t>(offset);
    info[5] = static_cast<uint8_t>(offset >> 8);
    info[6] = static_cast<uint8_t>(segment);
    info[7] = static_cast<uint8_t>(segment >> 8);
  }
  (void)!pwrite(fd, info, sizeof info, 0x100);
  if (!(in.Byte() & 1)) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  return fd;
}

// Answers one message of the reader; false to hang up.
bool AnswerOne(int conn, fuzz::FuzzInput& in) {
  char request[rv::kMaxMessageSize + 1];
  if (rv::ReceiveMessage(conn, request, sizeof request) <= 0) return false;
  if (in.Empty()) return false;
  switch (in.Byte() % 6) {
    case 0: {  // any bytes
      std::string bytes;
      for (size_t n = in.Byte() % (rv::kMaxMessageSize + 8); n > 0; --n)
        bytes += static_cast<char>(in.Byte());
      return bytes.empty() ? true : rv::SendMessage(conn, bytes.data(), bytes.size());
    }
    case 1: {  // a presence answer as sbtalker gives it, or with the input's numbers
      rv::PresenceAnswer answer;
      answer.es = 0xD000;
      answer.bx = 0x0100;
      answer.blockSegment = 0xD000;
      answer.blockSize = 0x1000;
      if (in.Byte() & 1) {
        answer.ax = in.Word();
        answer.es = in.Word();
        answer.bx = in.Word();
        answer.blockSegment = in.Word();
        answer.blockSize = static_cast<uint32_t>(in.Word()) << (in.Byte() % 8);
      }
      const int block = MakeBlock(in, std::min<uint32_t>(answer.blockSize, 1u << 20));
      const bool sent = rv::Send(conn, answer, block);
      if (block >= 0) close(block);
      return sent;
    }
    case 2: {
      rv::WordAnswer answer;
      answer.header.kind = static_cast<rv::MessageKind>(in.Byte() % 8);
      answer.ax = in.Word();
      return rv::Send(conn, answer);
    }
    case 3:
      return rv::Send(conn, rv::SignOfLife{}) && AnswerOne(conn, in);
    case 4:
      return false;
    default: {  // the right answer for what was asked
      rv::WordAnswer answer;
      answer.header.kind = reinterpret_cast<rv::MessageHeader*>(request)->kind;
      answer.ax = in.Word();
      return rv::Send(conn, answer);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::TempDir root("rendezvous-fuzz");
  test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", root.str());
  const std::string dir = root.str() + "/sbtalker";
  mkdir(dir.c_str(), 0700);
  const int listening = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (dir + "/socket").c_str(), sizeof address.sun_path - 1);
  if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listening, 8) != 0)
    std::abort();

  fuzz::FuzzInput in{data, size};
  std::thread driver([&] {
    // Connections one at a time, as long as the input lasts: the reader reconnects.
    while (!in.Empty()) {
      const int conn = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      while (AnswerOne(conn, in)) {
      }
      close(conn);
    }
  });

  {
    platform::testing::FakeHost host;
    host.stdinIsConsole = false;  // the report then awaits no key
    host.stdoutIsConsole = false;
    host.realWaitMs = 20;  // a driver of this script never keeps the reader waiting long
    try {
      host::InstallMultiplexHandler();
      if (speech::BindSpeechDriver() == 1) {
        speech::SpeakText("The first line of the file.");
        speech::SetVoice(0, 0, 6, 5, 5);
        speech::DriverText phonemes{};
        speech::DriverCall6(platform::FarPtr{0x2000, 0}, phonemes);
        speech::MultiplexCallFBFF();
        speech::SpeakText("The second line.");
      }
    } catch (const platform::testing::ProgramExit& end) {
      if (end.status != 255) std::abort();  // only the report ends a run here
    }
    host::DropDriverConnection();
  }
  shutdown(listening, SHUT_RDWR);
  close(listening);
  driver.join();
  return 0;
}
