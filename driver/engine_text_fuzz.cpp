// The driver's text path through its engine worker against a reader that sends any
// texts: each input is a conversation with a driver of its own whose engine is the
// espeak-ng worker (its samples dropped as they come): texts spoken, transcribed
// and taken as voice names, voice words of any value, and readers that go while
// their text is spoken. Every call is answered, and after the conversation a new
// reader still gets the driver's status, then unloads it.
//
// A text that crashes or hangs libespeak-ng takes only the worker's child along:
// that is the containment working, not a finding. Such inputs are counted (printed
// at exit) and, when $TALKRON_ENGINE_FAULTS names a folder, kept there to be added
// to the seed corpus. Anything else that fails in the worker, including a
// sanitizer report in the worker's own code (exit status 86), is a finding.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/block.h"
#include "driver/engine/engine.h"
#include "driver/engine/worker.h"
#include "driver/testing/fuzz_driver.h"
#include "protocol/driver_block.h"
#include "protocol/rendezvous.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

namespace rv = protocol::rendezvous;
using protocol::CallCode;

constexpr int kSanitizerExit = 86;
constexpr int kMostCalls = 8;  // per conversation: a spoken text takes a while

class DroppingSink final : public driver::AudioSink {
 public:
  void Write(std::span<const int16_t>, const std::atomic<bool>&) override {}
  void Finish(const std::atomic<bool>&) override {}
};

std::atomic<int> engine_faults{0};
std::atomic<bool> input_faulted{false};

// The worker engine, watched: every failure of a job is judged on the engine thread.
class WatchedEngine final : public driver::SpeechEngine {
 public:
  explicit WatchedEngine(std::unique_ptr<driver::SpeechEngine> engine)
      : engine_(std::move(engine)) {}

  void Speak(driver::SpeechJob& job) override {
    engine_->Speak(job);
    Judge(job);
  }
  std::optional<std::string> Transcribe(driver::SpeechJob& job) override {
    auto phonemes = engine_->Transcribe(job);
    Judge(job);
    return phonemes;
  }
  bool SelectVoice(driver::SpeechJob& job) override {
    const bool chosen = engine_->SelectVoice(job);
    Judge(job);
    return chosen;
  }

 private:
  // The worker words a failure as "the speech engine crashed (SIGSEGV) ...", "the
  // speech engine hung (...)", "... ended with status N ..." or "the speech
  // engine's worker ...". The first two are libespeak-ng's doing, contained.
  // What the engine wrote to its standard error comes first ("the speech engine said
  // ..."; a libespeak-ng crash that glibc reports as stack smashing, say).
  static void Judge(const driver::SpeechJob& job) {
    if (job.failure.empty()) return;
    if (job.failure.find("the speech engine crashed (") != std::string::npos ||
        job.failure.find("the speech engine hung (") != std::string::npos) {
      ++engine_faults;
      input_faulted = true;
      return;
    }
    std::fprintf(stderr, "engine_text_fuzz: %s\n", job.failure.c_str());
    std::abort();
  }

  std::unique_ptr<driver::SpeechEngine> engine_;
};

driver::SpeechEngine* Engine() {
  static std::unique_ptr<driver::SpeechEngine> engine = [] {
    std::string why;
    auto worker = driver::worker::OpenWorkerEngine(
        "", [](int, std::string&) { return std::make_unique<DroppingSink>(); }, why);
    if (worker == nullptr) std::fprintf(stderr, "engine_text_fuzz: %s\n", why.c_str());
    fuzz::Require(worker != nullptr);
    return std::make_unique<WatchedEngine>(std::move(worker));
  }();
  return engine.get();
}

struct FaultCount {
  ~FaultCount() { std::fprintf(stderr, "engine faults contained: %d\n", engine_faults.load()); }
} fault_count;

void Keep(const uint8_t* data, size_t size) {
  const char* dir = std::getenv("TALKRON_ENGINE_FAULTS");
  if (dir == nullptr || *dir == '\0') return;
  const std::string folder = dir;
  mkdir(folder.c_str(), 0755);
  uint64_t hash = 14695981039346656037ull;  // FNV-1a names the input
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(hash));
  const int fd = open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, data, size);
  close(fd);
}

