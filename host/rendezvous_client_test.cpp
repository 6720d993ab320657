// The reader's end of the rendezvous against a scripted driver on a thread of the
// test: a real socket in a private runtime directory, a real memfd block.
#include "host/rendezvous_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu.h"
#include "platform/key_words.h"
#include "platform/keyboard.h"
#include "platform/testing/fake_host.h"
#include "protocol/driver_block.h"
#include "protocol/rendezvous.h"
#include "speech/speech_driver.h"
#include "tests/support/temp_dir.h"

namespace host {
namespace {
using platform::FarCall;
using platform::FarPtr;
using platform::HasRoutine;
using platform::InstallRoutine;
using platform::Interrupt;
using platform::Offset;
using platform::ReadByte;
using platform::ReadWord;
using platform::Registers;
using platform::SetInterruptVector;
using platform::WriteByte;

namespace rv = protocol::rendezvous;

constexpr uint16_t kBlockSegment = 0xD000;
constexpr uint32_t kBlockSize = 0x1000;
constexpr FarPtr kEntry{0xD000, 0x0000};
constexpr FarPtr kInfo{0xD000, 0x0100};

// A runtime directory of the test's own, named by XDG_RUNTIME_DIR while it lives.
struct TempRuntime {
  test_support::TempDir temp{"rendezvous-test"};
  std::string root = temp.str();
  test_support::ScopedEnv named{"XDG_RUNTIME_DIR", root};
  std::string dir = root + "/sbtalker";
};

int ListenAt(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
    ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
  return fd;
}

// A driver's block: an information block at D000:0100 whose entry point is
// D000:0000, in a memfd sealed against shrinking unless told otherwise.
int MakeBlock(uint32_t size = kBlockSize, bool seal = true, FarPtr entry = kEntry) {
  int fd = memfd_create("test-block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_EQ(ftruncate(fd, size), 0);
  uint8_t info[8] = {'S',
                     'B',
                     'T',
                     'K',
                     uint8_t(entry.offset),
                     uint8_t(entry.offset >> 8),
                     uint8_t(entry.segment),
                     uint8_t(entry.segment >> 8)};
  if (size >= 0x108) {
    EXPECT_EQ(pwrite(fd, info, sizeof info, 0x100), 8);
  }
  if (seal) {
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);
  }
  return fd;
}

rv::PresenceAnswer GoodAnswer() {
  rv::PresenceAnswer a;
  a.es = kInfo.segment;
  a.bx = kInfo.offset;
  a.blockSegment = kBlockSegment;
  a.blockSize = kBlockSize;
  return a;
}

// The kind of the next message, or -1 when the peer has gone or sent junk.
int NextKind(int conn, char (&buffer)[rv::kMaxMessageSize + 1], ssize_t& n) {
  n = rv::ReceiveMessage(conn, buffer, sizeof buffer);
  if (n < static_cast<ssize_t>(sizeof(rv::MessageHeader))) return -1;
  return static_cast<int>(rv::As<rv::MessageHeader>(buffer).kind);
}

bool PeerHasGone(int conn) {
  char buffer[rv::kMaxMessageSize + 1];
  return rv::ReceiveMessage(conn, buffer, sizeof buffer) == 0;
}

// Answers the presence request with this answer and block.
bool AnswerPresence(int conn, const rv::PresenceAnswer& answer, int block_fd) {
  char buffer[rv::kMaxMessageSize + 1];
  ssize_t n;
  if (NextKind(conn, buffer, n) != int(rv::MessageKind::kPresence)) return false;
  return rv::Send(conn, answer, block_fd);
}

// A driver on a thread: accepts one connection and runs the script on it.
class ScriptedDriver {
 public:
  ScriptedDriver(const TempRuntime& runtime, std::function<void(int)> script)
      : ScriptedDriver(runtime, std::vector<std::function<void(int)>>{std::move(script)}) {}
  // One script per connection, in turn: a driver that comes back after the first.
  ScriptedDriver(const TempRuntime& runtime, std::vector<std::function<void(int)>> scripts) {
    std::string why;
    EXPECT_TRUE(rv::MakeSocketDirectory(runtime.dir, why)) << why;
    listen_fd_ = ListenAt(runtime.dir + "/socket");
    thread_ = std::thread([this, scripts] {
      for (const auto& script : scripts) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        int conn = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        script(conn);
        close(conn);
      }
    });
  }
  ~ScriptedDriver() {
    Join();
    close(listen_fd_);
  }
  // Waits for the script to end (a script waiting for a connection gives up when
  // the listening socket is shut down).
  void Join() {
    if (!thread_.joinable()) return;
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
  }
  // Whether a reader connected without being taken.
  bool ConnectionWaiting() const {
    pollfd p{listen_fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && !(p.revents & POLLHUP);
  }

 private:
  int listen_fd_ = -1;
  std::thread thread_;
};

uint16_t Presence(Registers& r) {
  r = Registers{};
  r.ax = protocol::kPresenceCall;
  Interrupt(0x2F, r);
  return r.ax;
}

uint16_t CallEntry(uint8_t al, FarPtr entry = kEntry) {
  Registers r;
  r.ax = uint16_t(0xAB00 | al);
  FarCall(entry, r);
  return r.ax;
}

rv::WordAnswer Answer(rv::MessageKind kind, uint16_t ax) {
  rv::WordAnswer answer;
  answer.header.kind = kind;
  answer.ax = ax;
  return answer;
}

class RendezvousClientTest : public ::testing::Test {
 protected:
  RendezvousClientTest() { InstallMultiplexHandler(); }
  platform::testing::FakeHost host;
  TempRuntime runtime;
};

TEST_F(RendezvousClientTest, PresenceMapsTheBlockAndAFarCallCarriesAlAndAx) {
  int block = MakeBlock();
  uint8_t al_seen = 0;
  std::string text_seen;
  ScriptedDriver driver(runtime, [&](int conn) {
    if (!AnswerPresence(conn, GoodAnswer(), block)) return;
    auto* shared = static_cast<uint8_t*>(
        mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block, 0));
    char buffer[rv::kMaxMessageSize + 1];
    ssize_t n;
    if (NextKind(conn, buffer, n) == int(rv::MessageKind::kFarCall)) {
      al_seen = rv::As<rv::FarCallRequest>(buffer).al;
      text_seen.assign(reinterpret_cast<char*>(shared + 0x121), shared[0x120]);
      shared[0x220] = 42;  // into buffer 2, for the reader to see
      rv::Send(conn, Answer(rv::MessageKind::kFarCall, 0x1234));
    }
    munmap(shared, kBlockSize);
    PeerHasGone(conn);
  });

