// The driver's client: the presence block's check, waits by poll, the block mapped
// with mmap.
#include "protocol/driver_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace protocol::rendezvous {
namespace {

using Clock = std::chrono::steady_clock;

// The sum is not wrapped at 1 MB: FFFF:FFFF gives 10FFEFh.
uint32_t Linear(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 4) + offset; }

// True when [first, first + count) lies inside the block.
bool InBlock(uint32_t first, uint32_t count, uint32_t base, uint32_t size) {
  // Compares by subtraction, since first + count could overflow 32 bits. The test against base
  // comes first because the differences are unsigned. With size 300h, a data area of 20Eh bytes at
  // offset 20h fits into the 2E0h left.
  return first >= base && first - base <= size && count <= size - (first - base);
}

}  // namespace

// The layout is filled in as the checks go on, so after false it may be partly set and is not to
// be used.
bool CheckPresenceBlock(const PresenceAnswer& a, int block_fd, BlockLayout& layout) {
  layout = BlockLayout{};
  layout.base = uint32_t{a.blockSegment} << 4;
  layout.info = Linear(a.es, a.bx);
  if (a.ax != 0 || a.blockSize == 0) return false;
  // Only the bytes up to the end of the entry words must lie in the block; this also keeps the
  // length worked out below from going negative.
  if (!InBlock(layout.info, kInfoEntrySegmentAt + 2, layout.base, a.blockSize)) return false;

  struct stat st {};
  if (fstat(block_fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size < static_cast<off_t>(a.blockSize)) return false;
  const int seals = fcntl(block_fd, F_GET_SEALS);
  // A descriptor that knows no seals makes fcntl fail, which is refused like a missing seal.
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return false;

  // The part of the information block inside the block; zeros past its end.
  const size_t length = std::min<size_t>(kInfoBlockSize, layout.base + a.blockSize - layout.info);
  // Offset 0 of the file is the block's first byte, so a linear address less the base is a place
  // in the file.
  if (pread(block_fd, layout.infoBytes, length, layout.info - layout.base) !=
      static_cast<ssize_t>(length))
    return false;
  const uint8_t* words = layout.infoBytes + kInfoEntryOffsetAt;
  layout.entryOffset = static_cast<uint16_t>(words[0] | words[1] << 8);
  layout.entrySegment = static_cast<uint16_t>(words[2] | words[3] << 8);
  // The data area follows the information block, in the entry point's segment.
  layout.data = Linear(layout.entrySegment, static_cast<uint16_t>(a.bx + kInfoBlockSize));
  // The entry point needs one byte inside the block, the data area all of its bytes, because
  // BlockClient reads and writes there without further checks.
  return layout.entrySegment != 0 &&
         InBlock(Linear(layout.entrySegment, layout.entryOffset), 1, layout.base, a.blockSize) &&
         InBlock(layout.data, kDataAreaSize, layout.base, a.blockSize);
}

bool DriverConnection::Connect(std::string& why) {
  // Drops an earlier connection first, so that connecting again does not leak its descriptor.
  Close();
  fd_ = ConnectToDriver(why);
  return fd_ >= 0;
}

void DriverConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

ssize_t DriverConnection::Receive(char (&bytes)[kMaxMessageSize + 1], int64_t timeout_us,
                                  int* received_fd) {
  if (received_fd) *received_fd = -1;
  if (fd_ < 0) return -1;
  // The deadline is fixed once, so interrupted waits and empty wake-ups do not lengthen it.
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(timeout_us);
  for (;;) {
    int wait_ms = -1;
    // Rounded up, as 300 us cut to 0 ms would end the wait too early. A deadline already past
    // gives 0, because a negative value makes poll wait without limit.
    if (timeout_us >= 0)
      wait_ms = static_cast<int>(std::max<int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count()));
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return -1;
    const ssize_t n = ReceiveMessage(fd_, bytes, sizeof bytes, received_fd);
    // The socket was reported ready but held no message: wait again for the time that remains.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return n;
  }
}

std::optional<WordAnswer> DriverConnection::AwaitWord(int64_t timeout_us) {
  for (;;) {
    char bytes[kMaxMessageSize + 1];
    const ssize_t n = Receive(bytes, timeout_us);
    // Going round calls Receive anew, so each sign of life grants the full timeout again.
    if (n > 0 && IsMessage<SignOfLife>(bytes, size_t(n), MessageKind::kSignOfLife)) continue;
    // Only the size is checked here, and the caller tells the kinds apart; a closed link (0) or a
    // timeout (-1) also ends here.
    if (n != static_cast<ssize_t>(sizeof(WordAnswer))) return std::nullopt;
    return As<WordAnswer>(bytes);
  }
}

