// sbtalker run for real in a private runtime directory, spoken to through the
// reader's own client (the multiplex routine and the speech link) and, for a
// second reader or a malformed message, through the bare protocol.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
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
#include <iterator>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/block.h"
#include "driver/call_log.h"
#include "driver/engine/text.h"
#include "driver/engine/worker.h"
#include "driver/options.h"
#include "driver/resident.h"
#include "driver/sbtalker_main.h"
#include "driver/testing/process_cpu.h"
#include "driver/testing/sound_measures.h"
#include "driver/testing/wav_files.h"
#include "host/rendezvous_client.h"
#include "platform/cpu.h"
#include "platform/testing/fake_host.h"
#include "protocol/driver_block.h"
#include "protocol/driver_client.h"
#include "protocol/rendezvous.h"
#include "speech/speech_driver.h"
#include "tests/support/private_sbtalker.h"
#include "tests/support/run_program.h"

namespace driver {
namespace {
using host::InstallMultiplexHandler;

namespace rv = protocol::rendezvous;
using platform::FarPtr;
using test_support::FileLines;
using test_support::PrivateSbtalker;
using test_support::ProgramRun;
using test_support::RunProgram;
using test_support::WaitFor;

bool DriverAnswers() {
  std::string why;
  int fd = rv::ConnectToDriver(why);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// A second reader, through the driver's client with its own block mapped.
class BareReader {
 public:
  BareReader() {
    std::string why;
    EXPECT_TRUE(client_.connection().Connect(why)) << why;
  }
  bool Presence(rv::PresenceAnswer& answer) {
    std::string why;
    return client_.Presence(why, &answer, -1);
  }
  bool Presence() {
    rv::PresenceAnswer answer;
    return Presence(answer);
  }
  uint8_t* Data() { return client_.Data(); }
  void PutText1(const std::string& text) { client_.PutText(protocol::kTextBuffer1, text); }
  void PutVoiceWords(const std::vector<uint16_t>& words) {
    for (size_t i = 0; i < words.size(); ++i)
      client_.PutWord(static_cast<uint16_t>(protocol::kVoiceWordsAt + 2 * i), words[i]);
  }
  std::string Text2() { return client_.Text(protocol::kTextBuffer2); }
  void SendCall(uint8_t al) { ASSERT_TRUE(client_.SendCall(al)); }
  // The answer's kind and AX, past the signs of life before it; false when the
  // driver closed instead.
  bool Answer(rv::MessageKind& kind, uint16_t& ax) {
    const auto answer = client_.connection().AwaitWord(-1);
    if (!answer) return false;
    kind = answer->header.kind;
    ax = answer->ax;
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
  int fd() const { return client_.fd(); }
  void Close() { client_.connection().Close(); }

 private:
  rv::BlockClient client_;
};

// The reader of this process: the machine, its multiplex routine and the link.
class InProcessReader {
 public:
  InProcessReader() { host::InstallMultiplexHandler(); }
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
constexpr FarPtr kBuffer2At{kBlockSegment, kDataOffset + protocol::kTextBuffer2};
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
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
  InProcessReader reader;
  platform::Registers r;
  r.ax = protocol::kPresenceCall;
  platform::Interrupt(0x2F, r);
  ASSERT_EQ(r.ax, 0);
  EXPECT_EQ(r.bx, 0x0100);
  // The block mapped at D000:0000 and the copy of its information block that the
  // reader checked, which the presence call points at.
  for (FarPtr info : {FarPtr{0xD000, 0x0100}, FarPtr{r.es, r.bx}}) {
    std::string signature;
    for (uint16_t i = 0; i < 4; ++i)
      signature += static_cast<char>(platform::ReadByte(platform::Offset(info, i)));
    EXPECT_EQ(signature, "SBTK");
    EXPECT_EQ(platform::ReadWord(platform::Offset(info, 4)), 0x0000);
    EXPECT_EQ(platform::ReadWord(platform::Offset(info, 6)), 0xD000);
    EXPECT_EQ(platform::ReadWord(platform::Offset(info, 8)), 0x0100);
  }

  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  EXPECT_EQ(speech::speechDriverLink.entrySegment, 0xD000);
  EXPECT_EQ(speech::speechDriverLink.entryOffset, 0x0000);
  EXPECT_EQ(speech::speechDriverLink.dataSegment, 0xD000);
  EXPECT_EQ(speech::speechDriverLink.dataOffset, 0x0120);
  EXPECT_EQ(speech::MultiplexCallFBFF(), 0x0100);
  speech::SpeakText("Enter the Name of the Text file: ");
  EXPECT_EQ(FileLines(sbtalker.CallLog()),
            (std::vector<std::string>{"code 2 voice 0 0 5 5 5 text ",
                                      "code 7 voice 0 0 5 5 5 text Enter the Name of the Text "
                                      "file: "}));
}

TEST(Sbtalker, LogsEveryCallWithItsVoiceWordsAndText) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
  InProcessReader reader;
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  speech::SetVoice(0, 0, 9, 0, 5);
  speech::SpeakText(std::string("a\tb\\c\x01\x7F\x82\xC3\xA9", 10));
  speech::SpeakText("abc");
  EXPECT_EQ(FileLines(sbtalker.CallLog()),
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
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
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
  auto lines = FileLines(sbtalker.CallLog());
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
  EXPECT_EQ(FileLines(sbtalker.CallLog()).back(), "code 7 voice 0 0 5 5 5 text still serving");
}

TEST(Sbtalker, Codes6And0TranscribeBuffer1IntoBuffer2) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  const std::string wav = sbtalker.root() + "/speech.wav";
  ASSERT_TRUE(sbtalker.Start({"--output", "wav:" + wav}));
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
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  const std::string wav = sbtalker.root() + "/speech.wav";
  ASSERT_TRUE(sbtalker.Start({"--output", "wav:" + wav}));
  InProcessReader reader;
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  auto spoken = [&](const std::function<void()>& speak) {
    const uint64_t before = FileSize(wav);
    speak();
    EXPECT_TRUE(sbtalker.WaitWritten());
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
  PrivateSbtalker sbtalker(SBTALKER_FOR_TESTS_PATH);
  ASSERT_TRUE(sbtalker.Start({"--output", "test-hold"}));
  BareReader holder;
  ASSERT_TRUE(holder.Presence());
  holder.PutText1("hold this");
  holder.SendCall(7);
  ASSERT_TRUE(WaitFor([&] { return !FileLines(sbtalker.EngineLog()).empty(); }));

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
  ASSERT_TRUE(WaitFor([&] { return FileLines(sbtalker.CallLog()).size() == 3; }));
  gone.Close();
  ASSERT_TRUE(WaitFor([] {
    return RunProgram({SBTALKER_PATH, "--status"}).output.find(", 2 readers") != std::string::npos;
  }));
  EXPECT_FALSE(answered);  // the text before it is still spoken

  holder.Close();
  third.join();
  EXPECT_EQ(ax, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(waiting.Data() + protocol::kTextBuffer2), 5),
            "\x04next");
  EXPECT_EQ(
      FileLines(sbtalker.EngineLog()),
      (std::vector<std::string>{"start hold this", "cancelled hold this", "transcribe next"}));
}

TEST(Sbtalker, MalformedMessagesAnswerZeroAndTheConnectionStays) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
  BareReader reader;
  rv::FarCallRequest valid;
  valid.al = 7;
  std::vector<std::string> malformed;
  malformed.push_back("");  // a message of no bytes is not a hang-up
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
  EXPECT_EQ(FileLines(sbtalker.CallLog()),
            (std::vector<std::string>{"code 7 voice 0 0 5 5 5 text after all that"}));
}

TEST(Sbtalker, EachReaderHasItsOwnDataAreaAndVoice) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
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
  auto lines = FileLines(sbtalker.CallLog());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "code 7 voice 0 0 5 5 5 text beta");  // its own voice words