  Registers r;
  ASSERT_EQ(Presence(r), 0);
  EXPECT_EQ(r.bx, kInfo.offset);
  EXPECT_EQ(ReadWord(Offset(kInfo, 6)), kEntry.segment);               // the block, mapped
  EXPECT_EQ(ReadWord(Offset(FarPtr{r.es, r.bx}, 6)), kEntry.segment);  // the checked copy
  const uint16_t info_segment = r.es;
  WriteByte(FarPtr{0xD000, 0x120}, 2);
  WriteByte(FarPtr{0xD000, 0x121}, 'h');
  WriteByte(FarPtr{0xD000, 0x122}, 'i');
  int flushes = host.flushes;
  EXPECT_EQ(CallEntry(7), 0x1234);
  EXPECT_GT(host.flushes, flushes);
  EXPECT_EQ(ReadByte(FarPtr{0xD000, 0x220}), 42);
  // A second presence call answers the same without a second connection.
  ASSERT_EQ(Presence(r), 0);
  EXPECT_EQ(r.es, info_segment);
  DropDriverConnection();
  driver.Join();
  close(block);
  EXPECT_EQ(al_seen, 7);
  EXPECT_EQ(text_seen, "hi");
}

TEST_F(RendezvousClientTest, TheSpeechLinkBindsAndSpeaksThroughTheSocket) {
  int block = MakeBlock();
  std::vector<std::pair<int, std::string>> calls;  // code, buffer 1
  ScriptedDriver driver(runtime, [&](int conn) {
    if (!AnswerPresence(conn, GoodAnswer(), block)) return;
    auto* shared = static_cast<uint8_t*>(
        mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block, 0));
    char buffer[rv::kMaxMessageSize + 1];
    ssize_t n;
    while (NextKind(conn, buffer, n) == int(rv::MessageKind::kFarCall)) {
      calls.emplace_back(rv::As<rv::FarCallRequest>(buffer).al,
                         std::string(reinterpret_cast<char*>(shared + 0x121), shared[0x120]));
      rv::Send(conn, Answer(rv::MessageKind::kFarCall, 0));
    }
    munmap(shared, kBlockSize);
  });
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  speech::SpeakText("Bye Bye");
  DropDriverConnection();
  driver.Join();
  close(block);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, 2);
  EXPECT_EQ(calls[1], (std::pair<int, std::string>{7, "Bye Bye"}));
}

