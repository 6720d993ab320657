// sbtalker run for real in a private runtime directory, spoken to through the
// reader's own client (the multiplex routine and the speech link) and, for a
// second reader or a malformed message, through the bare protocol.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/block.h"
#include "driver/call_log.h"
#include "driver/options.h"
#include "host/rendezvous_client.h"
#include "platform/cpu.h"
#include "platform/testing/fake_host.h"
#include "protocol/rendezvous.h"
#include "speech/speech_driver.h"

namespace driver {
namespace {
using host::DropDriverConnection;
using host::InstallMultiplexHandler;

namespace rv = protocol::rendezvous;
using platform::FarPtr;

// Waits up to ten seconds for the condition; the tests never assert on time.
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct RunResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs a program to its end, with its output.
RunResult RunProgram(const std::vector<std::string>& args) {
  std::string command;
  for (const auto& a : args) command += "'" + a + "' ";
  command += "2>&1";
  RunResult result;
  FILE* p = popen(command.c_str(), "r");
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) result.output.append(buffer, n);
  int status = pclose(p);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool DriverAnswers() {
  std::string why;
  int fd = rv::ConnectToDriver(why);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// A private runtime directory named by XDG_RUNTIME_DIR while it lives.
class Runtime {
 public:
  Runtime() {
    char name[] = "/tmp/sbtalker-test-XXXXXX";
    root_ = mkdtemp(name);
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    setenv("SBTALKER_TEST_ENGINE_LOG", EngineLog().c_str(), 1);
  }
  ~Runtime() {
    if (DriverAnswers()) RunProgram({SBTALKER_PATH, "--unload"});  // a daemon a failed test left
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("SBTALKER_TEST_ENGINE_LOG");
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string Dir() const { return root_ + "/sbtalker"; }
  std::string CallLog() const { return root_ + "/calls.log"; }
  std::string EngineLog() const { return root_ + "/engine.log"; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// sbtalker --foreground as a child of the test.
class ForegroundDriver {
 public:
  explicit ForegroundDriver(const Runtime& runtime, std::vector<std::string> extra = {},
                            const char* program = SBTALKER_PATH) {
    std::vector<std::string> args = {program, "--foreground", "--log", runtime.CallLog()};
    if (extra.empty()) extra = {"--output", "null"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    EXPECT_TRUE(WaitFor(DriverAnswers)) << "sbtalker did not answer";
  }
  ~ForegroundDriver() { Stop(); }
  // SIGTERM; the exit status.
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A second reader, speaking the bare protocol with its own block mapped.
class BareReader {
 public:
  BareReader() {
    std::string why;
    fd_ = rv::ConnectToDriver(why);
    EXPECT_GE(fd_, 0) << why;
  }
  ~BareReader() {
    if (block_) munmap(block_, kBlockSize);
    Close();
  }
  bool Presence(rv::PresenceAnswer& answer) {
    char bytes[rv::kMaxMessageSize + 1];
    int block_fd = -1;
    ssize_t n = rv::Send(fd_, rv::PresenceRequest{})
                    ? rv::ReceiveMessage(fd_, bytes, sizeof bytes, &block_fd)
                    : -1;
    if (n <= 0 || block_fd < 0 ||
        !rv::IsMessage<rv::PresenceAnswer>(bytes, size_t(n), rv::MessageKind::kPresence))
      return false;
    answer = rv::As<rv::PresenceAnswer>(bytes);
    void* m = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block_fd, 0);
    close(block_fd);
    block_ = static_cast<uint8_t*>(m);
    return m != MAP_FAILED;
  }
  bool Presence() {
    rv::PresenceAnswer answer;
    return Presence(answer);
  }
  uint8_t* Data() { return block_ + kDataOffset; }
  void PutText1(const std::string& text) {
    Data()[0] = static_cast<uint8_t>(text.size());
    std::memcpy(Data() + 1, text.data(), text.size());
  }
  void SendCall(uint8_t al) {
    rv::FarCallRequest request;
    request.al = al;
    ASSERT_TRUE(rv::Send(fd_, request));
  }
  // The answer's kind and AX; false when the driver closed instead.
  bool Answer(rv::MessageKind& kind, uint16_t& ax) {
    char bytes[rv::kMaxMessageSize + 1];
    ssize_t n = rv::ReceiveMessage(fd_, bytes, sizeof bytes);
    if (n != sizeof(rv::WordAnswer)) return false;
    auto answer = rv::As<rv::WordAnswer>(bytes);
    kind = answer.header.kind;
    ax = answer.ax;
    return true;
  }
  uint16_t Call(uint8_t al) {
    SendCall(al);
    rv::MessageKind kind{};
    uint16_t ax = 0xFFFF;
    EXPECT_TRUE(Answer(kind, ax));
    EXPECT_EQ(kind, rv::MessageKind::kFarCall);
    return ax;
  }
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint8_t* block_ = nullptr;
};

// The reader of this process: the machine, its multiplex routine and the link.
class InProcessReader {
 public:
  InProcessReader() {
    host::InstallMultiplexHandler();
    speech::ResetSpeechDriverLink();
  }
  ~InProcessReader() {
    host::DropDriverConnection();
    speech::ResetSpeechDriverLink();
  }
  platform::testing::FakeHost host;
};

std::string Text1At(FarPtr data) {
  uint8_t n = platform::ReadByte(data);
  std::string text;
  for (uint16_t i = 0; i < n; ++i)
    text += static_cast<char>(platform::ReadByte(platform::Offset(data, uint16_t(1 + i))));
  return text;
}

// The in-process reader's buffer 2, and two places in its own memory for the
// NUL-terminated texts that the link's calls take.
constexpr FarPtr kBuffer2At{0xD000, 0x0220};
constexpr FarPtr kTextIn{0x2000, 0x0000};
constexpr FarPtr kTextIn2{0x2000, 0x0100};

void PutString(FarPtr at, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i)
    platform::WriteByte(platform::Offset(at, uint16_t(i)), static_cast<uint8_t>(text[i]));
  platform::WriteByte(platform::Offset(at, uint16_t(text.size())), 0);
}

// A far call with the data area as it stands; the driver's AX.
uint16_t CallDriver(uint8_t code) {
  platform::Registers r;
  r.ax = code;
  platform::FarCall(FarPtr{0xD000, 0x0000}, r);
  return r.ax;
}

std::string OutputText(const speech::DriverText& output) {
  return std::string(reinterpret_cast<const char*>(output.data()));
}

uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

TEST(Sbtalker, AnswersThePresenceCallWithItsBlockLaidOut) {
  Runtime runtime;
  ForegroundDriver driver(runtime);
  InProcessReader reader;
  platform::Registers r;
  r.ax = 0xFBFB;
  platform::Interrupt(0x2F, r);
  ASSERT_EQ(r.ax, 0);
  EXPECT_EQ(r.es, 0xD000);
  EXPECT_EQ(r.bx, 0x0100);
  FarPtr info{r.es, r.bx};
  std::string signature;
  for (uint16_t i = 0; i < 4; ++i)
    signature += static_cast<char>(platform::ReadByte(platform::Offset(info, i)));
  EXPECT_EQ(signature, "SBTK");
  EXPECT_EQ(platform::ReadWord(platform::Offset(info, 4)), 0x0000);
  EXPECT_EQ(platform::ReadWord(platform::Offset(info, 6)), 0xD000);
  EXPECT_EQ(platform::ReadWord(platform::Offset(info, 8)), 0x0100);

  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  EXPECT_EQ(speech::speechDriverLink.entrySegment, 0xD000);
  EXPECT_EQ(speech::speechDriverLink.entryOffset, 0x0000);
  EXPECT_EQ(speech::speechDriverLink.dataSegment, 0xD000);
  EXPECT_EQ(speech::speechDriverLink.dataOffset, 0x0120);
  EXPECT_EQ(speech::MultiplexCallFBFF(), 0x0100);
  speech::SpeakText("Enter the Name of the Text file: ");
  EXPECT_EQ(FileLines(runtime.CallLog()),
            (std::vector<std::string>{"code 2 voice 0 0 5 5 5 text ",
                                      "code 7 voice 0 0 5 5 5 text Enter the Name of the Text "
                                      "file: "}));
}

TEST(Sbtalker, LogsEveryCallWithItsVoiceWordsAndText) {
  Runtime runtime;
  ForegroundDriver driver(runtime);
  InProcessReader reader;
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  speech::SetVoice(0, 0, 9, 0, 5);
  speech::SpeakText(std::string("a\tb\\c\x01\x7F\x82\xC3\xA9", 10));
  speech::SpeakText("abc");
  EXPECT_EQ(FileLines(runtime.CallLog()),
            (std::vector<std::string>{
                "code 2 voice 0 0 5 5 5 text ",
                "code 2 voice 0 0 9 0 5 text ",
                "code 7 voice 0 0 9 0 5 text a\\x09b\\x5Cc\\x01\\x7F\x82\xC3\xA9",
                "code 7 voice 0 0 9 0 5 text abc",
            }));
}

// With --output null there is no engine: no phonemes for codes 0 and 6, no voices
// for code 5.
TEST(Sbtalker, OtherAndUnknownCodesAndTheNullOutputAnswerZeroAndChangeNothing) {
  Runtime runtime;
  ForegroundDriver driver(runtime);
  InProcessReader reader;
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  PutString(kTextIn, "kept");
  PutString(kTextIn2, "left alone");
  speech::DriverCall3(kTextIn, kTextIn2);
  std::vector<uint8_t> before;
  for (uint32_t a = 0; a < kBlockSize; ++a)
    before.push_back(platform::ReadByte(platform::LinearAddress{0xD0000 + a}));
  for (uint8_t code : {0, 1, 3, 4, 5, 6, 8, 9, 10, 0x7F, 0xFF}) {
    platform::Registers r;
    r.ax = static_cast<uint16_t>(0x5500 | code);
    platform::FarCall(FarPtr{0xD000, 0x0000}, r);
    EXPECT_EQ(r.ax, 0) << int(code);
  }
  for (uint32_t a = 0; a < kBlockSize; ++a)
    ASSERT_EQ(platform::ReadByte(platform::LinearAddress{0xD0000 + a}), before[a]) << a;
  auto lines = FileLines(runtime.CallLog());
  ASSERT_EQ(lines.size(), 2u + 11u);
  EXPECT_EQ(lines[1], "code 3 voice 0 0 5 5 5 text kept");
  EXPECT_EQ(lines[2], "code 0 voice 0 0 5 5 5 text kept");
  EXPECT_EQ(lines.back(), "code 255 voice 0 0 5 5 5 text kept");
  // Through the link, codes 0 and 6 hand back buffer 2 as it was.
  speech::DriverText output;
  EXPECT_EQ(speech::DriverCall6(kTextIn, output), 0);
  EXPECT_EQ(OutputText(output), "left alone");
  output.fill(0xEE);
  EXPECT_EQ(speech::DriverCall0(kTextIn, output, 1), 0);
  EXPECT_EQ(OutputText(output), "left alone");
  speech::SpeakText("still serving");
  EXPECT_EQ(FileLines(runtime.CallLog()).back(), "code 7 voice 0 0 5 5 5 text still serving");
}

TEST(Sbtalker, Codes6And0TranscribeBuffer1IntoBuffer2) {
  Runtime runtime;
  const std::string wav = runtime.root() + "/speech.wav";
  ForegroundDriver driver(runtime, {"--output", "wav:" + wav});
  InProcessReader reader;
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  const uint64_t wav_size = FileSize(wav);
  const std::string earlier(200, 'x');
  PutString(kTextIn, "");
  PutString(kTextIn2, earlier);
  speech::DriverCall3(kTextIn, kTextIn2);

  PutString(kTextIn, "hello");
  speech::DriverText output;
  output.fill(0xEE);
  const uint16_t ax = speech::DriverCall6(kTextIn, output);
  const std::string phonemes = OutputText(output);
  EXPECT_NE(phonemes.find("h@l'oU"), std::string::npos) << phonemes;
  EXPECT_EQ(ax, phonemes.size());
  EXPECT_EQ(platform::ReadByte(kBuffer2At), ax);
  // Past the new length, buffer 2 still holds the earlier, longer text.
  ASSERT_LT(ax, earlier.size());
  for (uint16_t i = ax; i < earlier.size(); ++i)
    ASSERT_EQ(platform::ReadByte(platform::Offset(kBuffer2At, uint16_t(1 + i))), 'x') << i;

  output.fill(0xEE);
  EXPECT_EQ(speech::DriverCall0(kTextIn, output, 0x1234), ax);  // its argument word is not used
  EXPECT_EQ(OutputText(output), phonemes);
  PutString(kTextIn, "");
  EXPECT_EQ(speech::DriverCall6(kTextIn, output), 0);
  EXPECT_EQ(OutputText(output), "");
  EXPECT_EQ(FileSize(wav), wav_size);  // nothing was spoken
}

// espeak-ng's audio varies a little from text to text, so the voices are told apart
// by length: "www" is "double-u double-u double-u" in English and about 40 %
// shorter in German.
TEST(Sbtalker, Code5ChoosesTheVoiceOfThatReader) {
  Runtime runtime;
  const std::string wav = runtime.root() + "/speech.wav";
  ForegroundDriver driver(runtime, {"--output", "wav:" + wav});
  InProcessReader reader;
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  auto spoken = [&](const std::function<void()>& speak) {
    const uint64_t before = FileSize(wav);
    speak();
    return double(FileSize(wav) - before);
  };
  auto speak_www = [] { speech::SpeakText("www"); };
  const double english = spoken(speak_www);
  ASSERT_GT(english, 0);
  PutString(kTextIn, "acht");
  speech::DriverText output;
  speech::DriverCall6(kTextIn, output);
  const std::string english_acht = OutputText(output);

  PutString(kTextIn, "de");
  speech::DriverCall5(kTextIn);
  EXPECT_EQ(CallDriver(5), 1);  // buffer 1 still names "de"
  const double german = spoken(speak_www);
  EXPECT_LT(german, 0.8 * english);
  PutString(kTextIn, "acht");
  speech::DriverCall6(kTextIn, output);
  EXPECT_NE(OutputText(output), english_acht);

  for (const char* unknown : {"no-such-voice", "", "../lang/gmw/en"}) {
    PutString(kTextIn, unknown);
    speech::DriverCall5(kTextIn);
    EXPECT_EQ(CallDriver(5), 0) << unknown;
  }
  EXPECT_NEAR(spoken(speak_www), german, 0.1 * german);  // the voice stayed

  BareReader other;  // speaks in the driver's voice still
  ASSERT_TRUE(other.Presence());
  other.PutText1("www");
  uint16_t other_ax = 0xFFFF;
  const double other_speech = spoken([&] { other_ax = other.Call(7); });
  EXPECT_EQ(other_ax, 0);
  EXPECT_NEAR(other_speech, english, 0.1 * english);
}

TEST(Sbtalker, ATranscriptionWaitsItsTurnAndGoesWithItsReader) {
  Runtime runtime;
  ForegroundDriver driver(runtime, {"--output", "test-hold"}, SBTALKER_FOR_TESTS_PATH);
  BareReader holder;
  ASSERT_TRUE(holder.Presence());
  holder.PutText1("hold this");
  holder.SendCall(7);
  ASSERT_TRUE(WaitFor([&] { return !FileLines(runtime.EngineLog()).empty(); }));

  BareReader gone;
  ASSERT_TRUE(gone.Presence());
  gone.PutText1("gone");
  gone.SendCall(6);
  BareReader waiting;
  ASSERT_TRUE(waiting.Presence());
  waiting.PutText1("next");
  std::atomic<bool> answered{false};
  uint16_t ax = 0xFFFF;
  std::thread third([&] {
    ax = waiting.Call(6);
    answered = true;
  });
  ASSERT_TRUE(WaitFor([&] { return FileLines(runtime.CallLog()).size() == 3; }));
  gone.Close();
  ASSERT_TRUE(WaitFor([] {
    return RunProgram({SBTALKER_PATH, "--status"}).output.find(", 2 readers") != std::string::npos;
  }));
  EXPECT_FALSE(answered);  // the text before it is still spoken

  holder.Close();
  third.join();
  EXPECT_EQ(ax, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(waiting.Data() + 0x100), 5), "\x04next");
  EXPECT_EQ(
      FileLines(runtime.EngineLog()),
      (std::vector<std::string>{"start hold this", "cancelled hold this", "transcribe next"}));
}

TEST(Sbtalker, MalformedMessagesAnswerZeroAndTheConnectionStays) {
  Runtime runtime;
  ForegroundDriver driver(runtime);
  BareReader reader;
  rv::FarCallRequest valid;
  valid.al = 7;
  std::vector<std::string> malformed;
  malformed.push_back("\x01\x02");
  auto bytes_of = [](auto message) {
    return std::string(reinterpret_cast<const char*>(&message), sizeof message);
  };
  rv::FarCallRequest wrong_magic = valid;
  wrong_magic.header.magic = 0xDEADBEEF;
  malformed.push_back(bytes_of(wrong_magic));
  rv::FarCallRequest wrong_version = valid;
  wrong_version.header.version = 7;
  malformed.push_back(bytes_of(wrong_version));
  rv::FarCallRequest unknown_kind = valid;
  unknown_kind.header.kind = static_cast<rv::MessageKind>(99);
  malformed.push_back(bytes_of(unknown_kind));
  malformed.push_back(bytes_of(valid) + "extra");
  malformed.push_back(std::string(rv::kMaxMessageSize + 40, 'x'));
  for (const std::string& m : malformed) {
    ASSERT_TRUE(rv::SendMessage(reader.fd(), m.data(), m.size()));
    rv::MessageKind kind{};
    uint16_t ax = 0xFFFF;
    ASSERT_TRUE(reader.Answer(kind, ax));
    EXPECT_EQ(kind, rv::MessageKind::kMalformed);
    EXPECT_EQ(ax, 0);
  }
  // A far call before the presence call has no data area: answered, not logged.
  EXPECT_EQ(reader.Call(7), 0);
  ASSERT_TRUE(reader.Presence());
  reader.PutText1("after all that");
  EXPECT_EQ(reader.Call(7), 0);
  EXPECT_EQ(FileLines(runtime.CallLog()),
            (std::vector<std::string>{"code 7 voice 0 0 5 5 5 text after all that"}));
}

TEST(Sbtalker, EachReaderHasItsOwnDataAreaAndVoice) {
  Runtime runtime;
  ForegroundDriver driver(runtime);
  InProcessReader first;
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  speech::SetVoice(0, 0, 9, 9, 9);
  speech::SpeakText("alpha");

  BareReader second;
  ASSERT_TRUE(second.Presence());
  EXPECT_EQ(second.Data()[0], 0);  // not the first reader's "alpha"
  second.PutText1("beta");
  EXPECT_EQ(second.Call(7), 0);
  EXPECT_EQ(Text1At(FarPtr{0xD000, 0x0120}), "alpha");
  auto lines = FileLines(runtime.CallLog());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "code 7 voice 0 0 5 5 5 text beta");  // its own voice words

  RunResult status = RunProgram({SBTALKER_PATH, "--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.output.find("output null, 2 readers"), std::string::npos) << status.output;
}

TEST(Sbtalker, SpeechIsSerializedAndAHangUpCancelsIt) {
  Runtime runtime;
  ForegroundDriver driver(runtime, {"--output", "test-hold"}, SBTALKER_FOR_TESTS_PATH);
  BareReader holder;
  ASSERT_TRUE(holder.Presence());
  holder.PutText1("hold this");
  holder.SendCall(7);
  ASSERT_TRUE(WaitFor([&] { return !FileLines(runtime.EngineLog()).empty(); }));

  // A second reader's text waits its turn on a thread of its own.
  BareReader waiting;
  ASSERT_TRUE(waiting.Presence());
  waiting.PutText1("next in line");
  uint16_t waiting_ax = 0xFFFF;
  std::thread second([&] { waiting_ax = waiting.Call(7); });
  ASSERT_TRUE(WaitFor([&] { return FileLines(runtime.CallLog()).size() == 2; }));

  holder.Close();  // the reader goes away mid-text
  second.join();
  EXPECT_EQ(waiting_ax, 0);
  EXPECT_EQ(FileLines(runtime.EngineLog()),
            (std::vector<std::string>{"start hold this", "cancelled hold this",
                                      "start next in line", "done next in line"}));
}

TEST(Sbtalker, AReaderThatDiesMidTextHasItsSpeechCancelled) {
  Runtime runtime;
  ForegroundDriver driver(runtime, {"--output", "test-hold"}, SBTALKER_FOR_TESTS_PATH);
  pid_t child = fork();
  if (child == 0) {
    InProcessReader reader;
    if (speech::BindSpeechDriver() != 1) _exit(2);
    speech::SpeakText("hold until I die");
    _exit(3);
  }
  ASSERT_TRUE(WaitFor([&] { return !FileLines(runtime.EngineLog()).empty(); }));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  InProcessReader reader;
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  speech::SpeakText("the driver goes on");
  EXPECT_EQ(FileLines(runtime.EngineLog()),
            (std::vector<std::string>{"start hold until I die", "cancelled hold until I die",
                                      "start the driver goes on", "done the driver goes on"}));
}

TEST(Sbtalker, LoadsAsADaemonThenStatusAndUnload) {
  Runtime runtime;
  RunResult load = RunProgram({SBTALKER_PATH, "--output", "null", "--log", runtime.CallLog()});
  EXPECT_EQ(load.status, 0) << load.output;
  EXPECT_NE(load.output.find("sbtalker loaded (pid "), std::string::npos) << load.output;
  ASSERT_TRUE(DriverAnswers());

  RunResult again = RunProgram({SBTALKER_PATH, "--output", "null"});
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.output.find("already loaded"), std::string::npos) << again.output;

  RunResult status = RunProgram({SBTALKER_PATH, "--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.output.find("sbtalker is loaded: pid "), std::string::npos) << status.output;
  {
    InProcessReader reader;
    ASSERT_EQ(speech::BindSpeechDriver(), 1);
    speech::SpeakText("from the daemon");
  }
  EXPECT_EQ(FileLines(runtime.CallLog()).back(), "code 7 voice 0 0 5 5 5 text from the daemon");

  RunResult unload = RunProgram({SBTALKER_PATH, "--unload"});
  EXPECT_EQ(unload.status, 0) << unload.output;
  EXPECT_NE(unload.output.find("sbtalker unloaded"), std::string::npos) << unload.output;
  EXPECT_FALSE(DriverAnswers());
  struct stat st {};
  EXPECT_NE(stat((runtime.Dir() + "/socket").c_str(), &st), 0);

  RunResult after = RunProgram({SBTALKER_PATH, "--status"});
  EXPECT_NE(after.status, 0);
  EXPECT_EQ(after.output, "sbtalker is not loaded\n");
  EXPECT_NE(RunProgram({SBTALKER_PATH, "--unload"}).status, 0);
}

TEST(Sbtalker, AForegroundDriverRefusesASecondAndEndsCleanlyOnSigterm) {
  Runtime runtime;
  ForegroundDriver driver(runtime);
  RunResult second = RunProgram({SBTALKER_PATH, "--foreground", "--output", "null"});
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.output.find("already loaded"), std::string::npos) << second.output;
  EXPECT_TRUE(DriverAnswers());  // the first one is untouched
  EXPECT_EQ(driver.Stop(), 0);
  struct stat st {};
  EXPECT_NE(stat((runtime.Dir() + "/socket").c_str(), &st), 0);
}

TEST(Sbtalker, UnloadEndsAForegroundDriver) {
  Runtime runtime;
  ForegroundDriver driver(runtime);
  RunResult unload = RunProgram({SBTALKER_PATH, "--unload"});
  EXPECT_EQ(unload.status, 0) << unload.output;
  EXPECT_EQ(driver.Stop(), 0);
}

TEST(Sbtalker, AnOutputThatCannotOpenFailsInOneLineAndLoadsNothing) {
  Runtime runtime;
  // A named output is never replaced by another, as `auto` would be.
  setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  for (const char* output : {"wav:/nonexistent/dir/out.wav", "pulse", "alsa:nonexistent"}) {
    for (bool foreground : {true, false}) {
      std::vector<std::string> args = {SBTALKER_PATH, "--output", output};
      if (foreground) args.push_back("--foreground");
      RunResult r = RunProgram(args);
      EXPECT_NE(r.status, 0) << output;
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
      EXPECT_EQ(r.output.rfind("sbtalker: ", 0), 0u) << r.output;
      EXPECT_FALSE(DriverAnswers()) << output;
    }
  }
  unsetenv("PULSE_SERVER");
}

TEST(Sbtalker, RefusesAnUntrustedSocketDirectory) {
  Runtime runtime;
  ASSERT_EQ(mkdir(runtime.Dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(runtime.Dir().c_str(), 0755), 0);
  for (const char* command : {"--foreground", "--output"}) {
    std::vector<std::string> args = {SBTALKER_PATH, command};
    if (std::string(command) == "--output") args.push_back("null");
    RunResult r = RunProgram(args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("is not of mode 0700"), std::string::npos) << r.output;
  }
}

TEST(Sbtalker, ServesOnlyItsOwnUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Runtime runtime;
  ForegroundDriver driver(runtime);
  // Let the other user reach the socket at all; the driver has checked its directory.
  chmod(runtime.root().c_str(), 0711);
  chmod(runtime.Dir().c_str(), 0711);
  chmod((runtime.Dir() + "/socket").c_str(), 0777);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = runtime.Dir() + "/socket";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
    rv::PresenceRequest request;
    send(fd, &request, sizeof request, MSG_NOSIGNAL);
    char buffer[64];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    _exit(n <= 0 ? 0 : 4);  // closed without an answer
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  chmod(runtime.Dir().c_str(), 0700);
  EXPECT_TRUE(DriverAnswers());  // and still serves its own
}

TEST(Sbtalker, HelpVersionAndBadOptions) {
  RunResult help = RunProgram({SBTALKER_PATH, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output, kUsage);
  RunResult version = RunProgram({SBTALKER_PATH, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, kVersionLine);
  RunResult bad = RunProgram({SBTALKER_PATH, "--frobnicate"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.output, "sbtalker: unknown option '--frobnicate'\nTry 'sbtalker --help'.\n");
}

struct OptionsCase {
  std::vector<std::string> args;
  bool ok;
  Command command;
  std::string output, voice, log;
};

TEST(SbtalkerOptions, ParseTable) {
  const std::vector<OptionsCase> cases = {
      {{}, true, Command::kLoad, "auto", "", ""},
      {{"--output", "null", "--log", "f"}, true, Command::kLoad, "null", "", "f"},
      {{"--output=wav:/x.wav", "--voice=en"}, true, Command::kLoad, "wav:/x.wav", "en", ""},
      {{"--foreground", "--output", "null"}, true, Command::kForeground, "null", "", ""},
      {{"--status"}, true, Command::kStatus, "auto", "", ""},
      {{"--output"}, false, Command::kLoad, "", "", ""},
      {{"--output="}, false, Command::kLoad, "", "", ""},
      {{"--unload", "--status"}, false, Command::kLoad, "", "", ""},
      {{"extra"}, false, Command::kLoad, "", "", ""},
      {{"--help=yes"}, false, Command::kLoad, "", "", ""},
  };
  for (const auto& c : cases) {
    Options options;
    std::string why;
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    ASSERT_EQ(ParseOptions(c.args, options, why), c.ok) << shown;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << shown;
      continue;
    }
    EXPECT_EQ(options.command, c.command) << shown;
    EXPECT_EQ(options.engine.output, c.output) << shown;
    EXPECT_EQ(options.engine.voice, c.voice) << shown;
    EXPECT_EQ(options.logPath, c.log) << shown;
  }
}

}  // namespace
}  // namespace driver