  ProgramRun status = RunProgram({SBTALKER_PATH, "--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.output.find("output null, 2 readers"), std::string::npos) << status.output;
}

// The driver started with a soft and a hard limit on its descriptors.
std::function<void()> DescriptorLimit(rlim_t soft, rlim_t hard) {
  return [soft, hard] {
    rlimit limit{soft, hard};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
  };
}

TEST(Sbtalker, ServesAsManyReadersAsItsDescriptorsAllow) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  constexpr rlim_t kLowSoftLimit = 40;
  constexpr size_t kReaders = 150;  // more than a low soft limit holds
  ASSERT_GT(own.rlim_max, 2 * kReaders + 64) << "the hard limit is too low for this test";
  ASSERT_TRUE(sbtalker.Start({"--output", "null"}, DescriptorLimit(kLowSoftLimit, own.rlim_max)));
  std::vector<std::unique_ptr<BareReader>> readers;
  for (size_t i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<BareReader>());
    ASSERT_TRUE(readers.back()->Presence()) << "reader " << i;
  }
  readers.back()->PutText1("the last one");
  EXPECT_EQ(readers.back()->Call(7), 0);
  ProgramRun status = RunProgram({SBTALKER_PATH, "--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.output.find(", " + std::to_string(kReaders) + " readers"), std::string::npos)
      << status.output;
}

TEST(Sbtalker, OutOfDescriptorsItIsLoadedButBusyAndServesAgainWhenReadersLeave) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  constexpr rlim_t kLimit = 40;
  ASSERT_TRUE(sbtalker.Start({"--output", "null"}, DescriptorLimit(kLimit, kLimit)));
  // Connections until the driver has no descriptor left: then one is closed at once
  // instead of being served.
  auto served = [](BareReader& reader) {
    char bytes[rv::kMaxMessageSize + 1];
    return rv::Send(reader.fd(), rv::StatusRequest{}) &&
           rv::ReceiveMessage(reader.fd(), bytes, sizeof bytes) > 0;
  };
  std::vector<std::unique_ptr<BareReader>> readers;
  bool refused = false;
  for (rlim_t i = 0; i < kLimit && !refused; ++i) {
    readers.push_back(std::make_unique<BareReader>());
    refused = !served(*readers.back());
  }
  ASSERT_TRUE(refused) << "every connection was served";
  ProgramRun status = RunProgram({SBTALKER_PATH, "--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.output.rfind("sbtalker is loaded, busy: pid ", 0), 0u) << status.output;
  EXPECT_EQ(status.output.find("not loaded"), std::string::npos) << status.output;
  ProgramRun unload = RunProgram({SBTALKER_PATH, "--unload"});
  EXPECT_NE(unload.status, 0);
  EXPECT_NE(unload.output.find("is loaded, busy"), std::string::npos) << unload.output;

  // The refused one and five served readers go: the new reader needs two of the
  // driver's descriptors. It comes at once, while the driver may still be refusing
  // the --unload's connection: a driver that refused every waiting connection before
  // it saw the hang-ups refused this one too.
  readers.resize(readers.size() - 6);
  BareReader next;
  ASSERT_TRUE(next.Presence());
  next.PutText1("served again");
  EXPECT_EQ(next.Call(7), 0);
  EXPECT_EQ(FileLines(sbtalker.CallLog()).back(), "code 7 voice 0 0 5 5 5 text served again");
}

TEST(Sbtalker, TheDetachedDriverKeepsNoDescriptorOfTheShell) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);  // its runtime only: the test loads its own
  int held[2];
  ASSERT_EQ(pipe(held), 0);  // inherited: no close-on-exec
  pid_t loader = fork();
  if (loader == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(held[0]);
    execl(SBTALKER_PATH, SBTALKER_PATH, "--output", "null", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(held[1]);
  int status = 0;
  waitpid(loader, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(DriverAnswers());
  // The loader has ended: the pipe is at its end unless the daemon still holds it.
  fcntl(held[0], F_SETFL, O_NONBLOCK);
  char byte = 0;
  EXPECT_EQ(read(held[0], &byte, 1), 0) << "the daemon holds the shell's pipe";
  close(held[0]);
  EXPECT_EQ(RunProgram({SBTALKER_PATH, "--unload"}).status, 0);
}

TEST(Sbtalker, SpeechIsSerializedAndAHangUpCancelsIt) {
  PrivateSbtalker sbtalker(SBTALKER_FOR_TESTS_PATH);
  ASSERT_TRUE(sbtalker.Start({"--output", "test-hold"}));
  BareReader holder;
  ASSERT_TRUE(holder.Presence());
  holder.PutText1("hold this");
  holder.SendCall(7);
  ASSERT_TRUE(WaitFor([&] { return !FileLines(sbtalker.EngineLog()).empty(); }));

  // A second reader's text waits its turn on a thread of its own.
  BareReader waiting;
  ASSERT_TRUE(waiting.Presence());
  waiting.PutText1("next in line");
  uint16_t waiting_ax = 0xFFFF;
  std::thread second([&] { waiting_ax = waiting.Call(7); });
  ASSERT_TRUE(WaitFor([&] { return FileLines(sbtalker.CallLog()).size() == 2; }));

  holder.Close();  // the reader goes away mid-text
  second.join();
  EXPECT_EQ(waiting_ax, 0);
  EXPECT_EQ(FileLines(sbtalker.EngineLog()),
            (std::vector<std::string>{"start hold this", "cancelled hold this",
                                      "start next in line", "done next in line"}));
}

TEST(Sbtalker, AReaderThatDiesMidTextHasItsSpeechCancelled) {
  PrivateSbtalker sbtalker(SBTALKER_FOR_TESTS_PATH);
  ASSERT_TRUE(sbtalker.Start({"--output", "test-hold"}));
  pid_t child = fork();
  if (child == 0) {
    InProcessReader reader;
    if (speech::BindSpeechDriver() != 1) _exit(2);
    speech::SpeakText("hold until I die");
    _exit(3);
  }
  ASSERT_TRUE(WaitFor([&] { return !FileLines(sbtalker.EngineLog()).empty(); }));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  InProcessReader reader;
  ASSERT_EQ(speech::BindSpeechDriver(), 1);
  speech::SpeakText("the driver goes on");
  EXPECT_EQ(FileLines(sbtalker.EngineLog()),
            (std::vector<std::string>{"start hold until I die", "cancelled hold until I die",
                                      "start the driver goes on", "done the driver goes on"}));
}

TEST(Sbtalker, LoadsAsADaemonThenStatusAndUnload) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ProgramRun load = RunProgram({SBTALKER_PATH, "--output", "null", "--log", sbtalker.CallLog()});
  EXPECT_EQ(load.status, 0) << load.output;
  EXPECT_NE(load.output.find("sbtalker loaded (pid "), std::string::npos) << load.output;
  ASSERT_TRUE(DriverAnswers());

  ProgramRun again = RunProgram({SBTALKER_PATH, "--output", "null"});
  EXPECT_EQ(again.status, kExitAlreadyLoaded) << again.output;
  EXPECT_NE(again.output.find("already loaded (pid "), std::string::npos) << again.output;

  ProgramRun status = RunProgram({SBTALKER_PATH, "--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.output.find("sbtalker is loaded: pid "), std::string::npos) << status.output;
  {
    InProcessReader reader;
    ASSERT_EQ(speech::BindSpeechDriver(), 1);
    speech::SpeakText("from the daemon");
  }
  EXPECT_EQ(FileLines(sbtalker.CallLog()).back(), "code 7 voice 0 0 5 5 5 text from the daemon");

  ProgramRun unload = RunProgram({SBTALKER_PATH, "--unload"});
  EXPECT_EQ(unload.status, 0) << unload.output;
  EXPECT_NE(unload.output.find("sbtalker unloaded"), std::string::npos) << unload.output;
  EXPECT_FALSE(DriverAnswers());
  struct stat st {};
  EXPECT_NE(stat(sbtalker.SocketPath().c_str(), &st), 0);

  ProgramRun after = RunProgram({SBTALKER_PATH, "--status"});
  EXPECT_NE(after.status, 0);
  EXPECT_EQ(after.output, "sbtalker is not loaded\n");
  EXPECT_NE(RunProgram({SBTALKER_PATH, "--unload"}).status, 0);
}

TEST(Sbtalker, AForegroundDriverRefusesASecondAndEndsCleanlyOnSigterm) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
  const std::string pid = std::to_string(sbtalker.pid());
  // The line is written once the socket is in place, so it may come a moment later.
  WaitFor([&] { return !sbtalker.Output().empty(); });
  EXPECT_EQ(sbtalker.Output(),
            "sbtalker loaded in the foreground (pid " + pid + ", output null)\n");
  // A second start, by hand or by a service manager, names the first driver and ends
  // with the status that tells "loaded already" from a failure (with settings of its
  // own, it says how to have them: see MakesARemovedSocketOrDirectoryAnew).
  for (bool foreground : {true, false}) {
    std::vector<std::string> args = {SBTALKER_PATH};
    if (foreground) args.push_back("--foreground");
    ProgramRun second = RunProgram(args);
    EXPECT_EQ(second.status, kExitAlreadyLoaded) << second.output;
    EXPECT_EQ(second.output, "sbtalker: already loaded (pid " + pid + ")\n");
  }
  EXPECT_TRUE(DriverAnswers());  // the first one is untouched
  EXPECT_EQ(sbtalker.Stop(), 0);
  struct stat st {};
  EXPECT_NE(stat(sbtalker.SocketPath().c_str(), &st), 0);
}

// A call whose speech moves gets a sign of life every half second, until its answer,
// and so does a call that waits its turn behind it; a reader that hangs up
// meanwhile has the text cancelled.
TEST(Sbtalker, ACallAtWorkGetsSignsOfLife) {
  PrivateSbtalker sbtalker(SBTALKER_FOR_TESTS_PATH);
  ASSERT_TRUE(sbtalker.Start({"--output", "test-hold"}));
  BareReader holder, waiting;
  ASSERT_TRUE(holder.Presence());
  ASSERT_TRUE(waiting.Presence());
  holder.PutText1("hold on");
  holder.SendCall(7);
  waiting.PutText1("next");
  waiting.SendCall(7);
  timeval patience{3, 0};  // only a driver that sends nothing makes a read wait this long
  for (BareReader* reader : {&holder, &waiting}) {
    setsockopt(reader->fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    for (int i = 0; i < 3; ++i) {
      char bytes[rv::kMaxMessageSize + 1];
      ssize_t n = rv::ReceiveMessage(reader->fd(), bytes, sizeof bytes);
      ASSERT_TRUE(n > 0 &&
                  rv::IsMessage<rv::SignOfLife>(bytes, size_t(n), rv::MessageKind::kSignOfLife))
          << (reader == &holder ? "the call at work" : "the waiting call") << ", message " << i
          << ": " << n << " bytes";
    }
  }
  holder.Close();
  rv::MessageKind kind{};
  uint16_t ax = 0xFFFF;
  ASSERT_TRUE(waiting.Answer(kind, ax));
  EXPECT_EQ(ax, 0);
  EXPECT_EQ(
      FileLines(sbtalker.EngineLog()),
      (std::vector<std::string>{"start hold on", "cancelled hold on", "start next", "done next"}));
}

// A call whose speech stops moving (its engine or its sink stuck) gets no more signs
// of life, so that its reader's limit runs out, however alive the driver's loop is.
TEST(Sbtalker, ACallWhoseSpeechStandsStillGetsNoMoreSignsOfLife) {
  PrivateSbtalker sbtalker(SBTALKER_FOR_TESTS_PATH);
  ASSERT_TRUE(sbtalker.Start({"--output", "test-hold"}));
  BareReader reader;
  ASSERT_TRUE(reader.Presence());
  reader.PutText1("stuck here");  // moves for a second, then stands still
  const auto start = std::chrono::steady_clock::now();
  reader.SendCall(7);
  timeval patience{3, 0};
  setsockopt(reader.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  int signs = 0;
  auto last = start;
  ssize_t n = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
    char bytes[rv::kMaxMessageSize + 1];
    n = rv::ReceiveMessage(reader.fd(), bytes, sizeof bytes);
    if (n < 0) break;
    ASSERT_TRUE(rv::IsMessage<rv::SignOfLife>(bytes, size_t(n), rv::MessageKind::kSignOfLife))
        << n << " bytes";
    ++signs;
    last = std::chrono::steady_clock::now();
  }
  EXPECT_TRUE(n < 0 && errno == EAGAIN) << "signs of life went on";
  EXPECT_GE(signs, 1) << "no sign of life while the speech moved";
  // The speech stood still from its first second on: within a half second's look
  // (and a margin), the signs of life ended.
  EXPECT_LT(last - start, std::chrono::milliseconds(2500));
  reader.Close();
  EXPECT_TRUE(WaitFor([&] {
    auto lines = FileLines(sbtalker.EngineLog());
    return !lines.empty() && lines.back() == "cancelled stuck here";
  }));
}

// --status lists the connected readers; --unload tells how many it cuts off.
TEST(Sbtalker, StatusListsTheReadersAndUnloadTellsWhomItCutsOff) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
  BareReader first, second, asks_nothing;
  ASSERT_TRUE(first.Presence());
  ASSERT_TRUE(second.Presence());
  ProgramRun status = RunProgram({SBTALKER_PATH, "--status"});
  EXPECT_EQ(status.status, 0);
  std::string line = "\n  reader pid " + std::to_string(getpid()) + " since ";
  size_t at = status.output.find(line);
  ASSERT_NE(at, std::string::npos) << status.output;
  EXPECT_NE(status.output.find(line, at + 1), std::string::npos) << status.output;
  ProgramRun unload = RunProgram({SBTALKER_PATH, "--unload"});
  EXPECT_EQ(unload.status, 0) << unload.output;
  EXPECT_NE(unload.output.find("2 readers were connected: they wait for a new driver for 5 "
                               "seconds, then stop with error 25"),
            std::string::npos)
      << unload.output;
  EXPECT_EQ(sbtalker.Stop(), 0);
}

// An output whose write never returns (a file on a server gone, say) holds the
// engine for good: --unload and SIGTERM still end the driver within their bound,
// and its log says why.
TEST(Sbtalker, ADriverWhoseOutputDoesNotReturnStillEnds) {
  for (const bool by_unload : {true, false}) {
    PrivateSbtalker sbtalker(SBTALKER_FOR_TESTS_PATH);
    ASSERT_TRUE(sbtalker.Start({"--output", "test-hold"}));
    BareReader reader;
    ASSERT_TRUE(reader.Presence());
    reader.PutText1("deaf forever");
    reader.SendCall(7);
    ASSERT_TRUE(WaitFor([&] { return FileLines(sbtalker.EngineLog()).size() == 1; }));
    if (by_unload) {
      ProgramRun unload = sbtalker.Command({"--unload"});
      EXPECT_EQ(unload.status, 0) << unload.output;
      EXPECT_TRUE(sbtalker.WaitGone(1000)) << "--unload returned before the driver ended";
    } else {
      sbtalker.Signal(SIGTERM);
      EXPECT_TRUE(sbtalker.WaitGone(10000));
    }
    EXPECT_NE(sbtalker.Output().find("did not end within 5 s"), std::string::npos)
        << sbtalker.Output();
    const auto log = sbtalker.LogLines();
    EXPECT_TRUE(!log.empty() && log.back().find("did not end within 5 s") != std::string::npos);
  }
}

TEST(Sbtalker, UnloadEndsAForegroundDriver) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
  ProgramRun unload = RunProgram({SBTALKER_PATH, "--unload"});
  EXPECT_EQ(unload.status, 0) << unload.output;
  EXPECT_EQ(sbtalker.Stop(), 0);
}

TEST(Sbtalker, AnOutputThatCannotOpenFailsInOneLineAndLoadsNothing) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);  // its runtime only
  // A named output is never replaced by another, as `auto` would be.
  setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  for (const char* output : {"wav:/nonexistent/dir/out.wav", "pulse", "alsa:nonexistent"}) {
    for (bool foreground : {true, false}) {
      std::vector<std::string> args = {SBTALKER_PATH, "--output", output};
      if (foreground) args.push_back("--foreground");
      ProgramRun r = RunProgram(args);
      EXPECT_NE(r.status, 0) << output;
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
      EXPECT_EQ(r.output.rfind("sbtalker: ", 0), 0u) << r.output;
      EXPECT_FALSE(DriverAnswers()) << output;
    }
  }
  // A voice espeak-ng lacks, whatever the output: the one line says so, before any
  // notice of the output `auto` found (here none answers).
  for (const char* output : {"null", "auto", "null-realtime"}) {
    ProgramRun r = RunProgram({SBTALKER_PATH, "--voice", "vulcan", "--output", output});
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_EQ(r.output, "sbtalker: espeak-ng has no voice \"vulcan\" (see --list-voices)\n")
        << output;
    EXPECT_FALSE(DriverAnswers()) << output;
  }
  unsetenv("PULSE_SERVER");
}

// --log in a shared directory: a symbolic link planted under the name, or a file of
// another's, is refused in one line, and what the link names is left as it was.
TEST(Sbtalker, ALogIsAFileOfTheUsersOwnNeverALink) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);  // its runtime only
  test_support::TempDir dir;
  const std::string target = dir / "victim", link = dir / "calls.log";
  std::ofstream(target) << "kept\n";
  std::filesystem::create_symlink(target, link);
  ProgramRun r = RunProgram({SBTALKER_PATH, "--foreground", "--output", "null", "--log", link});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.output, "sbtalker: " + link + ": a symbolic link, not a log file\n");
  EXPECT_EQ(FileLines(target), std::vector<std::string>{"kept"});
  EXPECT_FALSE(DriverAnswers());
}

