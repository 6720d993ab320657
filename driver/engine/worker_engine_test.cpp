// The worker engine when its worker is lost mid-text or a text is cancelled while it
// is spoken again in parts, seen through a sink of the test's own that records what
// it is given and acts at a chosen sample.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/engine/engine.h"
#include "driver/engine/worker.h"
#include "driver/sink/sink.h"
#include "driver/testing/process_cpu.h"

namespace driver {
namespace {

// Keeps every sample; once `at` samples have come, runs `then` (once). Each write
// takes a little while, as a device's would, so that the worker's child is well
// ahead of what the sink has taken.
class RecordingSink final : public AudioSink {
 public:
  RecordingSink(std::vector<int16_t>& samples, size_t at, std::function<void()> then)
      : samples_(samples), at_(at), then_(std::move(then)) {}
  void Write(std::span<const int16_t> samples, const std::atomic<bool>&) override {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (then_ && samples_.size() >= at_) std::exchange(then_, nullptr)();
  }
  void Finish(const std::atomic<bool>&) override {}

 private:
  std::vector<int16_t>& samples_;
  size_t at_;
  std::function<void()> then_;
};

std::unique_ptr<SpeechEngine> OpenRecording(std::vector<int16_t>& samples, size_t at = 0,
                                            std::function<void()> then = nullptr) {
  std::string why;
  auto engine = worker::OpenWorkerEngine(
      "", [&](int, std::string&) { return std::make_unique<RecordingSink>(samples, at, then); },
      why);
  EXPECT_NE(engine, nullptr) << why;
  return engine;
}

// The engine worker among this process's children: the one by the worker's name,
// forked from this process or running it anew in worker mode.
pid_t WorkerOf(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t ppid = 0;
    if (!(stat >> pid >> name >> state >> ppid) || ppid != parent) continue;
    if (name == "(" + std::string(worker::kWorkerName) + ")") return std::stoi(pid);
  }
  return -1;
}

const std::string kLongText =
    "A long text, so that the worker's child is still speaking it when the worker is "
    "killed: it takes about fifteen seconds to say, and the sink is given its samples "
    "slowly, while the child runs ahead until the socket between them is full, and "
    "then waits.";

// The new worker speaks the text on from where the lost one left it: the sink gets
// every sample of the text once, as when nothing was lost.
TEST(WorkerEngine, ATextWhoseWorkerIsKilledMidTextIsHeardWholeAndOnce) {
  std::vector<int16_t> whole;
  {
    auto engine = OpenRecording(whole);
    ASSERT_NE(engine, nullptr);
    SpeechJob job;
    job.text = kLongText;
    engine->Speak(job);
    EXPECT_EQ(job.failure, "");
  }
  ASSERT_GT(whole.size(), 200000u);  // more than the socket holds

  std::vector<int16_t> heard;
  pid_t killed = -1;
  auto engine = OpenRecording(heard, 20000, [&] {
    killed = WorkerOf(getpid());
    if (killed > 0) kill(killed, SIGKILL);
  });
  ASSERT_NE(engine, nullptr);
  SpeechJob job;
  job.text = kLongText;
  engine->Speak(job);
  ASSERT_GT(killed, 0);
  EXPECT_NE(job.failure.find("the speech engine's worker ended speaking the text"),
            std::string::npos)
      << job.failure;
  EXPECT_NE(job.failure.find("a new worker took it on"), std::string::npos) << job.failure;
  EXPECT_EQ(heard.size(), whole.size());
  EXPECT_TRUE(heard == whole);
}

// The worker's children, once it has forked them all.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  for (pid_t pid; in >> pid;) children.push_back(pid);
  return children;
}

// The text's two halves by words.
std::vector<std::string> Halves(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
  std::vector<std::string> halves(2);
  for (size_t i = 0; i < words.size(); ++i) {
    std::string& half = halves[i < words.size() / 2 ? 0 : 1];
    half += (half.empty() ? "" : " ") + words[i];
  }
  return halves;
}

