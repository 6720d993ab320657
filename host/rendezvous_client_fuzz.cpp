// The reader against a driver that answers anything: a driver thread listens in a
// private runtime directory and answers each message of the reader with the next
// step of the input (garbage, a presence answer with a block of any layout, size
// and seals, a word answer, a sign of life, or a hang-up); the reader binds, speaks,
// sets the voice, transcribes and asks the version, as talkron's link does. The
// driver may also rewrite its block after the presence call, and pass descriptors
// along with any answer. The reader must neither crash nor hang: it goes on, or it
// ends with the report. And whatever the driver answers, the reader writes nothing
// of the 1 MiB outside the driver's block and its own places (its text buffer, the
// copy of the information block, the multiplex vector), and holds no descriptor
// more once the link is dropped.
#include <dirent.h>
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
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/rendezvous_client.h"
#include "platform/address_space.h"
#include "platform/cpu.h"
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

// What the driver thread has handed out: the blocks its presence answers named
// (where the reader may map one), and the memfd of the last one, kept to rewrite.
struct Handed {
  std::mutex lock;  // for blocks: a late answer of the driver may still come
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // linear start, size
  int lastBlock = -1;
  uint32_t lastSize = 0;
};

// One message with any number of descriptors passed along (the protocol's sender
// passes at most one).
bool SendWithDescriptors(int conn, const void* bytes, size_t size, const std::vector<int>& fds) {
  iovec part{const_cast<void*>(bytes), size};
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  if (!fds.empty()) {
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  return sendmsg(conn, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// A presence answer as sbtalker gives it, or with the input's numbers.
rv::PresenceAnswer PresenceOf(fuzz::FuzzInput& in) {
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
  return answer;
}

// A new block for a presence answer; the last one handed out is kept for rewriting.
int NewBlock(fuzz::FuzzInput& in, const rv::PresenceAnswer& answer, Handed& handed) {
  const uint32_t size = std::min<uint32_t>(answer.blockSize, 1u << 20);
  const int block = MakeBlock(in, size);
  {
    std::lock_guard<std::mutex> held(handed.lock);
    handed.blocks.emplace_back(uint32_t{answer.blockSegment} << 4, answer.blockSize);
  }
  if (handed.lastBlock >= 0) close(handed.lastBlock);
  handed.lastBlock = block >= 0 ? dup(block) : -1;
  handed.lastSize = size;
  return block;
}

// After the reader's check: bytes of the input over the information block (its
// entry point among them), the data area (its length bytes among them) or anywhere.
void RewriteBlock(fuzz::FuzzInput& in, const Handed& handed) {
  if (handed.lastBlock < 0 || handed.lastSize == 0) return;
  uint32_t at;
  switch (in.Byte() % 3) {
    case 0:
      at = 0x100 + in.Byte() % protocol::kInfoBlockSize;
      break;
    case 1:
      at = 0x100 + protocol::kInfoBlockSize + in.Word() % protocol::kDataAreaSize;
      break;
    default:
      at = in.Word();
  }
  at %= handed.lastSize;
  uint8_t bytes[16];
  const size_t count = std::min<size_t>(1 + in.Byte() % sizeof bytes, handed.lastSize - at);
  for (size_t i = 0; i < count; ++i) bytes[i] = in.Byte();
  (void)!pwrite(handed.lastBlock, bytes, count, at);
}

bool Reply(int conn, const char* request, fuzz::FuzzInput& in, Handed& handed);

// Answers one message of the reader; false to hang up.
bool AnswerOne(int conn, fuzz::FuzzInput& in, Handed& handed) {
  char request[rv::kMaxMessageSize + 1];
  if (rv::ReceiveMessage(conn, request, sizeof request) <= 0) return false;
  return Reply(conn, request, in, handed);
}

bool Reply(int conn, const char* request, fuzz::FuzzInput& in, Handed& handed) {
  if (in.Empty()) return false;
  switch (in.Byte() % 8) {
    case 0: {  // any bytes
      std::string bytes;
      for (size_t n = in.Byte() % (rv::kMaxMessageSize + 8); n > 0; --n)
        bytes += static_cast<char>(in.Byte());
      return bytes.empty() ? true : rv::SendMessage(conn, bytes.data(), bytes.size());
    }
    case 1: {  // a presence answer with its block
      const rv::PresenceAnswer answer = PresenceOf(in);
      const int block = NewBlock(in, answer, handed);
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
      return rv::Send(conn, rv::SignOfLife{}) && AnswerOne(conn, in, handed);
    case 4:
      return false;
    case 6:  // the block changed under the reader, then the next step answers
      RewriteBlock(in, handed);
      return Reply(conn, request, in, handed);
    case 7: {  // descriptors passed along: with a presence answer, or with any answer
      std::vector<int> fds;
      bool sent;
      const size_t extra = 1 + in.Byte() % 6;
      if (in.Byte() & 1) {
        const rv::PresenceAnswer answer = PresenceOf(in);
        const int block = NewBlock(in, answer, handed);
        if (block >= 0) fds.push_back(block);
        for (size_t i = 0; i < extra; ++i) fds.push_back(memfd_create("fuzz-extra", MFD_CLOEXEC));
        std::erase(fds, -1);
        sent = SendWithDescriptors(conn, &answer, sizeof answer, fds);
      } else {
        rv::WordAnswer answer;
        answer.header.kind = reinterpret_cast<const rv::MessageHeader*>(request)->kind;
        answer.ax = in.Word();
        for (size_t i = 0; i < extra; ++i) fds.push_back(memfd_create("fuzz-extra", MFD_CLOEXEC));
        std::erase(fds, -1);
        sent = SendWithDescriptors(conn, &answer, sizeof answer, fds);
      }
      for (int fd : fds) close(fd);
      return sent;
    }
    default: {  // the right answer for what was asked
      rv::WordAnswer answer;
      answer.header.kind = reinterpret_cast<const rv::MessageHeader*>(request)->kind;
      answer.ax = in.Word();
      return rv::Send(conn, answer);
    }
  }
}

// Open descriptors of the process (the directory's own among them, every time).
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) std::abort();
  int count = 0;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

// A byte for every address above the BIOS data area, so that a stray write shows.
uint8_t Pattern(uint32_t at) { return static_cast<uint8_t>(at * 131u + (at >> 9) + 7u); }

constexpr uint32_t kPatternFrom = 0x500;  // below: the vectors and the BIOS data

bool In(uint32_t at, uint32_t start, uint32_t size) { return at >= start && at - start < size; }

// The reader's own places that the link writes: its text buffer, the copy of the
// information block (at the driver's offset modulo 16), and nothing else.
bool ReadersOwn(uint32_t at) {
  return In(at, platform::ToLinear(speech::kSpeakTextBuffer).value, 256) ||
         In(at, host::kInfoCopyLinear, 16 + protocol::kInfoBlockSize);
}

// Where the driver's memory may be: a block its answers named, in the window where
// the reader maps one.
bool DriversBlock(uint32_t at, const std::vector<std::pair<uint32_t, uint32_t>>& blocks) {
  if (!In(at, host::kDriverBlockLowest, host::kDriverBlockEnd - host::kDriverBlockLowest))
    return false;
  for (const auto& [start, size] : blocks)
    if (In(at, start, size)) return true;
  return false;
}

// Everything below 1 MiB as it was, but for the driver's block and the reader's own
// places; every vector as it was, but the multiplex one, which is the reader's.
void RequireMemoryKept(const std::vector<uint8_t>& before, Handed& handed) {
  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  {
    std::lock_guard<std::mutex> held(handed.lock);
    blocks = handed.blocks;
  }
  std::vector<uint8_t> after(platform::kAddressSpaceSize);
  platform::ReadBytes(platform::LinearAddress{0}, after.data(), platform::kAddressSpaceSize);
  for (uint32_t at = 0; at < platform::kAddressSpaceSize; ++at) {
    if (after[at] == before[at] || In(at, 0x2F * 4, 4) || ReadersOwn(at) ||
        DriversBlock(at, blocks))
      continue;
    std::fprintf(stderr, "the byte at %05X changed: %02X to %02X\n", at, before[at], after[at]);
    fuzz::Require(false);
  }
  fuzz::Require(platform::InterruptVector(0x2F) == host::kMultiplexEntry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int descriptors = OpenDescriptors();
  {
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
    Handed handed;
    std::thread driver([&] {
      // Connections one at a time, as long as the input lasts: the reader reconnects.
      while (!in.Empty()) {
        const int conn = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        while (AnswerOne(conn, in, handed)) {
        }
        close(conn);
      }
    });

    {
      platform::testing::FakeHost host;
      host.stdinIsConsole = false;  // the report then awaits no key
      host.stdoutIsConsole = false;
      host.realWaitMs = 20;  // a driver of this script never keeps the reader waiting long
      std::vector<uint8_t> before(platform::kAddressSpaceSize);
      platform::ReadBytes(platform::LinearAddress{0}, before.data(), kPatternFrom);
      for (uint32_t at = kPatternFrom; at < platform::kAddressSpaceSize; ++at)
        before[at] = Pattern(at);
      platform::WriteBytes(platform::LinearAddress{kPatternFrom}, before.data() + kPatternFrom,
                           platform::kAddressSpaceSize - kPatternFrom);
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
      RequireMemoryKept(before, handed);  // while the block is still mapped
      host::DropDriverConnection();
    }
    shutdown(listening, SHUT_RDWR);
    driver.join();
    close(listening);
    if (handed.lastBlock >= 0) close(handed.lastBlock);
  }
  fuzz::Require(OpenDescriptors() == descriptors);
  return 0;
}
