// The multiplex routine and the entry routine of the reader's end of the rendezvous.
// One connection per process. A driver that is not there, or answers the presence
// call wrongly, is no driver; a link lost later (the driver unloaded, killed,
// restarted, stopped) is bound anew or ends the run with a device fault: the reader
// never hangs, never crashes and never reads on with nothing listening.
#include "host/rendezvous_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

#include "platform/cpu.h"
#include "platform/dos_errors.h"
#include "platform/host.h"
#include "platform/key_words.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "platform/program_records.h"
#include "protocol/driver_block.h"
#include "protocol/driver_client.h"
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
  uint16_t es = 0, bx = 0;  // the driver's information block
  bool mapped = false;      // a block is mapped (it stays after a drop)
  uint16_t blockSegment = 0;
  uint32_t blockSize = 0;
  FarPtr entry{};
  uint8_t info[protocol::kInfoBlockSize]{};  // the information block as checked
};

// The one connection of the process is a static record, as the driver the PC's
// program finds is one: the multiplex and entry routines reach it, never a caller.
Connection connection;
FarPtr previous_vector{};

// The information block the presence call points the reader at is the copy that
// was checked, kept in the stand-in's BIOS area at the driver's offset (in another
// segment), so that a driver that rewrites its block afterwards cannot move the
// entry point or the data area the speech link derives from it.
FarPtr InfoCopy(uint16_t bx) {
  return FarPtr{static_cast<uint16_t>((kInfoCopyLinear >> 4) - (bx >> 4)), bx};
}

// How long a far call waits with neither an answer nor a sign of life, how long a
// lost link looks for a driver again and how long one presence answer is waited for
// are the driver's to know as well (protocol/rendezvous.h).
using rv::kAnswerWaitUs;
using rv::kReconnectWindowUs;
using rv::kSilenceLimitUs;
constexpr uint64_t kRetryEveryUs = 20'000;
// A call cut off this many times in a row (a driver that answers it with garbage,
// or dies on it every time) is given up: a device fault.
constexpr int kMostRepeats = 3;
// The report number the driver names to readers it cuts off is the PC's device fault.
static_assert(platform::kDeviceFault == rv::kDriverLostError);

// The answer's numbers, the memfd, and the layout in it, all before anything is
// mapped: the block where the PC has room for it, and the layout as every client
// checks it (rv::CheckPresenceBlock). The information block comes back in info,
// its entry point in entry.
bool AcceptableBlock(const rv::PresenceAnswer& a, int block_fd, FarPtr& entry,
                     uint8_t (&info)[protocol::kInfoBlockSize]) {
  uint32_t base = uint32_t{a.blockSegment} << 4;
  const auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
  // Whole pages: a mapping covers its last page to the end, and would hide the
  // reader's memory past a block that ends inside one.
  if (base % page != 0 || a.blockSize % page != 0) return false;
  if (base < kDriverBlockLowest || base > kDriverBlockEnd) return false;
  if (a.blockSize > kDriverBlockEnd - base) return false;  // base <= end: no wrap
  // The information block and the data area after it are reached at offsets from
  // BX within one segment; past FFFFh such an offset wraps to the segment's start,
  // outside what is checked here, so both must end within the segment.
  if (uint32_t{a.bx} + protocol::kInfoBlockSize + protocol::kDataAreaSize > 0x10000) return false;
  rv::BlockLayout layout;
  if (!rv::CheckPresenceBlock(a, block_fd, layout)) return false;
  std::copy(std::begin(layout.infoBytes), std::end(layout.infoBytes), std::begin(info));
  entry = FarPtr{layout.entrySegment, layout.entryOffset};
  return true;
}

void Drop() {
  if (connection.fd >= 0) close(connection.fd);
  connection.fd = -1;
}

FarPtr DataArea() {
  return FarPtr{connection.entry.segment,
                static_cast<uint16_t>(connection.bx + protocol::kInfoBlockSize)};
}

enum class Outcome {
  kAnswered,
  kLost,  // the driver went, answered something else, or kept silent
  kHeld,  // signs of life past the call's limit: a driver that never answers
};