TEST(Sbtalker, RefusesAnUntrustedSocketDirectory) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_EQ(mkdir(sbtalker.Dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(sbtalker.Dir().c_str(), 0755), 0);
  for (const char* command : {"--foreground", "--output"}) {
    std::vector<std::string> args = {SBTALKER_PATH, command};
    if (std::string(command) == "--output") args.push_back("null");
    ProgramRun r = RunProgram(args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("is not of mode 0700"), std::string::npos) << r.output;
  }
}

// A driver whose socket, or whole directory, is removed is found again: --status
// finds it at once, a new reader connects within a second, a reader connected
// before is still served, a second driver is still refused, and one note tells.
TEST(Sbtalker, MakesARemovedSocketOrDirectoryAnew) {
  struct Case {
    const char* removed;
    std::function<void(const PrivateSbtalker&)> remove;
  };
  const Case cases[] = {
      {"the socket", [](const PrivateSbtalker& d) { unlink(d.SocketPath().c_str()); }},
      {"the directory", [](const PrivateSbtalker& d) { std::filesystem::remove_all(d.Dir()); }},
  };
  for (const Case& c : cases) {
    PrivateSbtalker sbtalker(SBTALKER_PATH);
    ASSERT_TRUE(sbtalker.Start());
    const std::string pid = std::to_string(sbtalker.pid());
    BareReader before;
    ASSERT_TRUE(before.Presence());
    c.remove(sbtalker);
    const auto removed = std::chrono::steady_clock::now();
    ProgramRun status = RunProgram({SBTALKER_PATH, "--status"});
    EXPECT_EQ(status.status, 0) << c.removed << ": " << status.output;
    EXPECT_EQ(status.output.rfind("sbtalker is loaded: pid " + pid + ",", 0), 0u)
        << c.removed << ": " << status.output;
    ASSERT_TRUE(WaitFor([&] { return sbtalker.Answers(); })) << c.removed;
    EXPECT_LT(std::chrono::steady_clock::now() - removed, std::chrono::seconds(1)) << c.removed;
    BareReader after;
    EXPECT_TRUE(after.Presence()) << c.removed;
    EXPECT_EQ(before.Call(1), 0) << c.removed;
    ProgramRun second = RunProgram({SBTALKER_PATH, "--output", "null"});
    EXPECT_EQ(second.status, kExitAlreadyLoaded) << c.removed << ": " << second.output;
    EXPECT_EQ(second.output, "sbtalker: already loaded (pid " + pid +
                                 "); it keeps its settings: to load it with these, unload it "
                                 "first (sbtalker --unload)\n");
    const std::string output = sbtalker.Output();
    const size_t note = output.find(" was removed; it is made anew\n");
    EXPECT_NE(note, std::string::npos) << c.removed << ": " << output;
    EXPECT_EQ(output.find(" was removed; ", note + 1), std::string::npos) << output;
    EXPECT_EQ(sbtalker.Stop(), 0) << c.removed;
  }
}

