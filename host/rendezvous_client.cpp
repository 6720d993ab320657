// The multiplex routine and the entry routine of the reader's end of the rendezvous.
// One connection per process; every failure leaves the reader as if no driver
// (or no longer a driver) were loaded, never hung and never crashed.
#include "host/rendezvous_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "platform/cpu.h"
#include "platform/host.h"
#include "platform/program_records.h"
#include "protocol/driver_block.h"
#include "protocol/rendezvous.h"

namespace host {
namespace {
using platform::CurrentHost;
using platform::MapSharedBlock;
using platform::UnmapSharedBlock;

namespace rv = protocol::rendezvous;
using platform::FarPtr;
using platform::Registers;

struct Connection {
  int fd = -1;
  uint16_t es = 0, bx = 0;
  bool mapped = false;  // a block is mapped (it stays after a drop)
  uint16_t blockSegment = 0;
  uint32_t blockSize = 0;
  FarPtr entry{};
};

// The one connection of the process is a static record, as the driver the PC's
// program finds is one: the multiplex and entry routines reach it, never a caller.
Connection connection;
FarPtr previous_vector{};

// True when [first, first + count) lies inside the block.
bool InBlock(uint32_t first, uint32_t count, uint32_t base, uint32_t size) {
  return first >= base && first - base <= size && count <= size - (first - base);
}

// The answer's numbers, the memfd, and the layout in it, all before anything is
// mapped: the entry point and the data area that the speech link derives from the
// information block must lie in the block. The entry point comes back in entry.
bool AcceptableBlock(const rv::PresenceAnswer& a, int block_fd, FarPtr& entry) {
  uint32_t base = uint32_t{a.blockSegment} << 4;
  if (a.ax != 0 || a.blockSize == 0) return false;
  if (base % static_cast<uint32_t>(sysconf(_SC_PAGESIZE)) != 0) return false;
  if (base < kDriverBlockLowest || a.blockSize > kDriverBlockEnd - base) return false;
  uint32_t info = platform::ToLinear(FarPtr{a.es, a.bx}).value;
  if (!InBlock(info, protocol::kInfoEntrySegmentAt + 2, base, a.blockSize)) return false;

  struct stat st {};
  if (fstat(block_fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size < static_cast<off_t>(a.blockSize)) return false;
  // Sealed against shrinking, so that the mapping can never turn into SIGBUS.
  int seals = fcntl(block_fd, F_GET_SEALS);
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return false;

  uint8_t words[4];
  if (pread(block_fd, words, sizeof words, info - base + protocol::kInfoEntryOffsetAt) !=
      sizeof words)
    return false;
  entry = FarPtr{static_cast<uint16_t>(words[2] | words[3] << 8),
                 static_cast<uint16_t>(words[0] | words[1] << 8)};
  FarPtr data{entry.segment, static_cast<uint16_t>(a.bx + protocol::kInfoBlockSize)};
  return entry.segment != 0 && InBlock(platform::ToLinear(entry).value, 1, base, a.blockSize) &&
         InBlock(platform::ToLinear(data).value, protocol::kDataAreaSize, base, a.blockSize);
}

void Drop() {
  if (connection.fd >= 0) close(connection.fd);
  connection.fd = -1;
}

// One request and its WordAnswer of the same kind; false (and dropped) otherwise.
template <typename T>
bool Ask(const T& request, rv::MessageKind kind, uint16_t& ax) {
  if (!rv::Send(connection.fd, request)) {
    Drop();
    return false;
  }
  char answer[rv::kMaxMessageSize + 1];
  ssize_t n = rv::ReceiveMessage(connection.fd, answer, sizeof answer);
  if (n <= 0 || !rv::IsMessage<rv::WordAnswer>(answer, static_cast<size_t>(n), kind)) {
    Drop();
    return false;
  }
  ax = rv::As<rv::WordAnswer>(answer).ax;
  return true;
}

void EntryRoutine(Registers& regs) {
  uint8_t al = regs.al();
  regs.ax = 0;
  if (connection.fd < 0) return;
  CurrentHost().Flush();  // the screen shows what was printed before the driver speaks
  rv::FarCallRequest request;
  request.al = al;
  uint16_t ax = 0;
  if (Ask(request, rv::MessageKind::kFarCall, ax)) regs.ax = ax;
}

void ForgetBlock() {
  if (!connection.mapped) return;
  RemoveRoutine(connection.entry);
  UnmapSharedBlock(connection.blockSegment, connection.blockSize);
  connection.mapped = false;
}

const bool kConnectionResets = (platform::AtRecordsReset([] {
                                  ForgetBlock();
                                  Drop();
                                  connection = Connection{};
                                  previous_vector = FarPtr{};
                                }),
                                true);

// The driver answers the presence call at once; one that does not within this
// time is taken for no driver. (A far call has no such limit: code 7 lasts as
// long as the speech.)
constexpr timeval kPresenceWait{2, 0};

void SetReceiveTimeout(int fd, timeval t) { setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t); }

// Connects and maps; true with the connection in place, false with no connection.
bool Connect() {
  std::string why;
  int fd = rv::ConnectToDriver(why);
  if (fd < 0) return false;
  char buffer[rv::kMaxMessageSize + 1];
  int block_fd = -1;
  ssize_t n = -1;
  SetReceiveTimeout(fd, kPresenceWait);
  if (rv::Send(fd, rv::PresenceRequest{}))
    n = rv::ReceiveMessage(fd, buffer, sizeof buffer, &block_fd);
  SetReceiveTimeout(fd, timeval{0, 0});
  bool ok =
      n > 0 && block_fd >= 0 &&
      rv::IsMessage<rv::PresenceAnswer>(buffer, static_cast<size_t>(n), rv::MessageKind::kPresence);
  rv::PresenceAnswer answer{};
  FarPtr entry{};
  if (ok) answer = rv::As<rv::PresenceAnswer>(buffer);
  ok = ok && AcceptableBlock(answer, block_fd, entry);
  if (ok) {
    ForgetBlock();
    ok = MapSharedBlock(answer.blockSegment, block_fd, answer.blockSize);
  }
  if (block_fd >= 0) close(block_fd);  // the mapping holds the memory
  if (!ok) {
    close(fd);
    return false;
  }
  connection =
      Connection{fd, answer.es, answer.bx, true, answer.blockSegment, answer.blockSize, entry};
  platform::InstallRoutine(entry, EntryRoutine);
  return true;
}

void MultiplexRoutine(Registers& regs) {
  if (regs.ax == protocol::kPresenceCall) {
    if (connection.fd >= 0 || Connect()) {
      regs.ax = 0;
      regs.es = connection.es;
      regs.bx = connection.bx;
    }
  } else if (regs.ax == protocol::kVersionCall) {
    if (connection.fd < 0) return;
    rv::MultiplexRequest request;
    request.ax = regs.ax;
    uint16_t ax = 0;
    if (Ask(request, rv::MessageKind::kMultiplex, ax)) regs.ax = ax;
  } else if (!(previous_vector == kMultiplexEntry)) {
    platform::FarCall(previous_vector, regs);
  }
}

}  // namespace

void InstallMultiplexHandler() {
  FarPtr current = platform::InterruptVector(0x2F);
  if (!(current == kMultiplexEntry)) previous_vector = current;
  platform::InstallRoutine(kMultiplexEntry, MultiplexRoutine);
  platform::SetInterruptVector(0x2F, kMultiplexEntry);
}

void DropDriverConnection() { Drop(); }

}  // namespace host