// Presence answers that must be refused: AX stays FBFBh, nothing is mapped, no
// routine appears at the entry point and the connection is closed.
struct BadAnswerCase {
  const char* name = "";
  std::function<void(rv::PresenceAnswer&)> change = {};
  uint32_t blockSize = kBlockSize;  // the memfd's real size
  bool seal = true;
  bool sendFd = true;
  FarPtr entry = kEntry;
  size_t length = sizeof(rv::PresenceAnswer);
};

void PrintTo(const BadAnswerCase& c, std::ostream* os) { *os << c.name; }

class BadPresenceTest : public RendezvousClientTest,
                        public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(BadPresenceTest, IsNoDriver) {
  const BadAnswerCase& c = GetParam();
  int block = MakeBlock(c.blockSize, c.seal, c.entry);
  bool reader_left = false;
  ScriptedDriver driver(runtime, [&](int conn) {
    char buffer[rv::kMaxMessageSize + 1];
    ssize_t n;
    if (NextKind(conn, buffer, n) != int(rv::MessageKind::kPresence)) return;
    rv::PresenceAnswer answer = GoodAnswer();
    if (c.change) c.change(answer);
    char bytes[sizeof answer + 8]{};
    std::memcpy(bytes, &answer, sizeof answer);
    rv::SendMessage(conn, bytes, c.length, c.sendFd ? block : -1);
    reader_left = PeerHasGone(conn);
  });
  // Reader memory where the block would go, to see that nothing was mapped over it.
  WriteByte(FarPtr{0xD000, 0x0104}, 0x77);
  Registers r;
  EXPECT_EQ(Presence(r), protocol::kPresenceCall);
  driver.Join();
  close(block);
  EXPECT_TRUE(reader_left);
  EXPECT_EQ(ReadByte(FarPtr{0xD000, 0x0104}), 0x77);
  EXPECT_FALSE(HasRoutine(kEntry));
  EXPECT_FALSE(HasRoutine(c.entry));
  EXPECT_EQ(speech::BindSpeechDriver(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPresenceTest,
    ::testing::Values(
        BadAnswerCase{.name = "TooShort", .length = sizeof(rv::PresenceAnswer) - 2},
        BadAnswerCase{.name = "TooLong", .length = sizeof(rv::PresenceAnswer) + 4},
        BadAnswerCase{.name = "WrongMagic", .change = [](auto& a) { a.header.magic = 0x1234; }},
        BadAnswerCase{.name = "WrongVersion", .change = [](auto& a) { a.header.version = 9; }},
        BadAnswerCase{.name = "WrongKind",
                      .change = [](auto& a) { a.header.kind = rv::MessageKind::kFarCall; }},
        BadAnswerCase{.name = "NoFd", .sendFd = false},
        BadAnswerCase{.name = "AxNotZero",
                      .change = [](auto& a) { a.ax = protocol::kPresenceCall; }},
        BadAnswerCase{.name = "SegmentNotPageAligned",
                      .change = [](auto& a) { a.blockSegment = 0xD010; }},
        BadAnswerCase{.name = "LowMemory", .change = [](auto& a) { a.blockSegment = 0x1000; }},
        BadAnswerCase{.name = "VideoMemory", .change = [](auto& a) { a.blockSegment = 0xB800; }},
        BadAnswerCase{.name = "RunsIntoVideoMemory",
                      .change =
                          [](auto& a) {
                            a.blockSegment = 0x9000;
                            a.blockSize = 0x20000;
                          },
                      .blockSize = 0x20000},
        BadAnswerCase{.name = "BiosArea", .change = [](auto& a) { a.blockSegment = 0xF000; }},
        // Wholly above the block's room: its end must not wrap the room's bound.
        BadAnswerCase{.name = "AboveTheBiosStart",
                      .change = [](auto& a) { a.es = a.blockSegment = 0xF100; },
                      .entry = FarPtr{0xF100, kEntry.offset}},
        BadAnswerCase{.name = "PastOneMiB",
                      .change = [](auto& a) { a.blockSize = 0x40000; },
                      .blockSize = 0x40000},
        BadAnswerCase{.name = "EmptyBlock", .change = [](auto& a) { a.blockSize = 0; }},
        BadAnswerCase{.name = "SizeNotWholePages",
                      .change = [](auto& a) { a.blockSize = 0x1100; },
                      .blockSize = 0x1100},
        BadAnswerCase{.name = "FdSmallerThanClaimed", .blockSize = 0x800},
        BadAnswerCase{.name = "FdNotSealed", .seal = false},
        BadAnswerCase{.name = "InfoBlockOutsideTheBlock", .change = [](auto& a) { a.bx = 0xFFFC; }},
        BadAnswerCase{.name = "EntryOutsideTheBlock", .entry = FarPtr{0xE000, 0x0000}},
        BadAnswerCase{.name = "EntryInSegmentZero", .entry = FarPtr{0x0000, 0x0010}},
        BadAnswerCase{.name = "DataAreaPastTheBlockEnd", .change = [](auto& a) { a.bx = 0x0F00; }},
        // Inside the block by linear address, but its offsets run past FFFFh and
        // would wrap to C014:0000, 64 KiB below the block.
        BadAnswerCase{.name = "DataAreaPastItsSegmentEnd",
                      .change =
                          [](auto& a) {
                            a.es = 0xC014;
                            a.bx = 0xFFC0;
                          },
                      .entry = FarPtr{0xC014, 0xFFF0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MidCallCase {
  const char* name;
  std::function<void(int)> afterTheRequest;
};

void PrintTo(const MidCallCase& c, std::ostream* os) { *os << c.name; }

// What a driver can do to a far call in progress: each loses the link.
const MidCallCase kLostLinks[] = {
    {"ClosesMidCall", [](int conn) { shutdown(conn, SHUT_RDWR); }},
    {"AnswersGarbage",
     [](int conn) {
       const char junk[] = "\x01\x02garbage answer";
       rv::SendMessage(conn, junk, sizeof junk);
     }},
    {"AnswersTheWrongKind",
     [](int conn) { rv::Send(conn, Answer(rv::MessageKind::kMultiplex, 5)); }},
    {"AnswersWithAnEmptyMessage", [](int conn) { rv::SendMessage(conn, "", 0); }},
    {"FallsSilent", [](int conn) { PeerHasGone(conn); }},  // no answer, no sign of life
};

// The first driver: the presence call, answers to every far call before the first
// code 7, then the case on that one.
std::function<void(int)> FirstDriver(int block, const MidCallCase& c) {
  return [block, c](int conn) {
    if (!AnswerPresence(conn, GoodAnswer(), block)) return;
    char buffer[rv::kMaxMessageSize + 1];
    ssize_t n;
    while (NextKind(conn, buffer, n) == int(rv::MessageKind::kFarCall)) {
      if (rv::As<rv::FarCallRequest>(buffer).al == 7) return c.afterTheRequest(conn);
      rv::Send(conn, Answer(rv::MessageKind::kFarCall, 0));
    }
  };
}

class LostLinkTest : public RendezvousClientTest,
                     public ::testing::WithParamInterface<MidCallCase> {
 protected:
  LostLinkTest() {
    host.realWaitMs = 50;          // a peer silent for 50 ms is silent for the whole wait
    host.stdoutIsConsole = false;  // the report in stdoutBytes, no key awaited
  }
};

// No driver comes back: the call ends the run with the report for a device fault,
// after looking for a driver for five seconds; nothing more goes to the first.
TEST_P(LostLinkTest, WithNoDriverComingBackTheRunEndsWithADeviceFault) {
  int block = MakeBlock();
  ScriptedDriver driver(runtime, FirstDriver(block, GetParam()));
  Registers r;
  ASSERT_EQ(Presence(r), 0);
  uint64_t start_us = host.nowUs;
  try {
    CallEntry(7);
    ADD_FAILURE() << "the call returned";
  } catch (const platform::testing::ProgramExit& e) {
    EXPECT_EQ(e.status, 255);
  }
  EXPECT_NE(host.stdoutBytes.find("Error 25 occurred"), std::string::npos) << host.stdoutBytes;
  EXPECT_GE(host.nowUs - start_us, 5'000'000u);
  DropDriverConnection();
  driver.Join();
  close(block);
}

// What the driver that comes back saw: each call's code, buffer 1 and voice words.
struct SeenCall {
  int code;
  std::string text;
  std::vector<uint16_t> voice;
  friend bool operator==(const SeenCall&, const SeenCall&) = default;
};

void PrintTo(const SeenCall& c, std::ostream* os) { *os << "code " << c.code << " " << c.text; }

// A driver comes back: its block is bound at the same place with the data area as
// the reader left it, it gets the voice words, then the cut-off call again.
TEST_P(LostLinkTest, ADriverThatComesBackGetsTheVoiceWordsAndTheCutOffCall) {
  int first_block = MakeBlock(), second_block = MakeBlock();
  std::vector<SeenCall> seen;
  ScriptedDriver driver(
      runtime,
      {FirstDriver(first_block, GetParam()), [&](int conn) {
         if (!AnswerPresence(conn, GoodAnswer(), second_block)) return;
         auto* shared = static_cast<uint8_t*>(
             mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, second_block, 0));
         char buffer[rv::kMaxMessageSize + 1];
         ssize_t n;
         while (NextKind(conn, buffer, n) == int(rv::MessageKind::kFarCall)) {
           std::vector<uint16_t> voice;
           for (int i = 0; i < 5; ++i)
             voice.push_back(uint16_t(shared[0x320 + 2 * i] | shared[0x321 + 2 * i] << 8));
           seen.push_back({rv::As<rv::FarCallRequest>(buffer).al,
                           std::string(reinterpret_cast<char*>(shared + 0x121), shared[0x120]),
                           voice});
           rv::Send(conn, Answer(rv::MessageKind::kFarCall, 0x0042));
         }
         munmap(shared, kBlockSize);
       }});
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  speech::SetVoice(0, 0, 6, 5, 4);
  uint64_t start_us = host.nowUs;
  speech::SpeakText("hello");
  EXPECT_LT(host.nowUs - start_us, 5'000'000u + 5'000'000u);  // the silence, then found at once
  EXPECT_EQ(ReadByte(FarPtr{0xD000, 0x120}), 5);              // the new block holds the text
  EXPECT_EQ(CallEntry(7), 0x0042);                            // and the link goes on
  DropDriverConnection();
  driver.Join();
  close(first_block);
  close(second_block);
  const std::vector<uint16_t> voice = {0, 0, 6, 5, 4};
  EXPECT_EQ(seen,
            (std::vector<SeenCall>{{2, "hello", voice}, {7, "hello", voice}, {7, "hello", voice}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, LostLinkTest, ::testing::ValuesIn(kLostLinks),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver that comes back with another layout cannot take over the speech link's
// entry point and data area: the run ends with the device fault.
TEST_F(RendezvousClientTest, ADriverThatComesBackElsewhereIsADeviceFault) {
  host.realWaitMs = 50;
  host.stdoutIsConsole = false;
  int first_block = MakeBlock(), second_block = MakeBlock(kBlockSize, true, FarPtr{0xE000, 0});
  int presence_answers = 0;
  auto elsewhere = [&](int conn) {
    rv::PresenceAnswer answer = GoodAnswer();
    answer.es = answer.blockSegment = 0xE000;
    presence_answers += AnswerPresence(conn, answer, second_block);
  };
  ScriptedDriver driver(runtime, {FirstDriver(first_block, kLostLinks[0]), elsewhere, elsewhere});
  Registers r;
  ASSERT_EQ(Presence(r), 0);
  EXPECT_THROW(CallEntry(7), platform::testing::ProgramExit);
  EXPECT_NE(host.stdoutBytes.find("Error 25 occurred"), std::string::npos) << host.stdoutBytes;
  EXPECT_FALSE(HasRoutine(FarPtr{0xE000, 0}));
  DropDriverConnection();
  driver.Join();
  close(first_block);
  close(second_block);
  EXPECT_GE(presence_answers, 1);
}

// Messages from the driver arrive 0.9 s apart on the test's clock: each wait of the
// reader moves the clock on and lets the driver send its next message (a byte on
// go), so that none is there before the reader has waited for it.
class SlowPeerHost : public platform::testing::FakeHost {
 public:
  int go = -1;  // set once the reader is bound
  bool WaitReadable(int fd, uint64_t until_us) override {
    if (go >= 0) {
      nowUs += 900'000;
      EXPECT_EQ(write(go, "g", 1), 1);
    }
    return FakeHost::WaitReadable(fd, until_us);
  }
};

// Ten signs of life carry a call well past five seconds without losing the link.
TEST(RendezvousClient, SignsOfLifeKeepALongCallGoing) {
  SlowPeerHost slow;
  InstallMultiplexHandler();
  TempRuntime runtime;
  int block = MakeBlock();
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  int connections = 0;
  ScriptedDriver driver(runtime, [&](int conn) {
    ++connections;
    if (!AnswerPresence(conn, GoodAnswer(), block)) return;
    char buffer[rv::kMaxMessageSize + 1];
    ssize_t n;
    if (NextKind(conn, buffer, n) != int(rv::MessageKind::kFarCall)) return;
    char byte;
    for (int i = 0; i < 10; ++i)
      if (read(go[0], &byte, 1) == 1) rv::Send(conn, rv::SignOfLife{});
    if (read(go[0], &byte, 1) == 1) rv::Send(conn, Answer(rv::MessageKind::kFarCall, 0x0777));
    PeerHasGone(conn);
  });
  Registers r;
  ASSERT_EQ(Presence(r), 0);
  slow.go = go[1];
  uint64_t start_us = slow.nowUs;
  EXPECT_EQ(CallEntry(7), 0x0777);
  EXPECT_GT(slow.nowUs - start_us, 9'000'000u);
  DropDriverConnection();
  close(go[1]);  // a driver still waiting for its turn gives up
  driver.Join();
  close(go[0]);
  close(block);
  EXPECT_EQ(connections, 1);
}

// A driver that sends signs of life for ever and never answers holds a call no
// longer than its text's limit: the run then ends with error 25, or, with an Esc
// typed meanwhile, the call returns for the reader to act on the Esc. Nothing is
// sent again to the driver that held it.
TEST(RendezvousClient, SignsOfLifeForEverEndTheCallAtItsLimit) {
  for (const bool esc_typed : {false, true}) {
    SlowPeerHost slow;
    slow.stdoutIsConsole = false;
    InstallMultiplexHandler();
    TempRuntime runtime;
    int block = MakeBlock();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    int calls = 0;
    ScriptedDriver driver(runtime, [&](int conn) {
      if (!AnswerPresence(conn, GoodAnswer(), block)) return;
      char buffer[rv::kMaxMessageSize + 1];
      ssize_t n;
      char byte;
      while (NextKind(conn, buffer, n) == int(rv::MessageKind::kFarCall)) {
        ++calls;
        while (read(go[0], &byte, 1) == 1) rv::Send(conn, rv::SignOfLife{});
      }
    });
    Registers r;
    ASSERT_EQ(Presence(r), 0);
    const char text[] = "line 1";
    WriteByte(FarPtr{0xD000, 0x120}, sizeof text - 1);
    for (size_t i = 0; i + 1 < sizeof text; ++i)
      WriteByte(FarPtr{0xD000, uint16_t(0x121 + i)}, uint8_t(text[i]));
    if (esc_typed) slow.pendingKeys.push_back(platform::kEscKey);
    slow.go = go[1];
    const uint64_t start_us = slow.nowUs;
    if (esc_typed) {
      EXPECT_EQ(CallEntry(7), 0);
      EXPECT_TRUE(platform::KeyRingHoldsCharacter(0x1B));
    } else {
      EXPECT_THROW(CallEntry(7), platform::testing::ProgramExit);
      EXPECT_NE(slow.stdoutBytes.find("Error 25 occurred"), std::string::npos) << slow.stdoutBytes;
    }
    const uint64_t limit_us = rv::CallLimitUs(sizeof text - 1);
    EXPECT_GE(slow.nowUs - start_us, limit_us);
    EXPECT_LT(slow.nowUs - start_us, limit_us + 2'000'000);
    DropDriverConnection();
    close(go[1]);
    driver.Join();
    close(go[0]);
    close(block);
    EXPECT_EQ(calls, 1);
  }
}

// The entry point is taken as checked: a driver that rewrites its information
// block after the presence answer moves neither the entry point nor the data area.
TEST_F(RendezvousClientTest, TheSpeechLinkBindsToTheCheckedEntryPoint) {
  int block = MakeBlock();
  std::promise<void> taken, rewritten;
  std::vector<int> codes;
  ScriptedDriver driver(runtime, [&](int conn) {
    if (!AnswerPresence(conn, GoodAnswer(), block)) return;
    taken.get_future().wait();                              // checked and mapped by the reader
    const uint8_t elsewhere[4] = {0x00, 0x00, 0x00, 0xB8};  // B800:0000, video memory
    EXPECT_EQ(pwrite(block, elsewhere, sizeof elsewhere, 0x104), 4);
    rewritten.set_value();
    char buffer[rv::kMaxMessageSize + 1];
    ssize_t n;
    while (NextKind(conn, buffer, n) == int(rv::MessageKind::kFarCall)) {
      codes.push_back(rv::As<rv::FarCallRequest>(buffer).al);
      rv::Send(conn, Answer(rv::MessageKind::kFarCall, 0));
    }
  });
  Registers r;
  uint16_t presence = Presence(r);
  taken.set_value();
  ASSERT_EQ(presence, 0);
  rewritten.get_future().wait();
  EXPECT_EQ(ReadWord(Offset(kInfo, 6)), 0xB800);  // the driver's block has changed
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  EXPECT_EQ(speech::speechDriverLink.entrySegment, kEntry.segment);
  EXPECT_EQ(speech::speechDriverLink.entryOffset, kEntry.offset);
  EXPECT_EQ(speech::speechDriverLink.dataSegment, 0xD000);
  EXPECT_EQ(speech::speechDriverLink.dataOffset, 0x0120);
  EXPECT_EQ(ReadWord(FarPtr{0xB800, 0x0200}), 0);  // no voice words in video memory
  DropDriverConnection();
  driver.Join();
  close(block);
  EXPECT_EQ(codes, std::vector<int>{2});
}

TEST_F(RendezvousClientTest, ADriverThatNeverAnswersThePresenceCallIsNoDriver) {
  bool reader_left = false;
  ScriptedDriver driver(runtime, [&](int conn) {
    char buffer[rv::kMaxMessageSize + 1];
    ssize_t n;
    if (NextKind(conn, buffer, n) == int(rv::MessageKind::kPresence))
      reader_left = PeerHasGone(conn);
  });
  Registers r;
  EXPECT_EQ(Presence(r), protocol::kPresenceCall);
  driver.Join();
  EXPECT_TRUE(reader_left);
}

TEST_F(RendezvousClientTest, ADriverThatVanishedBeforeTheCallNeverRaisesSigpipe) {
  host.realWaitMs = 50;
  host.stdoutIsConsole = false;
  int block = MakeBlock();
  ScriptedDriver driver(runtime, [&](int conn) { AnswerPresence(conn, GoodAnswer(), block); });
  Registers r;
  ASSERT_EQ(Presence(r), 0);
  driver.Join();                                               // the driver has closed its end
  EXPECT_THROW(CallEntry(7), platform::testing::ProgramExit);  // a device fault, no SIGPIPE
  EXPECT_NE(host.stdoutBytes.find("Error 25 occurred"), std::string::npos);
  close(block);
}

void NoteSignal(int) {}

TEST_F(RendezvousClientTest, ASignalDuringTheWaitDoesNotEndTheCall) {
  struct sigaction action {
  }, old{};
  action.sa_handler = NoteSignal;  // no SA_RESTART: the wait sees EINTR
  sigaction(SIGUSR1, &action, &old);
  pthread_t reader = pthread_self();
  int block = MakeBlock();
  ScriptedDriver driver(runtime, [&](int conn) {
    if (!AnswerPresence(conn, GoodAnswer(), block)) return;
    char buffer[rv::kMaxMessageSize + 1];
    ssize_t n;
    if (NextKind(conn, buffer, n) != int(rv::MessageKind::kFarCall)) return;
    for (int i = 0; i < 5; ++i) {
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    rv::Send(conn, Answer(rv::MessageKind::kFarCall, 0x0777));
    PeerHasGone(conn);
  });
  Registers r;
  ASSERT_EQ(Presence(r), 0);
  EXPECT_EQ(CallEntry(7), 0x0777);
  DropDriverConnection();
  driver.Join();
  close(block);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(RendezvousClientTest, MultiplexFBFFIsAskedOfTheDriverOnlyWhenConnected) {
  Registers r;
  r.ax = protocol::kVersionCall;
  Interrupt(0x2F, r);
  EXPECT_EQ(r.ax, protocol::kVersionCall);  // no driver yet: left as it was

  int block = MakeBlock();
  uint16_t asked = 0;
  ScriptedDriver driver(runtime, [&](int conn) {
    if (!AnswerPresence(conn, GoodAnswer(), block)) return;
    char buffer[rv::kMaxMessageSize + 1];
    ssize_t n;
    if (NextKind(conn, buffer, n) != int(rv::MessageKind::kMultiplex)) return;
    asked = rv::As<rv::MultiplexRequest>(buffer).ax;
    rv::Send(conn, Answer(rv::MessageKind::kMultiplex, 0x0100));
    PeerHasGone(conn);
  });
  ASSERT_EQ(Presence(r), 0);
  r.ax = protocol::kVersionCall;
  Interrupt(0x2F, r);
  EXPECT_EQ(r.ax, 0x0100);
  DropDriverConnection();
  driver.Join();
  close(block);
  EXPECT_EQ(asked, protocol::kVersionCall);
}

TEST_F(RendezvousClientTest, OtherFunctionsGoOnToThePreviousHandler) {
  // A routine that held the vector before the reader's own.
  InstallRoutine(FarPtr{0xC800, 0}, [](Registers& r) { r.bx = 0x4242; });
  SetInterruptVector(0x2F, FarPtr{0xC800, 0});
  InstallMultiplexHandler();
  Registers r;
  r.ax = 0x1600;
  Interrupt(0x2F, r);
  EXPECT_EQ(r.bx, 0x4242);
  EXPECT_EQ(Presence(r),
            protocol::kPresenceCall);  // no driver listening: not passed on, left as it was
  EXPECT_NE(r.bx, 0x4242);
}

TEST_F(RendezvousClientTest, NoSocketIsNoDriver) {
  std::string why;
  ASSERT_TRUE(rv::MakeSocketDirectory(runtime.dir, why)) << why;
  Registers r;
  EXPECT_EQ(Presence(r), protocol::kPresenceCall);
}

// A socket directory that must not be trusted: the reader does not even connect.
struct DirectoryCase {
  const char* name;
  std::function<void(const TempRuntime&)> spoil;
  bool needsRoot = false;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

class UntrustedDirectoryTest : public RendezvousClientTest,
                               public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(UntrustedDirectoryTest, IsRefusedBeforeConnecting) {
  const DirectoryCase& c = GetParam();
  if (c.needsRoot && getuid() != 0) GTEST_SKIP() << "changing a directory's owner needs root";
  int block = MakeBlock();
  bool served = false;
  ScriptedDriver driver(runtime,
                        [&](int conn) { served = AnswerPresence(conn, GoodAnswer(), block); });
  c.spoil(runtime);
  std::string why;
  EXPECT_FALSE(rv::CheckSocketDirectory(runtime.dir, why));
  EXPECT_FALSE(rv::MakeSocketDirectory(runtime.dir, why));  // the driver refuses it too
  EXPECT_FALSE(why.empty());
  Registers r;
  EXPECT_EQ(Presence(r), protocol::kPresenceCall);
  EXPECT_FALSE(driver.ConnectionWaiting());
  driver.Join();
  EXPECT_FALSE(served);
  close(block);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedDirectoryTest,
    ::testing::Values(
        DirectoryCase{"WrongMode", [](const TempRuntime& t) { chmod(t.dir.c_str(), 0755); }},
        DirectoryCase{"GroupReadable", [](const TempRuntime& t) { chmod(t.dir.c_str(), 0750); }},
        DirectoryCase{"WrongOwner",
                      [](const TempRuntime& t) { EXPECT_EQ(chown(t.dir.c_str(), 65534, -1), 0); },
                      true},
        DirectoryCase{"Symlink",
                      [](const TempRuntime& t) {
                        std::string real = t.root + "/real";
                        EXPECT_EQ(rename(t.dir.c_str(), real.c_str()), 0);
                        EXPECT_EQ(symlink(real.c_str(), t.dir.c_str()), 0);
                      }},
        DirectoryCase{"NotADirectory",
                      [](const TempRuntime& t) {
                        std::string real = t.root + "/real";
                        EXPECT_EQ(rename(t.dir.c_str(), real.c_str()), 0);
                        close(open(t.dir.c_str(), O_CREAT | O_WRONLY, 0700));
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RendezvousClientTest, ADriverOfAnotherUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a driver as another user";
  std::string why;
  ASSERT_TRUE(rv::MakeSocketDirectory(runtime.dir, why)) << why;
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    // Bound as this user in this user's directory, listening as another: the
    // credentials a connecting reader sees are those of listen().
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = runtime.dir + "/socket";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    if (listen(fd, 4) != 0) _exit(4);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(5);
    if (read(done[0], &byte, 1) < 0) _exit(6);
    // Whoever connected must have gone without a word.
    int conn = accept(fd, nullptr, nullptr);
    char buffer[64];
    _exit(conn >= 0 && recv(conn, buffer, sizeof buffer, 0) == 0 ? 0 : 7);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  Registers r;
  EXPECT_EQ(Presence(r), protocol::kPresenceCall);
  std::string connect_why;
  EXPECT_EQ(rv::ConnectToDriver(connect_why), -1);
  EXPECT_NE(connect_why.find("another user"), std::string::npos) << connect_why;
  ASSERT_EQ(write(done[1], &byte, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace host