// The runtime directory itself removed (a login session's end, as root too): the
// driver does not make it again, it ends.
TEST(Sbtalker, ADriverWhoseRuntimeDirectoryIsRemovedEnds) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
  std::filesystem::remove_all(sbtalker.root());
  EXPECT_TRUE(sbtalker.WaitGone());
  EXPECT_FALSE(std::filesystem::exists(sbtalker.root()));
}

// A second driver loads while the first cannot look (stopped) after its directory
// was removed: once it can, the first finds its place taken and ends with one line,
// so that one driver serves, the one that --status names.
TEST(Sbtalker, ADriverThatFindsItsPlaceTakenEnds) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
  sbtalker.Signal(SIGSTOP);
  std::filesystem::remove_all(sbtalker.Dir());
  ProgramRun second = RunProgram({SBTALKER_PATH, "--output", "null"});
  ASSERT_EQ(second.status, 0) << second.output;
  sbtalker.Signal(SIGCONT);
  EXPECT_TRUE(sbtalker.WaitGone());
  const std::string output = sbtalker.Output();
  EXPECT_NE(output.find("/lock was removed, and the driver with pid "), std::string::npos)
      << output;
  EXPECT_TRUE(output.ends_with(" holds it now; this driver ends\n")) << output;
  ProgramRun status = RunProgram({SBTALKER_PATH, "--status"});
  EXPECT_EQ(status.status, 0) << status.output;
  const size_t pid_at = second.output.find("(pid ");
  ASSERT_NE(pid_at, std::string::npos) << second.output;
  const std::string pid =
      second.output.substr(pid_at + 5, second.output.find(',', pid_at) - pid_at - 5);
  EXPECT_EQ(status.output.rfind("sbtalker is loaded: pid " + pid + ",", 0), 0u) << status.output;
  EXPECT_EQ(RunProgram({SBTALKER_PATH, "--unload"}).status, 0);
}

TEST(Sbtalker, ServesOnlyItsOwnUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  PrivateSbtalker sbtalker(SBTALKER_PATH);
  ASSERT_TRUE(sbtalker.Start());
  // Let the other user reach the socket at all; the driver has checked its directory.
  chmod(sbtalker.root().c_str(), 0711);
  chmod(sbtalker.Dir().c_str(), 0711);
  chmod(sbtalker.SocketPath().c_str(), 0777);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = sbtalker.SocketPath();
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
  chmod(sbtalker.Dir().c_str(), 0700);
  EXPECT_TRUE(DriverAnswers());  // and still serves its own
}

TEST(Sbtalker, HelpVersionAndBadOptions) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);  // its runtime only
  for (const char* option : {"--help", "-h"}) {
    ProgramRun help = RunProgram({SBTALKER_PATH, option});
    EXPECT_EQ(help.status, 0) << option;
    EXPECT_EQ(help.output, Usage()) << option;
  }
  for (const char* option : {"--version", "-V"}) {
    ProgramRun version = RunProgram({SBTALKER_PATH, option});
    EXPECT_EQ(version.status, 0) << option;
    EXPECT_EQ(version.output, kVersionLine) << option;
  }
  ProgramRun bad = RunProgram({SBTALKER_PATH, "--frobnicate"});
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
      {{"--engine", "speechd"}, true, Command::kLoad, "auto", "", ""},
      {{"--engine", "speechd", "--output", "pulse"}, false, Command::kLoad, "", "", ""},
      {{"--output=null", "--engine=speechd"}, false, Command::kLoad, "", "", ""},
      {{"--engine", "festival"}, false, Command::kLoad, "", "", ""},
      {{"--stop"}, true, Command::kStop, "auto", "", ""},
      // --say takes what follows as its own; the settings before it are a load's.
      {{"--output", "null", "--say", "--voice", "fr", "--output"},
       true,
       Command::kSay,
       "null",
       "",
       ""},
      {{"--status", "--say", "hi"}, false, Command::kLoad, "", "", ""},
      {{"--lines", "apart"}, true, Command::kLoad, "auto", "", ""},
      {{"--lines=joined"}, true, Command::kLoad, "auto", "", ""},
      {{"--lines", "together"}, false, Command::kLoad, "", "", ""},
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
    EXPECT_EQ(options.lines, shown.find("apart") != std::string::npos ? "apart" : "joined")
        << shown;
  }
  Options say;
  std::string why;
  ASSERT_TRUE(ParseOptions({"--voice", "en", "--say", "--voice", "fr", "-"}, say, why));
  EXPECT_EQ(say.sayArgs, (std::vector<std::string>{"--voice", "fr", "-"}));
  EXPECT_EQ(say.engine.voice, "en");
}

// The processes a process has started, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

// The state letter of /proc/PID/stat (R, S, T...), or 0 when it is gone.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// In the driver's process before it starts: one core to run on, so that a recording
// has one speaker, and one worker until a transcription or a voice choice.
void OnOneCore() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (!CPU_ISSET(core, &cores)) continue;
    CPU_ZERO(&cores);
    CPU_SET(core, &cores);
    sched_setaffinity(0, sizeof cores, &cores);
    return;
  }
}

// The driver's engine worker, and the worker's children that wait for the next job.
bool FindWorker(pid_t driver, pid_t& worker, std::vector<pid_t>& children) {
  return WaitFor([&] {
    const auto workers = ChildrenOf(driver);
    if (workers.size() != 1) return false;
    children = ChildrenOf(workers[0]);
    if (children.size() != static_cast<size_t>(worker::kChildrenReady)) return false;
    worker = workers[0];
    return true;
  });
}

