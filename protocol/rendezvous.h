// The rendezvous between the reader and the resident driver sbtalker, used by both
// sides: where the socket lives and how its directory is checked, the peer check,
// and the messages. The socket is SOCK_SEQPACKET, so every message arrives whole
// or not at all; each is a fixed-size record of native 16/32-bit words (both ends
// are processes of one host) that opens with a MessageHeader.
//
// A conversation, one request and one answer at a time:
//   reader -> driver  PresenceRequest   (INT 2Fh, AX = FBFBh)
//   driver -> reader  PresenceAnswer    AX, ES:BX of the information block, the
//                                       block's segment and size; the block's memfd
//                                       rides along with SCM_RIGHTS
//   reader -> driver  FarCallRequest    AL of a far call to the entry point
//   driver -> reader  SignOfLife        every half second while the call's speech
//                                       moves (samples made or played, a job
//                                       ahead of it in the queue moving)
//   driver -> reader  WordAnswer        AX, sent only when the call's work is done
//   reader -> driver  MultiplexRequest  INT 2Fh with another AX (FBFFh)
//   driver -> reader  WordAnswer        AX
//   sbtalker -> driver StatusRequest / ReadersRequest / UnloadRequest (the driver's
//                      own command line)
//   driver -> sbtalker StatusAnswer / ReadersAnswer / WordAnswer (for an unload: AX
//                      the number of readers it cuts off)
//   sbtalker --say -> driver SayerRequest after its presence call: the session is a
//                      shell's speaker, which --stop may cut off, and its lines are
//                      kept apart unless it asks for prose; WordAnswer AX 0
//   sbtalker --stop -> driver StopSayersRequest; WordAnswer AX the number of
//                      speakers cut off. Each of them first gets a WordAnswer of kind
//                      kStopSayers (AX 0) in place of its call's answer, then the
//                      connection closes, its speech cancelled.
// A message the driver cannot read is answered with a WordAnswer of kind kMalformed
// and AX 0; the connection stays.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace protocol::rendezvous {

inline constexpr uint32_t kMagic = 0x4B544253;  // "SBTK" in memory
inline constexpr uint16_t kVersion = 1;

enum class MessageKind : uint16_t {
  kPresence = 1,
  kFarCall = 2,
  kMultiplex = 3,
  kStatus = 4,
  kUnload = 5,
  kSignOfLife = 6,
  kReaders = 7,
  kSayer = 8,
  kStopSayers = 9,
  kMalformed = 0xFFFF,
};

struct MessageHeader {
  uint32_t magic = kMagic;
  uint16_t version = kVersion;
  MessageKind kind{};
};

struct PresenceRequest {
  MessageHeader header{.kind = MessageKind::kPresence};
};

struct PresenceAnswer {
  MessageHeader header{.kind = MessageKind::kPresence};
  uint16_t ax = 0;  // 0: present
  uint16_t es = 0;  // the information block's far address
  uint16_t bx = 0;
  uint16_t blockSegment = 0;  // where the block is to be mapped, at offset 0
  uint32_t blockSize = 0;     // bytes of the memfd to map
};

struct FarCallRequest {
  MessageHeader header{.kind = MessageKind::kFarCall};
  uint8_t al = 0;
  uint8_t reserved[3]{};
};

struct MultiplexRequest {
  MessageHeader header{.kind = MessageKind::kMultiplex};
  uint16_t ax = 0;
  uint16_t reserved = 0;
};

struct StatusRequest {
  MessageHeader header{.kind = MessageKind::kStatus};
};

struct UnloadRequest {
  MessageHeader header{.kind = MessageKind::kUnload};
};

// The driver's speech for the far call in progress still moves (samples made or
// played): its work goes on.
struct SignOfLife {
  MessageHeader header{.kind = MessageKind::kSignOfLife};
};

// The times both ends keep to, in microseconds. The driver looks at a call's speech
// every kSignOfLifeEveryUs and sends a SignOfLife when it moved; a reader that hears
// nothing for kSilenceLimitUs takes the link as lost, looks for a driver again for
// kReconnectWindowUs and, finding none, stops with fatal error kDriverLostError (the
// PC's device fault), which the driver names to the readers it cuts off.
inline constexpr uint64_t kSignOfLifeEveryUs = 500'000;
inline constexpr uint64_t kSilenceLimitUs = 5'000'000;
inline constexpr uint64_t kReconnectWindowUs = 5'000'000;
inline constexpr int kDriverLostError = 25;
// How long a client waits for the answer to a presence call or to one of the
// driver's own commands (status, stop), which the driver gives at once.
inline constexpr uint64_t kAnswerWaitUs = 2'000'000;
static_assert(kSignOfLifeEveryUs * 4 <= kSilenceLimitUs,
              "a few signs of life must fit in the reader's patience");