void DriverConnection::AwaitClose(int64_t timeout_us) {
  char bytes[kMaxMessageSize + 1];
  while (Receive(bytes, timeout_us) > 0) {
  }
}

bool BlockClient::Open(std::string& why) { return connection_.Connect(why) && Presence(why); }

bool BlockClient::Presence(std::string& why, PresenceAnswer* answer, int64_t timeout_us) {
  // Set ahead for every way to fail below; it stays set on success too, so go by the result.
  why = "the driver does not answer the presence call";
  char bytes[kMaxMessageSize + 1];
  int block_fd = -1;
  const ssize_t n =
      connection_.Send(PresenceRequest{}) ? connection_.Receive(bytes, timeout_us, &block_fd) : -1;
  PresenceAnswer presence;
  BlockLayout layout;
  // The order matters: the message's kind is checked before its bytes are read as an answer, and
  // presence is filled before the block's check uses it.
  const bool ok = n > 0 && block_fd >= 0 &&
                  IsMessage<PresenceAnswer>(bytes, size_t(n), MessageKind::kPresence) &&
                  CheckPresenceBlock(presence = As<PresenceAnswer>(bytes), block_fd, layout);
  if (ok) {
    void* map = mmap(nullptr, presence.blockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block_fd, 0);
    if (map != MAP_FAILED) {
      // An earlier mapping goes only once the new one stands; pointers taken from Data() before
      // are then invalid.
      if (map_) munmap(map_, mapSize_);
      map_ = map;
      mapSize_ = presence.blockSize;
      data_ = static_cast<uint8_t*>(map) + (layout.data - layout.base);
    }
  }
  if (block_fd >= 0) close(block_fd);  // the mapping holds the memory
  if (!ok || data_ == nullptr) return false;
  if (answer) *answer = presence;
  return true;
}

void BlockClient::Close() {
  if (map_) munmap(map_, mapSize_);
  // Cleared so that a second Close, such as the destructor's, does not unmap again.
  map_ = nullptr;
  mapSize_ = 0;
  data_ = nullptr;
  connection_.Close();
}

void BlockClient::PutText(uint16_t buffer, std::string_view text) const {
  const size_t n = std::min<size_t>(text.size(), kMaxTextLength);
  // The cut to 255 makes the length fit its one byte and keeps the text within the buffer's 100h
  // bytes. Presence must have succeeded before, as data_ is null until then.
  data_[buffer] = static_cast<uint8_t>(n);
  std::memcpy(data_ + buffer + 1, text.data(), n);
}

std::string BlockClient::Text(uint16_t buffer) const {
  return std::string(reinterpret_cast<const char*>(data_ + buffer + 1), data_[buffer]);
}

void BlockClient::PutWord(uint16_t at, uint16_t value) const {
  // Stored low byte first whatever the host's byte order: 1234h becomes 34h, 12h.
  data_[at] = static_cast<uint8_t>(value & 0xFF);
  data_[at + 1] = static_cast<uint8_t>(value >> 8);
}

bool BlockClient::SendCall(uint8_t al) {
  FarCallRequest request;
  request.al = al;
  return connection_.Send(request);
}

Heard BlockClient::AwaitCall(uint16_t& ax, int64_t silence_us) {
  WordAnswer answer;
  const Heard heard = connection_.Await(MessageKind::kFarCall, answer, silence_us);
  if (heard == Heard::kAnswer) ax = answer.ax;
  return heard;
}

Heard BlockClient::ReadCallAnswer(uint16_t& ax) {
  char bytes[kMaxMessageSize + 1];
  WordAnswer answer;
  const Heard heard =
      Classify(bytes, ReceiveMessage(fd(), bytes, sizeof bytes), MessageKind::kFarCall, answer);
  if (heard == Heard::kAnswer) ax = answer.ax;
  return heard;
}

Heard BlockClient::Call(CallCode code, uint16_t& ax) {
  return SendCall(code) ? AwaitCall(ax) : Heard::kLost;
}

}  // namespace protocol::rendezvous