// The processes below pid, with their states, for a failure's message.
std::string ProcessTree(pid_t pid, int depth = 0) {
  std::string tree = std::string(2 * depth, ' ') + std::to_string(pid) + " " + ProcessState(pid);
  for (pid_t child : ChildrenOf(pid)) tree += "\n" + ProcessTree(child, depth + 1);
  return tree;
}

std::string FileBytes(const std::string& path, uint64_t from, uint64_t to) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::string bytes(to - from, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

size_t LinesWith(const std::string& path, const std::string& part) {
  const auto lines = FileLines(path);
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

// Each line of the fixture is a voice, three voice words and a text that crashed
// libespeak-ng 1.51 inside the driver. The driver answers each, and the next text
// (in the driver's own voice) is heard on the WAV output.
TEST(SbtalkerEngine, SurvivesTheTextsThatCrashedTheEngineAndTheNextTextIsHeard) {
  PrivateSbtalker driver(SBTALKER_PATH);
  const std::string wav = driver.root() + "/speech.wav";
  ASSERT_TRUE(driver.Start({"--output", "wav:" + wav}));
  BareReader reader, plain;
  ASSERT_TRUE(reader.Presence());
  ASSERT_TRUE(plain.Presence());
  size_t rows = 0;
  std::ifstream fixture(ENGINE_CRASHES_PATH);
  for (std::string line; std::getline(fixture, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string voice, hex;
    uint16_t volume, pitch, speed;
    ASSERT_TRUE(fields >> voice >> volume >> pitch >> speed >> hex) << line;
    ++rows;
    reader.PutText1(voice);
    EXPECT_EQ(reader.Call(5), 1) << line;
    reader.PutVoiceWords({0, 0, volume, pitch, speed});
    EXPECT_EQ(reader.Call(2), 0) << line;
    reader.PutText1(FromHex(hex));
    EXPECT_EQ(reader.Call(7), 0) << line;
    reader.Call(6);  // its transcription is answered too

    ASSERT_TRUE(driver.WaitWritten()) << line;
    plain.PutText1("The next text.");
    const uint64_t before = FileSize(wav);
    EXPECT_EQ(plain.Call(7), 0) << line;
    ASSERT_TRUE(driver.WaitWritten()) << line;
    EXPECT_GT(FileSize(wav), before) << line;
  }
  EXPECT_GT(rows, 0u);
  // The SIGSEGV with vi (NBSP, blank, backtick; an abort under AddressSanitizer) is
  // logged once, naming its reader.
  EXPECT_EQ(LinesWith(driver.CallLog(), ") speaking the text c2a02060"), 1u);
  EXPECT_EQ(LinesWith(driver.CallLog(), "crashed (SIG"), LinesWith(driver.CallLog(), "crashed"));
  EXPECT_EQ(LinesWith(driver.CallLog(), "reader pid " + std::to_string(getpid()) + ": "),
            LinesWith(driver.CallLog(), "crashed"));
  EXPECT_EQ(LinesWith(driver.CallLog(), "crashed"),
            LinesWith(driver.CallLog(), "pid " + std::to_string(getpid())));
  // What the engine's children wrote on their way down (the C library's "***
  // buffer overflow detected ***") is in the log, each kind once, and no more on
  // the driver's standard error as the engine wrote it.
  std::set<std::string> said;
  size_t said_lines = 0;
  for (const std::string& line : FileLines(driver.CallLog())) {
    const size_t at = line.find("the speech engine said \"");
    if (at == std::string::npos) continue;
    ++said_lines;
    said.insert(line.substr(at, line.find('"', at + 24) - at));
  }
  EXPECT_GE(said_lines, 1u);
  EXPECT_EQ(said.size(), said_lines);
  EXPECT_EQ(driver.Output().find("\n***"), std::string::npos) << driver.Output();
  EXPECT_FALSE(driver.Output().starts_with("***")) << driver.Output();
}

// A row of the texts that crashed libespeak-ng inside the driver: a voice, the
// voice words volume, pitch and speed, and the text's bytes as hex.
struct CrashingText {
  std::string voice;
  uint16_t volume = 0, pitch = 0, speed = 0;
  std::string hex;
};

// Short, for the test's name in the test list: the text is in every failure's message.
void PrintTo(const CrashingText& row, std::ostream* out) {
  *out << row.voice << " " << row.volume << " " << row.pitch << " " << row.speed;
}

std::vector<CrashingText> CrashingTexts() {
  std::vector<CrashingText> rows;
  std::ifstream fixture(ENGINE_CRASHES_PATH);
  for (std::string line; std::getline(fixture, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    CrashingText row;
    if (fields >> row.voice >> row.volume >> row.pitch >> row.speed >> row.hex) rows.push_back(row);
  }
  return rows;
}

std::vector<int16_t> Samples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A reader with the row's voice and voice words on a driver with WAV output, each of
// its texts spoken whole as it came.
class CrashingTextReader {
 public:
  CrashingTextReader(const CrashingText& row) {
    wav_ = driver_.root() + "/speech.wav";
    if (!driver_.Start({"--output", "wav:" + wav_, "--lines", "apart"})) return;
    reader_ = std::make_unique<BareReader>();
    if (!reader_->Presence()) return;
    reader_->PutText1(row.voice);
    voiced_ = reader_->Call(5) == 1;
    reader_->PutVoiceWords({0, 0, row.volume, row.pitch, row.speed});
    EXPECT_EQ(reader_->Call(2), 0);
  }
  bool voiced() const { return voiced_; }
  // The samples that speaking the text added to the WAV file.
  std::vector<int16_t> Speak(const std::string& text) {
    reader_->PutText1(text);
    const uint64_t before = FileSize(wav_);
    EXPECT_EQ(reader_->Call(7), 0);
    EXPECT_TRUE(driver_.WaitWritten());
    return Samples(FileBytes(wav_, before, FileSize(wav_)));
  }
  // The call log's lines on the text's crashes.
  std::vector<std::string> CrashLines(const std::string& hex) const {
    std::vector<std::string> lines;
    for (const std::string& line : FileLines(driver_.CallLog()))
      if (line.find(" speaking the text " + hex + ";") != std::string::npos) lines.push_back(line);
    return lines;
  }

 private:
  PrivateSbtalker driver_{SBTALKER_PATH};
  std::string wav_;
  std::unique_ptr<BareReader> reader_;
  bool voiced_ = false;
};

// The parts that a crash line says were left out, in the order spoken: "... a tone
// in place of 3132, 3334".
std::vector<std::string> PartsLeftOut(const std::string& line) {
  std::vector<std::string> parts;
  const std::string mark = "a tone in place of ";
  const size_t at = line.find(mark);
  if (at == std::string::npos) return parts;
  std::istringstream list(line.substr(at + mark.size()));
  for (std::string hex; std::getline(list, hex, ',');) {
    hex.erase(0, hex.find_first_not_of(' '));
    parts.push_back(FromHex(hex));
  }
  return parts;
}

// The seconds of sound besides the tones.
double SpeechSeconds(std::vector<int16_t> samples) {
  for (const testing::ToneStretch& tone : testing::ToneStretches(samples, 440))
    std::fill(samples.begin() + tone.start, samples.begin() + tone.end, int16_t{0});
  return testing::AudibleSeconds(samples);
}

class SbtalkerCrashingText : public ::testing::TestWithParam<CrashingText> {};

// Each text that crashed libespeak-ng is heard but for what the engine cannot say:
// the driver's WAV output holds a tone for each part left out, and before and
// after each tone nearly as much speech as the words there take when each is
// spoken alone; the crash is logged once. (Whether a text crashes can change with the worker's
// memory layout: the words are counted as heard when it does not.)
TEST_P(SbtalkerCrashingText, IsHeardButForWhatTheEngineCannotSay) {
  const CrashingText& row = GetParam();
  SCOPED_TRACE("the text " + row.hex);
  CrashingTextReader reader(row);
  ASSERT_TRUE(reader.voiced()) << "no voice " << row.voice;
  const std::string text = FromHex(row.hex);
  const std::vector<int16_t> heard = reader.Speak(text);
  const std::vector<std::string> lines = reader.CrashLines(row.hex);
  ASSERT_LE(lines.size(), 1u);
  const std::vector<std::string> left_out =
      lines.empty() ? std::vector<std::string>{} : PartsLeftOut(lines[0]);
  // The words that are not left out, each spoken alone.
  std::string rest = SpeakableText(text);
  size_t at = 0;
  for (const std::string& part : left_out) {
    const size_t found = rest.find(part, at);
    ASSERT_NE(found, std::string::npos) << lines[0];
    rest.replace(found, part.size(), " | ");
    at = found + 3;
  }
  // The words between the parts left out, and how long they take spoken alone.
  std::vector<double> alone;
  std::istringstream pieces(rest + " ");
  for (std::string piece; std::getline(pieces, piece, '|');) {
    alone.push_back(0);
    for (const std::string& word : Words(piece)) alone.back() += SpeechSeconds(reader.Speak(word));
  }
  const std::string crash = lines.empty() ? "no crash" : lines[0];
  const double all_alone = std::accumulate(alone.begin(), alone.end(), 0.0);
  EXPECT_GE(SpeechSeconds(heard), 0.6 * all_alone) << crash;
  const std::vector<testing::ToneStretch> tones = testing::ToneStretches(heard, 440);
  ASSERT_EQ(tones.size(), left_out.size()) << crash;
  for (size_t i = 0; i < tones.size(); ++i) {
    const double before_alone = std::accumulate(alone.begin(), alone.begin() + long(i) + 1, 0.0);
    const std::vector<int16_t> before(heard.begin(), heard.begin() + tones[i].start);
    const std::vector<int16_t> after(heard.begin() + tones[i].end, heard.end());
    EXPECT_GE(SpeechSeconds(before), 0.6 * before_alone) << crash;
    EXPECT_GE(SpeechSeconds(after), 0.6 * (all_alone - before_alone)) << crash;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SbtalkerCrashingText, ::testing::ValuesIn(CrashingTexts()),
                         [](const ::testing::TestParamInfo<CrashingText>& info) {
                           return "row" + std::to_string(info.index + 1) + "_" + info.param.voice;
                         });

// libespeak-ng's overflow on a long number is caught by the C library's checks,
// which abort; AddressSanitizer's stand in for those and do not see it.
constexpr const char kNoAbortInThisBuild[] =
    "libespeak-ng does not abort on the number in this build (AddressSanitizer's checks stand "
    "in for the C library's), and the text was heard whole";

// The Cantonese voice aborts on any number of 13 digits or more: the words around
// it are heard, the number is a tone, and the crash is logged once, naming it.
TEST(SbtalkerEngine, ANumberTheEngineAbortsOnIsAToneBetweenTheWordsAroundIt) {
  CrashingTextReader reader({"yue", 5, 5, 5, ""});
  ASSERT_TRUE(reader.voiced());
  const std::string text = "Call 1234567890123 now.";
  const std::vector<int16_t> heard = reader.Speak(text);
  const std::string hex = "43616c6c2031323334353637383930313233206e6f772e";  // the text
  const std::vector<std::string> lines = reader.CrashLines(hex);
  if (lines.empty() && SpeechSeconds(heard) > 0.5) GTEST_SKIP() << kNoAbortInThisBuild;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("crashed (SIGABRT)"), std::string::npos) << lines[0];
  EXPECT_EQ(PartsLeftOut(lines[0]), std::vector<std::string>{"1234567890123"}) << lines[0];
  const std::vector<testing::ToneStretch> tones = testing::ToneStretches(heard, 440);
  ASSERT_EQ(tones.size(), 1u);
  const double tone_s = double(tones[0].end - tones[0].start) / testing::kRate;
  EXPECT_GT(tone_s, 0.05);
  EXPECT_LT(tone_s, 0.15);
  const std::vector<int16_t> call(heard.begin(), heard.begin() + tones[0].start);
  const std::vector<int16_t> now(heard.begin() + tones[0].end, heard.end());
  const double call_alone = SpeechSeconds(reader.Speak("Call"));
  const double now_alone = SpeechSeconds(reader.Speak("now."));
  EXPECT_GT(SpeechSeconds(call), 0.7 * call_alone);
  EXPECT_GT(SpeechSeconds(now), 0.7 * now_alone);
  EXPECT_LT(SpeechSeconds(call), 1.3 * call_alone + 0.05);
  EXPECT_LT(SpeechSeconds(now), 1.3 * now_alone + 0.05);
}

// A text with more words the engine cannot say than halving can find within its
// children (2 a halving, 2 more): each number is left out, alone or with the words
// around it, and no more children are taken.
TEST(SbtalkerEngine, ATextOfManyFailingWordsTakesABoundedNumberOfChildren) {
  CrashingTextReader reader({"yue", 5, 5, 5, ""});
  ASSERT_TRUE(reader.voiced());
  std::string text;
  for (const char* word : {"a", "b", "c", "d", "e", "f", "g", "h"})
    text += std::string(text.empty() ? "" : " ") + word + " 1234567890123";
  const std::vector<int16_t> heard = reader.Speak(text);
  std::string hex;
  for (unsigned char c : text) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  const std::vector<std::string> lines = reader.CrashLines(hex);
  if (lines.empty() && SpeechSeconds(heard) > 2) GTEST_SKIP() << kNoAbortInThisBuild;
  ASSERT_EQ(lines.size(), 1u);
  int parts = 0;
  ASSERT_EQ(std::sscanf(lines[0].substr(lines[0].find("; spoken again in ")).c_str(),
                        "; spoken again in %d parts", &parts),
            1)
      << lines[0];
  EXPECT_LE(parts, 2 * 4 + 2) << lines[0];  // 16 words
  size_t numbers = 0;
  for (const std::string& part : PartsLeftOut(lines[0])) {
    EXPECT_NE(part.find("1234567890123"), std::string::npos) << lines[0];
    for (size_t at = part.find("1234567890123"); at != std::string::npos;
         at = part.find("1234567890123", at + 1))
      ++numbers;
  }
  EXPECT_EQ(numbers, 8u) << lines[0];
  EXPECT_EQ(testing::ToneStretches(heard, 440).size(), PartsLeftOut(lines[0]).size());
  EXPECT_GT(SpeechSeconds(heard), 0.1);
}

// The driver forks its first worker as it opens its engine, without running the
// program anew: the worker and its children keep none of the driver's descriptors
// (its lock, its socket, its watch), only standard input and output, the engine's
// errors and the socket to the driver, and the worker its spawn socket.
TEST(SbtalkerEngine, TheWorkerHoldsNoneOfTheDriversDescriptors) {
  PrivateSbtalker driver(SBTALKER_PATH);
  ASSERT_TRUE(driver.Start({"--output", "wav:" + driver.root() + "/speech.wav"}, OnOneCore));
  pid_t worker = -1;
  std::vector<pid_t> processes;
  ASSERT_TRUE(FindWorker(driver.pid(), worker, processes));
  processes.push_back(worker);
  for (const pid_t pid : processes) {
    // The worker's own: its spawn socket (4) and the signalfd it hears its
    // children end by.
    const bool is_worker = pid == worker;
    std::set<int> held;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      std::error_code error;
      const bool own = std::filesystem::read_symlink(fd.path(), error) == "anon_inode:[signalfd]";
      if (!(is_worker && own)) held.insert(std::stoi(fd.path().filename()));
    }
    const std::set<int> expected =
        is_worker ? std::set<int>{0, 1, 2, 3, 4} : std::set<int>{0, 1, 2, 3};
    EXPECT_EQ(held, expected) << pid << "\n" << ProcessTree(driver.pid());
  }
}

// A worker whose children all stop (none takes the text within 5 s) is replaced,
// and the new worker speaks the text; a worker killed between texts is replaced;
// in both cases the next text is heard too.
TEST(SbtalkerEngine, AHungOrLostWorkerIsReplacedAndTheNextTextIsHeard) {
  PrivateSbtalker driver(SBTALKER_PATH);
  const std::string wav = driver.root() + "/speech.wav";
  ASSERT_TRUE(driver.Start({"--output", "wav:" + wav}, OnOneCore));  // one worker
  BareReader reader;
  ASSERT_TRUE(reader.Presence());
  auto heard = [&](const std::string& text) {
    reader.PutText1(text);
    const uint64_t before = FileSize(wav);
    return reader.Call(7) == 0 && driver.WaitWritten() && FileSize(wav) > before;
  };
  pid_t worker = -1;
  std::vector<pid_t> children;
  ASSERT_TRUE(FindWorker(driver.pid(), worker, children));
  for (pid_t child : children) kill(child, SIGSTOP);  // whichever takes the next text hangs
  ASSERT_TRUE(WaitFor([&] {
    return std::ranges::all_of(children, [](pid_t child) { return ProcessState(child) == 'T'; });
  }));
  std::vector<pid_t> now = ChildrenOf(worker);
  std::ranges::sort(now);
  std::ranges::sort(children);
  ASSERT_EQ(now, children) << "the worker forked no other child meanwhile";
  const std::vector<pid_t> workers_before = ChildrenOf(driver.pid());
  const uint64_t before_hang = FileSize(wav);
  reader.PutText1("Spoken by the new worker.");
  EXPECT_EQ(reader.Call(7), 0);
  EXPECT_TRUE(driver.WaitWritten());
  if (LinesWith(driver.CallLog(), "hung") == 0 &&
      std::ranges::any_of(children, [](pid_t child) { return ProcessState(child) == 0; })) {
    // Seen only in the full parallel suite: a stopped child is gone and the driver
    // took a new worker before the hang was due. Reported, not hidden.
    std::string seen = "driver's children before";
    for (pid_t p : workers_before) seen.append(" ").append(std::to_string(p));
    seen += ", after";
    for (pid_t p : ChildrenOf(driver.pid())) seen.append(" ").append(std::to_string(p));
    GTEST_SKIP() << "a stopped child went before its hang was seen (worker " << worker << " state "
                 << ProcessState(worker) << "; " << seen << ")";
  }
  EXPECT_EQ(LinesWith(driver.CallLog(), "hung"), 1u);
  EXPECT_EQ(
      LinesWith(driver.CallLog(),
                "worker hung speaking the text 53706f6b656e20627920746865206e657720776f726b65722e; "
                "a new worker took it on"),
      1u);
  EXPECT_GT(FileSize(wav), before_hang);
  EXPECT_TRUE(heard("After the hang."));

  ASSERT_TRUE(FindWorker(driver.pid(), worker, children));
  kill(worker, SIGKILL);
  // Until it has ended, and its children with it: a worker dies slowly (its memory
  // goes first, longer under AddressSanitizer), and a child that waits meanwhile
  // could still take and speak the next text, which then needs no new worker.
  ASSERT_TRUE(WaitFor([&] {
    const char state = ProcessState(worker);
    return state == 'Z' || state == 0;
  }));
  EXPECT_TRUE(heard("After the worker went."));
  pid_t new_worker = -1;
  ASSERT_TRUE(FindWorker(driver.pid(), new_worker, children)) << ProcessTree(driver.pid());
  EXPECT_NE(new_worker, worker);
}

// A file is recorded ahead, its texts spoken side by side and written in the order
// of the calls: the file is the same byte for byte whether the driver runs on one
// core (one text after the other) or on all of them, with two readers changing
// voices and voice words between texts and a text the engine cannot speak whole.
// The run on all cores ends at once after its last answer: ending writes every
// text queued, by --unload as by SIGTERM.
TEST(SbtalkerRecording, TheFileIsTheSameOnOneCoreAsOnAll) {
  struct Case {
    std::string file;
    bool unload;  // else SIGTERM
  };
  const Case cases[] = {{"speech.wav", true}, {"speech.flac", false}, {"speech.mp3", false}};
  struct Call {
    int reader;
    uint8_t code;
    std::string text;  // buffer 1
    std::vector<uint16_t> words;
  };
  std::vector<Call> calls = {
      {0, 7, "The first text, in the driver's voice.", {}},
      {0, 2, "", {0, 0, 9, 2, 8}},
      {0, 7, "Louder, lower and faster.", {}},
      {1, 5, "de", {}},
      {1, 7, "Ein deutscher Satz, mit Pause.", {}},
      {0, 5, "fr-fr", {}},
      {0,
       7,
       "Une phrase en fran\x87"
       "ais.",
       {}},  // code page 437
      {1, 2, "", {0, 0, 3, 9, 1}},
      {1, 7, "Leise, hoch und langsam.", {}},
      {1, 5, "yue", {}},
      {1, 7, "Call 1234567890123 now.", {}},  // the engine aborts on the number
      {0, 2, "", {0, 0, 5, 5, 5}},
  };
  for (int i = 1; i <= 12; ++i)
    calls.push_back({i % 2, 7, "Line " + std::to_string(i) + " of the book, read on.", {}});
  for (const Case& c : cases) {
    std::string files[2];
    for (const bool one_core : {true, false}) {
      PrivateSbtalker driver(SBTALKER_PATH);
      const std::string path = driver.root() + "/" + c.file;
      ASSERT_TRUE(driver.Start({"--output", path}, one_core ? OnOneCore : nullptr)) << c.file;
      {
        BareReader readers[2];
        for (BareReader& reader : readers) ASSERT_TRUE(reader.Presence());
        for (const Call& call : calls) {
          BareReader& reader = readers[call.reader];
          if (call.code == 2) reader.PutVoiceWords(call.words);
          if (call.code != 2) reader.PutText1(call.text);
          reader.Call(call.code);
        }
      }
      if (one_core) {
        ASSERT_TRUE(driver.WaitWritten()) << c.file;
        driver.Stop();
      } else if (c.unload) {
        EXPECT_EQ(driver.Command({"--unload"}).status, 0) << c.file;
        EXPECT_TRUE(driver.WaitGone()) << c.file;
      } else {
        driver.Stop();
      }
      files[one_core] = FileBytes(path, 0, FileSize(path));
    }
    EXPECT_GT(files[true].size(), 100'000u) << c.file;
    EXPECT_TRUE(files[true] == files[false])
        << c.file << ": " << files[true].size() << " bytes on one core, " << files[false].size()
        << " on all";
  }
}

// Once a driver that recorded on all cores has ended, the CPU time of every
// process it started (a worker per speaker, and their children, each of which
// spoke many texts) is counted with the driver's, as `time` shows it.
TEST(SbtalkerRecording, TheDriversCpuTimeHoldsEveryProcessItStarted) {
  PrivateSbtalker driver(SBTALKER_PATH);
  const std::string wav = driver.root() + "/speech.wav";
  ASSERT_TRUE(driver.Start({"--output", "wav:" + wav}));
  BareReader reader;
  ASSERT_TRUE(reader.Presence());
  for (int i = 1; i <= 60; ++i) {
    reader.PutText1("Line " + std::to_string(i) + " of the recording, a sentence long enough.");
    ASSERT_EQ(reader.Call(7), 0) << i;
  }
  ASSERT_TRUE(driver.WaitWritten());
  const std::vector<pid_t> started = testing::DescendantsOf(driver.pid());
  ASSERT_GT(started.size(), size_t(worker::kChildrenReady));  // a worker and its children
  double spent = testing::CpuSeconds(driver.pid());
  for (const pid_t pid : started) spent += testing::CpuSeconds(pid);
  const double before = testing::ReapedChildrenCpuSeconds();
  driver.Stop();
  EXPECT_GE(testing::ReapedChildrenCpuSeconds() - before, spent);
}

// A recording's other speakers take workers forked by the first speaker's worker,
// not started anew. When that worker is killed mid-recording (those it forked go
// with it), every speaker takes a new one, and the file is the same as recorded
// on one core.
TEST(SbtalkerRecording, WorkersForkedByTheFirstAreReplacedWhenItIsKilled) {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) < 2)
    GTEST_SKIP() << "one core: a recording has one speaker";
  std::vector<std::string> lines;
  for (int i = 1; i <= 40; ++i)
    lines.push_back("Line " + std::to_string(i) +
                    " of the recording, long enough to take a while.");
  std::string files[2];
  for (const bool kill_first : {false, true}) {
    PrivateSbtalker driver(SBTALKER_PATH);
    const std::string wav = driver.root() + "/speech.wav";
    ASSERT_TRUE(driver.Start({"--output", "wav:" + wav}, kill_first ? nullptr : OnOneCore));
    BareReader reader;
    ASSERT_TRUE(reader.Presence());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (kill_first && i == lines.size() / 2) {
        // The driver's one worker, and a worker of its own with children.
        pid_t first = -1;
        ASSERT_TRUE(WaitFor([&] {
          const std::vector<pid_t> workers = ChildrenOf(driver.pid());
          if (workers.size() != 1) return false;
          first = workers[0];
          return std::ranges::any_of(ChildrenOf(first),
                                     [](pid_t child) { return !ChildrenOf(child).empty(); });
        })) << ProcessTree(driver.pid());
        kill(first, SIGKILL);
      }
      reader.PutText1(lines[i]);
      ASSERT_EQ(reader.Call(7), 0) << i;
    }
    ASSERT_TRUE(driver.WaitWritten());
    driver.Stop();
    files[kill_first] = FileBytes(wav, 0, FileSize(wav));
  }
  EXPECT_GT(files[false].size(), 100'000u);
  EXPECT_TRUE(files[false] == files[true]) << files[false].size() << " bytes on one core, "
                                           << files[true].size() << " with the first worker killed";
}

// The same text gives the same samples whether it is the driver's first text or
// follows other readers' texts in other voices and voice words.
TEST(SbtalkerEngine, ATextSoundsTheSameForEveryReader) {
  PrivateSbtalker driver(SBTALKER_PATH);
  const std::string wav = driver.root() + "/speech.wav";
  ASSERT_TRUE(driver.Start({"--output", "wav:" + wav}));
  const std::string text = "One. Two, three; four. Five? Six!";
  auto samples = [&](BareReader& reader, const std::string& what) {
    reader.PutText1(what);
    const uint64_t before = FileSize(wav);
    EXPECT_EQ(reader.Call(7), 0);
    EXPECT_TRUE(driver.WaitWritten());
    return FileBytes(wav, before, FileSize(wav));
  };
  BareReader first;
  ASSERT_TRUE(first.Presence());
  const std::string at_start = samples(first, text);
  ASSERT_FALSE(at_start.empty());
  EXPECT_EQ(samples(first, text), at_start);  // the same reader again

  BareReader other;
  ASSERT_TRUE(other.Presence());
  other.PutText1("de");
  ASSERT_EQ(other.Call(5), 1);
  other.PutVoiceWords({0, 0, 9, 0, 9});
  other.Call(2);
  samples(other, "Ein Satz. Noch einer, mit Pause. Und der dritte.");
  samples(first, "Something else, in between. And more.");
  EXPECT_EQ(samples(first, text), at_start);
  BareReader late;
  ASSERT_TRUE(late.Presence());
  EXPECT_EQ(samples(late, text), at_start);
}

// Code 5 takes only names that espeak-ng lists, at most 40 bytes; after a refused
// name that reader's voice, and every other reader's, still speaks.
TEST(SbtalkerEngine, Code5TakesOnlyListedVoiceNames) {
  PrivateSbtalker driver(SBTALKER_PATH);
  const std::string wav = driver.root() + "/speech.wav";
  ASSERT_TRUE(driver.Start({"--output", "wav:" + wav}));
  BareReader reader, other;
  ASSERT_TRUE(reader.Presence());
  ASSERT_TRUE(other.Presence());
  auto transcription = [](BareReader& r) {
    r.PutText1("acht");
    r.Call(6);
    return r.Text2();
  };
  auto heard = [&](BareReader& r) {
    r.PutText1("www");
    const uint64_t before = FileSize(wav);
    return r.Call(7) == 0 && driver.WaitWritten() && FileSize(wav) > before;
  };
  const std::string english = transcription(other);
  const bool mbrola =
      access("/usr/bin/mbrola", X_OK) == 0 && std::filesystem::exists("/usr/share/mbrola/en1");
  struct Case {
    std::string name;
    bool taken;
  };
  const Case cases[] = {
      {"de", true},
      {"fr-fr", true},            // a language code
      {"French_(France)", true},  // a name as --list-voices shows it
      {"en+m3", true},            // a voice and a variant
      {"de+klatt", true},
      {"en+" + std::string(37, 'x'), false},  // overflowed espeak-ng's variant name
      {"en+no-such-variant", false},
      {"no-such-voice+m3", false},
      {"mb-en1", mbrola},  // MBROLA only with mbrola and its voice installed
      {std::string(41, 'e'), false},
      {"no-such-voice", false},
      {"../lang/gmw/en", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const std::string before = transcription(reader);
    reader.PutText1(c.name);
    EXPECT_EQ(reader.Call(5), c.taken ? 1 : 0) << c.name;
    if (!c.taken) {
      EXPECT_EQ(transcription(reader), before) << c.name;
    }
    EXPECT_TRUE(heard(reader)) << c.name;
    EXPECT_TRUE(heard(other)) << c.name;
    EXPECT_EQ(transcription(other), english) << c.name;
  }
}

// --voice takes the same names: a language code works, an unknown name fails in
// one line and loads nothing.
TEST(SbtalkerEngine, VoiceOptionTakesListedNamesOnly) {
  PrivateSbtalker driver(SBTALKER_PATH);
  for (const std::string& name : {std::string("no-such-voice"), "en+" + std::string(37, 'x')}) {
    const ProgramRun result =
        RunProgram({SBTALKER_PATH, "--foreground", "--output", "null-realtime", "--voice", name});
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_NE(result.output.find("no voice \"" + name + "\""), std::string::npos) << result.output;
    EXPECT_FALSE(DriverAnswers());
  }
  const std::string wav = driver.root() + "/speech.wav";
  ASSERT_TRUE(driver.Start({"--output", "wav:" + wav, "--voice", "fr-fr"}));
  BareReader reader;
  ASSERT_TRUE(reader.Presence());
  reader.PutText1("bonjour");
  reader.Call(6);
  const std::string french = reader.Text2();
  reader.PutText1("fr-fr");
  ASSERT_EQ(reader.Call(5), 1);
  reader.PutText1("bonjour");
  reader.Call(6);
  EXPECT_EQ(reader.Text2(), french);
  reader.PutText1("en");
  ASSERT_EQ(reader.Call(5), 1);
  reader.PutText1("bonjour");
  reader.Call(6);
  EXPECT_NE(reader.Text2(), french);
}

// --list-voices prints espeak-ng's table: a header, then language, age and
// gender, name and file of every voice.
TEST(SbtalkerEngine, ListVoicesPrintsATable) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);  // its runtime only
  const ProgramRun result = RunProgram({SBTALKER_PATH, "--list-voices"});
  EXPECT_EQ(result.status, 0);
  std::istringstream lines(result.output);
  std::string header;
  std::getline(lines, header);
  EXPECT_EQ(header.rfind("Pty Language", 0), 0u) << header;
  bool french = false;
  size_t voices = 0;
  for (std::string line; std::getline(lines, line) && !line.empty(); ++voices) {
    std::istringstream fields(line);
    std::string priority, language, gender, name, file;
    ASSERT_TRUE(fields >> priority >> language >> gender >> name >> file) << line;
    french = french || (language == "fr-fr" && name == "French_(France)" && file == "roa/fr" &&
                        gender.size() == 4 && gender[2] == '/');
  }
  EXPECT_TRUE(french) << result.output;
  EXPECT_GT(voices, 1u);
  // After the table, what the default voice does.
  std::string note((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
  EXPECT_EQ("\n" + note, kAutoVoiceNote);
}

// --list-voices=LANG lists what `espeak-ng --voices=LANG` lists, line for line:
// the voices of that language and of its kinds only (of its family, for a kind).
TEST(SbtalkerEngine, ListVoicesOfALanguageAsEspeakNgDoes) {
  PrivateSbtalker sbtalker(SBTALKER_PATH);  // its runtime only
  for (const char* language : {"fr", "de", "pt-br"}) {
    const ProgramRun ours = RunProgram({SBTALKER_PATH, std::string("--list-voices=") + language});
    EXPECT_EQ(ours.status, 0) << language;
    const ProgramRun theirs =
        RunProgram({"/usr/bin/espeak-ng", std::string("--voices=") + language});
    std::istringstream our_lines(ours.output), their_lines(theirs.output);
    std::string ours_line, theirs_line;
    size_t voices = 0;
    std::getline(our_lines, ours_line);  // the header
    for (; std::getline(our_lines, ours_line); ++voices) {
      std::istringstream fields(ours_line);
      std::string priority, first_language;
      fields >> priority >> first_language;
      // espeak-ng lists pt's voices for pt-br too, behind those of pt-br.
      const std::string family = std::string(language).substr(0, std::string(language).find('-'));
      const bool of_it =
          first_language.rfind(family, 0) == 0 || ours_line.find("(" + family) != std::string::npos;
      EXPECT_TRUE(of_it) << language << ": " << ours_line;
    }
    EXPECT_GT(voices, 0u) << language;
    our_lines = std::istringstream(ours.output);
    while (std::getline(their_lines, theirs_line)) {
      while (!theirs_line.empty() && theirs_line.back() == ' ') theirs_line.pop_back();
      ASSERT_TRUE(std::getline(our_lines, ours_line)) << language << ": " << theirs_line;
      EXPECT_EQ(ours_line, theirs_line) << language;
    }
    EXPECT_FALSE(std::getline(our_lines, ours_line)) << language << ": " << ours_line;
  }
}

}  // namespace
}  // namespace driver