// Waits for the answer of the given kind on the connection; signs of life in
// between restart the patience, until limit_us has passed since the request.
// Keys typed meanwhile reach the key ring (the host's wait takes them). An answer
// that is there already is taken without a wait: a driver that shares the reader's
// core has mostly answered by the time the request's send returns.
Outcome AwaitAnswer(rv::MessageKind kind, uint16_t& ax, uint64_t limit_us) {
  platform::Host& host = CurrentHost();
  uint64_t heard_us = host.NowMicros();
  const uint64_t held_us = heard_us + limit_us;
  for (;;) {
    char bytes[rv::kMaxMessageSize + 1];
    ssize_t n = rv::ReceiveMessage(connection.fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const uint64_t until_us = std::min(heard_us + kSilenceLimitUs, held_us);
      if (!host.WaitReadable(connection.fd, until_us) && host.NowMicros() >= until_us)
        return until_us == held_us ? Outcome::kHeld : Outcome::kLost;
      continue;
    }
    rv::WordAnswer answer;
    switch (rv::Classify(bytes, n, kind, answer)) {
      case rv::Heard::kSignOfLife:
        heard_us = host.NowMicros();
        if (heard_us >= held_us) return Outcome::kHeld;
        continue;
      case rv::Heard::kAnswer:
        ax = answer.ax;
        return Outcome::kAnswered;
      case rv::Heard::kStopped:
      case rv::Heard::kLost:
        return Outcome::kLost;
    }
  }
}

// One request and its answer, given limit_us at most; dropped unless answered.
template <typename T>
Outcome Ask(const T& request, rv::MessageKind kind, uint16_t& ax,
            uint64_t limit_us = rv::kCallLimitBaseUs) {
  if (connection.fd < 0) return Outcome::kLost;
  const Outcome outcome =
      rv::Send(connection.fd, request) ? AwaitAnswer(kind, ax, limit_us) : Outcome::kLost;
  if (outcome != Outcome::kAnswered) Drop();
  return outcome;
}

void ForgetBlock() {
  if (!connection.mapped) return;
  RemoveRoutine(connection.entry);
  UnmapSharedBlock(connection.blockSegment, connection.blockSize);
  connection.mapped = false;
}

void EntryRoutine(Registers& regs);

// What one connection attempt found: a checked answer with its block's memfd.
struct Found {
  int fd = -1;
  int blockFd = -1;
  rv::PresenceAnswer answer{};
  FarPtr entry{};
  uint8_t info[protocol::kInfoBlockSize]{};
};

void Close(Found& found) {
  if (found.fd >= 0) close(found.fd);
  if (found.blockFd >= 0) close(found.blockFd);
  found.fd = found.blockFd = -1;
}

// Connects, asks for the block and checks the answer, waiting for it until
// until_us at the latest. true with found filled; false with nothing held.
bool Find(Found& found, uint64_t until_us) {
  std::string why;
  found = Found{};
  found.fd = rv::ConnectToDriver(why);
  if (found.fd < 0) return false;
  fcntl(found.fd, F_SETFL, fcntl(found.fd, F_GETFL) | O_NONBLOCK);
  if (!rv::Send(found.fd, rv::PresenceRequest{})) {
    Close(found);
    return false;
  }
  platform::Host& host = CurrentHost();
  char buffer[rv::kMaxMessageSize + 1];
  ssize_t n = -1;
  for (;;) {
    if (!host.WaitReadable(found.fd, until_us) && host.NowMicros() >= until_us) break;
    n = rv::ReceiveMessage(found.fd, buffer, sizeof buffer, &found.blockFd);
    if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) break;
  }
  bool ok =
      n > 0 && found.blockFd >= 0 &&
      rv::IsMessage<rv::PresenceAnswer>(buffer, static_cast<size_t>(n), rv::MessageKind::kPresence);
  if (ok) found.answer = rv::As<rv::PresenceAnswer>(buffer);
  if (!ok || !AcceptableBlock(found.answer, found.blockFd, found.entry, found.info)) {
    Close(found);
    return false;
  }
  return true;
}

// Maps the found block and takes its connection; false (nothing held) when the
// mapping fails.
bool Take(Found& found) {
  ForgetBlock();
  const rv::PresenceAnswer& a = found.answer;
  bool ok = MapSharedBlock(a.blockSegment, found.blockFd, a.blockSize);
  close(found.blockFd);  // the mapping holds the memory
  found.blockFd = -1;
  if (!ok) {
    Close(found);
    return false;
  }
  connection = Connection{found.fd, a.es, a.bx, true, a.blockSegment, a.blockSize, found.entry};
  std::copy(std::begin(found.info), std::end(found.info), connection.info);
  found.fd = -1;
  FarPtr copy = InfoCopy(a.bx);
  for (uint16_t i = 0; i < protocol::kInfoBlockSize; ++i)
    platform::WriteByte(platform::Offset(copy, i), connection.info[i]);
  platform::InstallRoutine(connection.entry, EntryRoutine);
  return true;
}