// A child stopped mid-text sends nothing more: after 5 s it counts as hung, and the
// text is spoken again in its halves, which go on from what was heard: the sink
// gets as many samples as the halves have, none of those heard twice.
TEST(WorkerEngine, AChildThatHangsMidTextHasItsTextSpokenOnInParts) {
  std::vector<int16_t> halves;
  {
    auto engine = OpenRecording(halves);
    ASSERT_NE(engine, nullptr);
    for (const std::string& half : Halves(kLongText)) {
      SpeechJob job;
      job.text = half;
      engine->Speak(job);
    }
  }
  std::vector<int16_t> heard;
  std::vector<pid_t> stopped;
  auto engine = OpenRecording(heard, 20000, [&] {
    stopped = ChildrenOf(WorkerOf(getpid()));
    for (pid_t child : stopped) kill(child, SIGSTOP);
  });
  ASSERT_NE(engine, nullptr);
  SpeechJob job;
  job.text = kLongText;
  engine->Speak(job);
  ASSERT_FALSE(stopped.empty());
  EXPECT_NE(job.failure.find("the speech engine hung (no sound for 3 s) speaking the text"),
            std::string::npos)
      << job.failure;
  EXPECT_NE(job.failure.find("; spoken again in 2 parts, all of it heard"), std::string::npos)
      << job.failure;
  EXPECT_EQ(heard.size(), halves.size());
  EXPECT_TRUE(std::equal(heard.end() - 20000, heard.end(), halves.end() - 20000));
}

// A cancel while a text is spoken in parts ends it at once: no further part or
// tone is written.
TEST(WorkerEngine, ACancelWhileATextIsSpokenInPartsEndsIt) {
  std::vector<int16_t> heard;
  SpeechJob job;
  size_t at_cancel = 0;
  auto engine = OpenRecording(heard, 1, [&] {
    job.cancelled = true;
    at_cancel = heard.size();
  });
  ASSERT_NE(engine, nullptr);
  SpeechJob voice;
  voice.kind = JobKind::kSelectVoice;
  voice.text = "yue";
  ASSERT_TRUE(engine->SelectVoice(voice));
  job.voiceName = voice.chosenVoice;
  // Its first half is heard before its second half fails.
  job.text = "Call me now 1234567890123 and 1234567890123 or 1234567890123 then.";
  engine->Speak(job);
  if (job.failure.empty())  // cancelled as an ordinary text
    GTEST_SKIP() << "libespeak-ng does not abort on the number in this build (AddressSanitizer's "
                    "checks stand in for the C library's)";
  ASSERT_TRUE(job.cancelled);
  EXPECT_EQ(heard.size(), at_cancel);
  EXPECT_NE(job.failure.find("cancelled while it was spoken again in parts"), std::string::npos)
      << job.failure;
  // The engine goes on with the next text as ever.
  SpeechJob next;
  next.text = "The next text.";
  engine->Speak(next);
  EXPECT_EQ(next.failure, "");
  EXPECT_GT(heard.size(), at_cancel);
}

