// The one client of the loaded driver outside the reader: a request and its answer
// (Ask), and a client that maps the driver's block and makes far calls through its
// data area (BlockClient), for sbtalker's own commands (--say, --stop, --status,
// --unload) and the tests. The reader's end (host/rendezvous_client) waits in the
// PC's way, keys taken meanwhile, and shares the check of a presence answer's
// block and the reading of what comes back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/driver_block.h"
#include "protocol/rendezvous.h"

namespace protocol::rendezvous {

// The answer to each request: a WordAnswer but for the status and the readers. It
// comes with the request's own kind.
template <typename Request>
struct AnswerOf {
  using Type = WordAnswer;
};
template <>
struct AnswerOf<StatusRequest> {
  using Type = StatusAnswer;
};
template <>
struct AnswerOf<ReadersRequest> {
  using Type = ReadersAnswer;
};

// What one message from the driver is to a request that is out: a sign of life (its
// work goes on), the answer, the cut-off of a shell's speaker by --stop (a
// WordAnswer of kind kStopSayers in place of another answer), or anything else,
// which loses the link.
enum class Heard { kSignOfLife, kAnswer, kStopped, kLost };
// The received bytes read for an answer T of the kind; the answer in `answer`.
template <typename T>
Heard Classify(const void* bytes, ssize_t length, MessageKind kind, T& answer) {
  if (length <= 0) return Heard::kLost;
  const size_t n = static_cast<size_t>(length);
  if (IsMessage<SignOfLife>(bytes, n, MessageKind::kSignOfLife)) return Heard::kSignOfLife;
  if (IsMessage<T>(bytes, n, kind)) {
    answer = As<T>(bytes);
    return Heard::kAnswer;
  }
  if (IsMessage<WordAnswer>(bytes, n, MessageKind::kStopSayers)) return Heard::kStopped;
  return Heard::kLost;
}

// Where a presence answer's block puts the information block, the entry point and
// the data area, as linear addresses, checked against the block's memfd before
// anything is mapped: the information block's entry words, the entry point and the
// whole data area lie in the block; the memfd is a file at least as long as the
// block, sealed against shrinking so that a mapping of it never turns into SIGBUS.
struct BlockLayout {
  uint32_t base = 0;  // the block's first byte
  uint32_t info = 0;  // the information block
  uint16_t entrySegment = 0, entryOffset = 0;
  uint32_t data = 0;                    // the data area
  uint8_t infoBytes[kInfoBlockSize]{};  // the information block as read; zeros past the block
};
bool CheckPresenceBlock(const PresenceAnswer& answer, int block_fd, BlockLayout& layout);

// One connection to the driver, closed with the object.
class DriverConnection {
 public:
  DriverConnection() = default;
  ~DriverConnection() { Close(); }
  DriverConnection(const DriverConnection&) = delete;
  DriverConnection& operator=(const DriverConnection&) = delete;

  // ConnectToDriver; false and why when there is no driver to be had.
  bool Connect(std::string& why);
  void Close();
  int fd() const { return fd_; }

  template <typename T>
  bool Send(const T& message) {
    return fd_ >= 0 && rendezvous::Send(fd_, message);
  }
  // The next message, waiting up to timeout_us for it (-1: no limit): as
  // ReceiveMessage, 0 when the driver went, -1 on error or when it kept silent
  // (errno ETIMEDOUT).
  ssize_t Receive(char (&bytes)[kMaxMessageSize + 1], int64_t timeout_us,
                  int* received_fd = nullptr);
  // The answer of the kind, signs of life restarting the wait of timeout_us.
  template <typename T>
  Heard Await(MessageKind kind, T& answer, int64_t timeout_us) {
    for (;;) {
      char bytes[kMaxMessageSize + 1];
      const Heard heard = Classify(bytes, Receive(bytes, timeout_us), kind, answer);
      if (heard != Heard::kSignOfLife) return heard;
    }
  }
  // The next WordAnswer of whatever kind (a call's, kStopSayers, kMalformed), past
  // signs of life as above; none when something else comes or the link is lost.
  std::optional<WordAnswer> AwaitWord(int64_t timeout_us);
  // The request sent and its answer within timeout_us; none when the link is lost.
  template <typename Request>
  std::optional<typename AnswerOf<Request>::Type> Ask(const Request& request,
                                                      int64_t timeout_us = kAnswerWaitUs) {
    typename AnswerOf<Request>::Type answer{};
    if (!Send(request) || Await(request.header.kind, answer, timeout_us) != Heard::kAnswer)
      return std::nullopt;
    return answer;
  }
  // Waits for the driver to close the connection, messages aside, as long as each
  // comes within timeout_us.
  void AwaitClose(int64_t timeout_us);

 private:
  int fd_ = -1;
};

// Connects, asks and closes: the answer, or none (and why) when no driver answers
// within timeout_us.
template <typename Request>
std::optional<typename AnswerOf<Request>::Type> Ask(const Request& request,
                                                    int64_t timeout_us = kAnswerWaitUs,
                                                    std::string* why = nullptr) {
  DriverConnection connection;
  std::string reason;
  if (!connection.Connect(reason)) {
    if (why) *why = reason;
    return std::nullopt;
  }
  auto answer = connection.Ask(request, timeout_us);
  if (!answer && why) *why = "the driver does not answer";
  return answer;
}

// A reader of the driver's block outside the emulated PC: the presence call, the
// block mapped where the system likes and its data area found through the
// information block, far calls with texts and words put into the data area.
class BlockClient {
 public:
  BlockClient() = default;
  ~BlockClient() { Close(); }
  BlockClient(const BlockClient&) = delete;
  BlockClient& operator=(const BlockClient&) = delete;

  // Connects and makes the presence call (Presence); false and why when there is
  // no driver or its answer is not one.
  bool Open(std::string& why);
  // The presence call on the connection made, its answer waited for up to
  // timeout_us; the block checked and mapped. false and why when not.
  bool Presence(std::string& why, PresenceAnswer* answer = nullptr,
                int64_t timeout_us = kAnswerWaitUs);
  void Close();

  DriverConnection& connection() { return connection_; }
  int fd() const { return connection_.fd(); }
  // The data area of the mapped block; only after Presence.
  uint8_t* Data() const { return data_; }
  // A text buffer (kTextBuffer1, kTextBuffer2), cut to kMaxTextLength.
  void PutText(uint16_t buffer, std::string_view text) const;
  std::string Text(uint16_t buffer) const;
  void PutWord(uint16_t at, uint16_t value) const;

  // A far call with code al sent; false when it did not go.
  bool SendCall(uint8_t al);
  bool SendCall(CallCode code) { return SendCall(static_cast<uint8_t>(code)); }
  // The call's answer, past its signs of life for as long as each comes within
  // silence_us: kAnswer with its AX, kStopped, or kLost.
  Heard AwaitCall(uint16_t& ax, int64_t silence_us = kSilenceLimitUs);
  // The one message waiting, read for the answer of a far call.
  Heard ReadCallAnswer(uint16_t& ax);
  // A far call and its answer.
  Heard Call(CallCode code, uint16_t& ax);

 private:
  DriverConnection connection_;
  void* map_ = nullptr;
  size_t mapSize_ = 0;
  uint8_t* data_ = nullptr;
};

}  // namespace protocol::rendezvous