// The first binding: connects and maps; true with the connection in place.
bool Connect() {
  Found found;
  if (!Find(found, CurrentHost().NowMicros() + kAnswerWaitUs)) return false;
  return Take(found);
}

// The link is lost: looks for a driver for kReconnectWindowUs. One that answers with
// the same layout (the speech link's entry point and data area cannot move) gets
// its block bound at the same place, with the data area as the reader left it;
// then the voice words are given again. The end of the run with the report for a
// device fault when none comes.
void Reconnect() {
  Drop();
  uint8_t data[protocol::kDataAreaSize];
  for (uint16_t i = 0; i < protocol::kDataAreaSize; ++i)
    data[i] = platform::ReadByte(platform::Offset(DataArea(), i));
  const Connection before = connection;
  platform::Host& host = CurrentHost();
  uint64_t until_us = host.NowMicros() + kReconnectWindowUs;
  for (;;) {
    Found found;
    if (Find(found, std::min(until_us, host.NowMicros() + kAnswerWaitUs))) {
      const rv::PresenceAnswer& a = found.answer;
      if (a.es == before.es && a.bx == before.bx && a.blockSegment == before.blockSegment &&
          a.blockSize == before.blockSize && found.entry == before.entry && Take(found)) {
        for (uint16_t i = 0; i < protocol::kDataAreaSize; ++i)
          platform::WriteByte(platform::Offset(DataArea(), i), data[i]);
        rv::FarCallRequest voice;
        voice.al = static_cast<uint8_t>(protocol::CallCode::kSetVoice);
        uint16_t ignored = 0;
        if (Ask(voice, rv::MessageKind::kFarCall, ignored) == Outcome::kAnswered) return;
        continue;  // lost again at once: look again
      }
      Close(found);
    }
    if (host.NowMicros() >= until_us) platform::FatalError(platform::kDeviceFault);
    host.WaitReadable(-1, std::min(until_us, host.NowMicros() + kRetryEveryUs));
  }
}

// The characters of the text in buffer 1 (its length byte), which the call's
// limit allows for.
size_t TextCharacters() {
  return platform::ReadByte(platform::Offset(DataArea(), protocol::kTextBuffer1));
}

// A request carried over the link until it is answered: a lost link is bound
// anew and the request repeated from its start. A call held past its limit ends
// the run with a device fault, unless an Esc was typed meanwhile: the call then
// returns 0 and the reader acts on the Esc.
template <typename T>
uint16_t Carry(const T& request, rv::MessageKind kind) {
  uint16_t ax = 0;
  const uint64_t limit_us = rv::CallLimitUs(TextCharacters());
  for (int cut_off = 0;; ++cut_off) {
    const Outcome outcome = Ask(request, kind, ax, limit_us);
    if (outcome == Outcome::kAnswered) return ax;
    if (outcome == Outcome::kHeld) {
      if (platform::KeyRingHoldsCharacter(static_cast<uint8_t>(platform::kEscKey))) return 0;
      platform::FatalError(platform::kDeviceFault);
    }
    if (cut_off == kMostRepeats) platform::FatalError(platform::kDeviceFault);
    Reconnect();
  }
}

void EntryRoutine(Registers& regs) {
  uint8_t al = regs.al();
  regs.ax = 0;
  if (!connection.mapped) return;
  CurrentHost().Flush();  // the screen shows what was printed before the driver speaks
  rv::FarCallRequest request;
  request.al = al;
  regs.ax = Carry(request, rv::MessageKind::kFarCall);
}

void MultiplexRoutine(Registers& regs) {
  if (regs.ax == protocol::kPresenceCall) {
    if (connection.mapped || Connect()) {
      FarPtr copy = InfoCopy(connection.bx);
      regs.ax = 0;
      regs.es = copy.segment;
      regs.bx = copy.offset;
    }
  } else if (regs.ax == protocol::kVersionCall) {
    if (!connection.mapped) return;
    rv::MultiplexRequest request;
    request.ax = regs.ax;
    regs.ax = Carry(request, rv::MessageKind::kMultiplex);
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

void DropDriverConnection() {
  Drop();
  ForgetBlock();
  connection = Connection{};
}

}  // namespace host

void platform::ResetRendezvous() {
  host::ForgetBlock();
  host::Drop();
  host::connection = host::Connection{};
  host::previous_vector = platform::FarPtr{};
}