// Keeps every sample, taken at once.
class KeepingSink final : public AudioSink {
 public:
  explicit KeepingSink(std::vector<int16_t>& samples) : samples_(samples) {}
  void Write(std::span<const int16_t> samples, const std::atomic<bool>&) override {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  void Finish(const std::atomic<bool>&) override {}

 private:
  std::vector<int16_t>& samples_;
};

struct Spoken {
  std::string text;
  uint16_t speed = VoiceWords::kMiddle;
};

// A text's samples from an engine of the voice, and who spoke it.
struct Speaker {
  std::vector<int16_t> samples;
  std::unique_ptr<SpeechEngine> engine;
  explicit Speaker(const std::string& voice) {
    std::string why;
    engine = worker::OpenWorkerEngine(
        voice, [&](int, std::string&) { return std::make_unique<KeepingSink>(samples); }, why);
    EXPECT_NE(engine, nullptr) << why;
  }
  std::vector<int16_t> Say(const Spoken& spoken) {
    SpeechJob job;
    job.text = spoken.text;
    job.voice.speed = spoken.speed;
    const size_t before = samples.size();
    engine->Speak(job);
    EXPECT_EQ(job.failure, "") << spoken.text;
    return {samples.begin() + static_cast<std::ptrdiff_t>(before), samples.end()};
  }
};

// The worker's two children once it has forked them both: waits a while for the
// second, or for a child other than `old` when asked to.
std::vector<pid_t> ReadyChildren(pid_t worker, const std::vector<pid_t>& old = {}) {
  std::vector<pid_t> children;
  for (int tries = 0; tries < 300; ++tries) {
    children = ChildrenOf(worker);
    std::sort(children.begin(), children.end());
    if (children.size() == worker::kChildrenReady && children != old) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return children;
}

// Texts spoken one after another by the worker's children (each child takes job
// after job) sound each as it does as a new worker's first text: punctuation,
// numbers, a long line, each text at its own speed, in several voices, a variant
// with breath noise among them. A text with words of another language, which
// leave espeak-ng holding that language's dictionary, is its child's last, and
// the texts after it sound as ever too.
TEST(WorkerEngine, TextsSpokenOneAfterAnotherSoundAsEachAlone) {
  const std::string long_line =
      "This License explicitly affirms your unlimited permission to run the unmodified "
      "Program, and the output from running a covered work is covered by this License "
      "only if the output, given its content, constitutes a covered work; this License "
      "acknowledges your rights of fair use.";
  struct Case {
    std::string voice;
    std::vector<Spoken> texts;
    bool another_language;  // a text that loads another language's dictionary
  };
  const Case cases[] = {
      {"",
       {{"One. Two, three; four. Five? Six!"},
        {"The year 1984 had 366 days; 3.14159 is pi. Call 555-1234 at 10:45 pm.", 300},
        {"\"Quoted,\" she said -- (brackets) [more] & ampersand... Dr. Smith, U.S.A.!", 700},
        {long_line},
        {"  TERMS AND CONDITIONS", 100}},
       false},
      {"en+f3", {{"Numbers: 1, 22, 333, 4,444 and -42; 3rd and 21st."}, {long_line, 600}}, false},
      {"fr",
       {{"Bonjour, comment allez-vous ? Tr\xC3\xA8s bien, merci."},
        {"Il co\xC3\xBBte 3,50 euros.", 600}},
       false},
      {"de",
       {{"Guten Tag, wie geht es Ihnen? Am 3. Oktober 1990."},
        {"Der Computer hat ein Update bekommen, cool und easy, sagt der Manager."},
        {"\xC3\x9C"
         "berm\xC3\xA4\xC3\x9F"
         "ig gro\xC3\x9F"
         "e \xC3\x84pfel, \xC3\x96l.",
         650}},
       true},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<int16_t>> alone;
    for (const Spoken& text : c.texts) alone.push_back(Speaker(c.voice).Say(text));
    Speaker speaker(c.voice);
    ASSERT_NE(speaker.engine, nullptr);
    speaker.Say({"A first text, so that both children are ready."});
    const pid_t worker = WorkerOf(getpid());
    const std::vector<pid_t> children = ReadyChildren(worker);
    ASSERT_EQ(children.size(), size_t(worker::kChildrenReady)) << c.voice;
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < c.texts.size(); ++i) {
        const std::vector<int16_t> samples = speaker.Say(c.texts[i]);
        ASSERT_FALSE(alone[i].empty()) << c.texts[i].text;
        EXPECT_TRUE(samples == alone[i])
            << c.voice << ", round " << round << ": \"" << c.texts[i].text
            << "\": " << samples.size() << " samples, alone " << alone[i].size();
      }
    }
    if (c.another_language) {
      EXPECT_NE(ReadyChildren(worker, children), children) << c.voice;
    } else {
      EXPECT_EQ(ReadyChildren(worker), children) << c.voice;
    }
  }
}

// Once the engine has gone, the CPU time its worker's children spent (each on many
// texts) is counted with the process that started the worker, as `time` shows it:
// the worker reaps them before it ends.
TEST(WorkerEngine, TheCpuTimeOfTheWorkersChildrenIsCountedWithTheDrivers) {
  const double before = testing::ReapedChildrenCpuSeconds();
  double spent = 0;
  {
    Speaker speaker("");
    ASSERT_NE(speaker.engine, nullptr);
    for (int i = 0; i < 24; ++i) speaker.Say({kLongText});
    const std::vector<pid_t> children = ReadyChildren(WorkerOf(getpid()));
    ASSERT_EQ(children.size(), size_t(worker::kChildrenReady));
    for (const pid_t child : children) spent += testing::CpuSeconds(child);
  }
  ASSERT_GT(spent, 0.1);
  EXPECT_GE(testing::ReapedChildrenCpuSeconds() - before, spent);
}

}  // namespace
}  // namespace driver