// However many signs of life come, a call is given at most kCallLimitBaseUs and
// kCallLimitPerCharacterUs for every character of its text: the slowest speech
// takes some 0.6 s a character (a text of "7. " at speed 0 runs 155 s for 255
// characters), so only a broken driver holds a call that long. The reader then
// stops with kDriverLostError: the driver that holds it would hold a repeat too.
inline constexpr uint64_t kCallLimitBaseUs = 20'000'000;
inline constexpr uint64_t kCallLimitPerCharacterUs = 1'000'000;
constexpr uint64_t CallLimitUs(size_t text_characters) {
  return kCallLimitBaseUs + kCallLimitPerCharacterUs * text_characters;
}

struct ReadersRequest {
  MessageHeader header{.kind = MessageKind::kReaders};
};

struct SayerRequest {
  MessageHeader header{.kind = MessageKind::kSayer};
  uint32_t prose = 0;  // 1: its lines are prose, joined as a reader's are
};

struct StopSayersRequest {
  MessageHeader header{.kind = MessageKind::kStopSayers};
};

// The connected readers, in the order they made the presence call: up to
// kListedReaders of them, and how many there are in all.
inline constexpr uint32_t kListedReaders = 64;
struct ReaderEntry {
  uint32_t pid = 0;
  uint32_t reserved = 0;
  int64_t since = 0;  // the presence call's time, seconds since the epoch
};
struct ReadersAnswer {
  MessageHeader header{.kind = MessageKind::kReaders};
  uint32_t total = 0;
  uint32_t listed = 0;
  ReaderEntry readers[kListedReaders]{};
};

// The answer to a far call, a multiplex call, an unload request or a malformed
// message (the header's kind says which).
struct WordAnswer {
  MessageHeader header{};
  uint16_t ax = 0;
  uint16_t reserved = 0;
};

struct StatusAnswer {
  MessageHeader header{.kind = MessageKind::kStatus};
  uint32_t pid = 0;
  uint32_t readers = 0;    // connections that made the presence call
  char output[120]{};      // the audio output, NUL-terminated
  uint32_t unwritten = 0;  // texts answered but not yet in the file being recorded
};

static_assert(sizeof(MessageHeader) == 8);
static_assert(sizeof(PresenceAnswer) == 20);
static_assert(sizeof(FarCallRequest) == 12);
static_assert(sizeof(WordAnswer) == 12);
static_assert(sizeof(StatusAnswer) == 140);
static_assert(sizeof(SignOfLife) == 8);
static_assert(sizeof(ReadersAnswer) == 16 + 16 * kListedReaders);

// The largest message either side sends; a receive buffer one byte larger shows
// an oversized message as too long rather than cutting it.
inline constexpr size_t kMaxMessageSize = sizeof(ReadersAnswer);

// True when the received bytes are exactly one T with our magic, version and kind.
template <typename T>
bool IsMessage(const void* bytes, size_t length, MessageKind kind) {
  if (length != sizeof(T)) return false;
  MessageHeader header;
  std::memcpy(&header, bytes, sizeof header);
  return header.magic == kMagic && header.version == kVersion && header.kind == kind;
}

// The bytes as a T; only after IsMessage<T>.
template <typename T>
T As(const void* bytes) {
  T message;
  std::memcpy(&message, bytes, sizeof message);
  return message;
}

// $XDG_RUNTIME_DIR/sbtalker when that is set to an absolute path, else
// $XDG_CACHE_HOME/sbtalker when that is, else ~/.cache/sbtalker; and the socket in it.
std::string SocketDirectory();
std::string SocketPath();
// The socket's place in a socket directory.
std::string SocketPathIn(const std::string& dir);

// The directory may be used only when it is a real directory (not a symlink), owned
// by this user and of mode 0700. false and a one-line reason otherwise.
bool CheckSocketDirectory(const std::string& dir, std::string& why);
// The driver's side: creates the directory (and any missing directory above it)
// with mode 0700 when it is missing, then checks it as above.
bool MakeSocketDirectory(const std::string& dir, std::string& why);

// The peer of a connected Unix socket runs as this process's user.
bool PeerIsOwnUser(int socket_fd);

// Connects to the driver after checking the directory and the peer; -1 and a
// reason when there is none to be had (also when the driver accepts no connection
// within a few seconds). The socket is close-on-exec.
int ConnectToDriver(std::string& why);

// One message out, with a file descriptor attached when pass_fd >= 0. Never raises
// SIGPIPE; retries on EINTR. false when the message did not go.
bool SendMessage(int socket_fd, const void* message, size_t size, int pass_fd = -1);

template <typename T>
bool Send(int socket_fd, const T& message, int pass_fd = -1) {
  return SendMessage(socket_fd, &message, sizeof message, pass_fd);
}

// One message in: its length, 0 when the peer has gone, -1 on error. Retries on
// EINTR. A message longer than capacity comes back as capacity + 1 (too long).
// When received_fd is given it takes the first descriptor passed along (or -1);
// every other passed descriptor is closed, as are all of them without received_fd.
ssize_t ReceiveMessage(int socket_fd, void* buffer, size_t capacity, int* received_fd = nullptr);

}  // namespace protocol::rendezvous