// A reader of the conversation: its connection and its mapped block.
struct Reader {
  int fd = -1;
  int blockFd = -1;
  uint8_t* data = nullptr;  // the block's data area

  explicit Reader(const fuzz::OwnDriver& own_driver) : fd(own_driver.Connect()) {
    char answer[rv::kMaxMessageSize + 1];
    fuzz::Require(rv::Send(fd, rv::PresenceRequest{}));
    fuzz::Require(fuzz::Answer(fd, answer, sizeof answer, blockFd) > 0);
    fuzz::Require(blockFd >= 0);
    void* m = mmap(nullptr, driver::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, blockFd, 0);
    fuzz::Require(m != MAP_FAILED);
    data = static_cast<uint8_t*>(m) + driver::kDataOffset;
  }
  ~Reader() {
    munmap(data - driver::kDataOffset, driver::kBlockSize);
    close(blockFd);
    close(fd);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void PutText(fuzz::FuzzInput& in) {
    const uint8_t length = in.Byte();
    data[protocol::kTextBuffer1] = length;
    for (int i = 1; i <= length; ++i) data[protocol::kTextBuffer1 + i] = in.Byte();
  }

  void Call(CallCode code) const {
    rv::FarCallRequest request;
    request.al = static_cast<uint8_t>(code);
    fuzz::Require(rv::Send(fd, request));
  }

  // The call's answer, after any signs of life (one every half second while its
  // speech moves).
  void AwaitAnswer() const {
    char answer[rv::kMaxMessageSize + 1];
    int none = -1;
    for (;;) {
      const ssize_t n = fuzz::Answer(fd, answer, sizeof answer, none, 20000);
      fuzz::Require(n >= static_cast<ssize_t>(sizeof(rv::MessageHeader)));
      const auto header = rv::As<rv::MessageHeader>(answer);
      if (header.kind == rv::MessageKind::kSignOfLife) continue;
      fuzz::Require(rv::IsMessage<rv::WordAnswer>(answer, n, rv::MessageKind::kFarCall));
      return;
    }
  }
};

}  // namespace

// The fuzz program is its own engine worker: the driver starts the worker by running
// this program again.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const int status = driver::worker::EngineWorkerMain(*argc, *argv); status >= 0)
    std::exit(status);
  // In the worker a sanitizer report ends the process with its own status, and a
  // signal (libespeak-ng's crash) is left to kill it, as it would without one: options
  // that only a worker run anew takes.
  driver::worker::RunWorkersAnew();
  const std::string options =
      ":abort_on_error=0:exitcode=" + std::to_string(kSanitizerExit) +
      ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* now = std::getenv(name);
    setenv(name, (std::string(now != nullptr ? now : "") + options).c_str(), 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  driver::SpeechEngine* engine = Engine();
  input_faulted = false;
  {
    const fuzz::OwnDriver own_driver(engine, "fuzz");
    fuzz::FuzzInput in{data, size};
    auto reader = std::make_unique<Reader>(own_driver);
    for (int calls = 0; calls < kMostCalls && !in.Empty(); ++calls) {
      switch (in.Byte() % 5) {
        case 0:
          reader->PutText(in);
          reader->Call(CallCode::kSpeak);
          break;
        case 1:
          reader->PutText(in);
          reader->Call(in.Byte() % 2 ? CallCode::kTranscribe : CallCode::kTranscribeWithWord);
          break;
        case 2:
          reader->PutText(in);
          reader->Call(CallCode::kChooseVoice);
          break;
        case 3:
          for (int i = 0; i < protocol::kVoiceWordCount; ++i) {
            const uint16_t word = in.Word();
            reader->data[protocol::kVoiceWordsAt + 2 * i] = word & 0xFF;
            reader->data[protocol::kVoiceWordsAt + 2 * i + 1] = word >> 8;
          }
          reader->Call(CallCode::kSetVoice);
          break;
        case 4:  // the reader goes while its text is spoken; a new one comes
          reader->PutText(in);
          reader->Call(CallCode::kSpeak);
          reader = std::make_unique<Reader>(own_driver);
          continue;
      }
      reader->AwaitAnswer();
    }
    reader.reset();
    fuzz::StatusThenUnload(own_driver);
  }
  if (input_faulted) Keep(data, size);
  return 0;
}
