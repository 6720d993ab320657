// The daemon's side of the engine worker (see worker.h): the worker started by
// running this program again, its jobs sent, its samples put into the sink as they
// come. A child that crashes or aborts, or sends no sample for 5 s, is answered as a
// failure (its text not spoken further); a worker that is lost is started anew.
// A cancel kills the job's child at once: nothing of its state is kept anyway.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "driver/engine/text.h"
#include "driver/engine/worker.h"
#include "driver/sink/sink.h"

namespace driver::worker {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHangTime = std::chrono::seconds(5);
constexpr auto kStartTime = std::chrono::seconds(10);
constexpr auto kCancelTime = std::chrono::milliseconds(100);
constexpr int kPollMs = 10;  // how often a cancel is looked for
constexpr const char kSelf[] = "/proc/self/exe";
constexpr int kWorkerFd = 3;
constexpr const char kWorkerMark[] = "SBTALKER_ENGINE_WORKER";  // set in the worker's environment

struct Worker {
  pid_t pid = -1;
  int fd = -1;
};

void StopWorker(Worker& worker) {
  if (worker.fd >= 0) close(worker.fd);
  if (worker.pid > 0) {
    kill(worker.pid, SIGKILL);  // its child follows it (PR_SET_PDEATHSIG)
    waitpid(worker.pid, nullptr, 0);
  }
  worker = {};
}

// Waits for one message; 0 when none came within timeout_ms, -1 when the worker
// is lost.
ssize_t Receive(const Worker& worker, Reply& reply, int timeout_ms) {
  pollfd p{worker.fd, POLLIN, 0};
  const int ready = poll(&p, 1, timeout_ms);
  if (ready == 0) return 0;
  if (ready < 0) return errno == EINTR ? 0 : -1;
  const ssize_t n = recv(worker.fd, &reply, sizeof reply, 0);
  if (n < static_cast<ssize_t>(offsetof(Reply, text))) return -1;
  return n;
}

std::string ReplyText(const Reply& reply) {
  return std::string(reply.text, std::min<size_t>(reply.textLength, kMaxResultText));
}

// Starts the worker with the default voice; its sample rate, or 0 and why not.
int StartWorker(Worker& worker, const std::string& voice, std::string& why) {
  // A program without the worker mode would run itself again, and again.
  if (std::getenv(kWorkerMark) != nullptr) {
    why = "the engine worker did not start (this program has no worker mode)";
    return 0;
  }
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  std::string mark = std::string(kWorkerMark) + "=1";
  env.push_back(mark.data());
  env.push_back(nullptr);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    why = std::string("cannot start the engine worker: ") + std::strerror(errno);
    return 0;
  }
  const std::string fd_text = std::to_string(kWorkerFd);
  const char* argv[] = {"sbtalker", kWorkerFlag, fd_text.c_str(), voice.c_str(), nullptr};
  sigset_t none;
  sigemptyset(&none);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the daemon has threads.
    if (pair[1] == kWorkerFd) {
      fcntl(kWorkerFd, F_SETFD, 0);
    } else {
      dup2(pair[1], kWorkerFd);
    }
    sigprocmask(SIG_SETMASK, &none, nullptr);  // the daemon blocks its signals for signalfd
    signal(SIGPIPE, SIG_DFL);
    execve(kSelf, const_cast<char* const*>(argv), env.data());
    _exit(127);
  }
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    why = std::string("cannot start the engine worker: ") + std::strerror(errno);
    return 0;
  }
  worker = {pid, pair[0]};
  Reply hello;
  const auto until = Clock::now() + kStartTime;
  ssize_t n = 0;
  while (n == 0 && Clock::now() < until) n = Receive(worker, hello, 100);
  if (n > 0 && hello.kind == ReplyKind::kHello && hello.value > 0) return hello.value;
  why = n > 0 && hello.kind == ReplyKind::kHello ? ReplyText(hello)
                                                 : "the engine worker did not start";
  StopWorker(worker);
  return 0;
}

std::string WaitStatusText(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return "crashed (" + (name ? "SIG" + std::string(name) : std::to_string(WTERMSIG(status))) +
           ")";
  }
  return "ended with status " + std::to_string(WEXITSTATUS(status));
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// What the job was, for the log: " speaking the text 48656c6c6f".
std::string Doing(const SpeechJob& job, const WorkerJob& request) {
  const char* doing = request.kind == JobKind::kSpeak        ? " speaking"
                      : request.kind == JobKind::kTranscribe ? " transcribing"
                                                             : " choosing the voice named by";
  return std::string(doing) + " the text " + Hex(job.text);
}

class WorkerEngine final : public SpeechEngine {
 public:
  WorkerEngine(Worker worker, std::string voice, std::unique_ptr<AudioSink> sink)
      : worker_(worker), voice_(std::move(voice)), sink_(std::move(sink)) {}
  ~WorkerEngine() override { StopWorker(worker_); }

  void Speak(SpeechJob& job) override {
    if (job.cancelled) return;
    sink_->WatchProgress(&job.progress);
    Run(job, JobFor(job, JobKind::kSpeak, job.voiceName), nullptr);
    sink_->Finish(job.cancelled);
    sink_->WatchProgress(nullptr);
  }

  std::optional<std::string> Transcribe(SpeechJob& job) override {
    Reply result;
    if (!Run(job, JobFor(job, JobKind::kTranscribe, job.voiceName), &result)) return std::string();
    return ReplyText(result);
  }

  bool SelectVoice(SpeechJob& job) override {
    Reply result;
    if (!Run(job, JobFor(job, JobKind::kSelectVoice, ""), &result) || result.value != 1)
      return false;
    job.chosenVoice = ReplyText(result);
    return true;
  }

 private:
  static WorkerJob JobFor(const SpeechJob& job, JobKind kind, const std::string& voice_name) {
    WorkerJob w;
    w.kind = kind;
    w.voice = MapVoiceWords(job.voice);
    w.voiceNameLength = static_cast<uint8_t>(std::min(voice_name.size(), kMaxVoiceName));
    std::memcpy(w.voiceName, voice_name.data(), w.voiceNameLength);
    w.textLength = static_cast<uint16_t>(std::min(job.text.size(), kMaxJobText));
    std::memcpy(w.text, job.text.data(), w.textLength);
    return w;
  }

  bool SendJob(const WorkerJob& request) {
    return send(worker_.fd, &request, sizeof request, MSG_NOSIGNAL) ==
           static_cast<ssize_t>(sizeof request);
  }

  bool EnsureWorker(SpeechJob& job) {
    if (worker_.fd >= 0) return true;
    std::string why;
    if (StartWorker(worker_, voice_, why) > 0) return true;
    job.failure = why;
    return false;
  }

  // Runs one job in the worker's next child; true when it ended well, with its
  // result (the job's end: the child's own end is not waited for). Samples go to
  // the sink unless the job is cancelled. A cancel or a hang kills the child that
  // took the job; a worker that does not even hand the job to a child within 5 s
  // is replaced.
  bool Run(SpeechJob& job, const WorkerJob& request, Reply* result) {
    if (!EnsureWorker(job)) return false;
    bool unheard = false;
    if (Attempt(job, request, result, unheard)) return true;
    if (!unheard || !job.failure.empty() || job.cancelled) return false;
    // The worker ended (killed from outside; never the text's doing, which only
    // its child runs) before anything of the job came back: a new worker takes it.
    std::fprintf(stderr, "sbtalker: the speech engine's worker ended; a new one takes the text\n");
    StopWorker(worker_);
    if (!EnsureWorker(job)) return false;
    if (Attempt(job, request, result, unheard)) return true;
    if (job.failure.empty()) Lost(job, request, "ended");
    return false;
  }

  // False with no failure and `unheard` set when the worker was lost before any
  // sample or result of the job came back.
  bool Attempt(SpeechJob& job, const WorkerJob& request, Reply* result, bool& unheard) {
    unheard = true;
    if (!SendJob(request)) return false;
    pid_t job_child = -1;
    bool killed = false, hung = false, have_result = false;
    auto last_sign = Clock::now();
    Reply reply;
    for (;;) {
      if (!killed && job_child > 0 && (job.cancelled || hung)) {
        kill(job_child, SIGKILL);
        killed = true;
      }
      const ssize_t n = Receive(worker_, reply, kPollMs);
      if (n < 0 && unheard) return false;
      if (n < 0) return Lost(job, request, "ended");
      if (n == 0) {
        // A cancelled job that no child takes at once: the worker is stuck.
        if (job.cancelled && job_child <= 0 && Clock::now() - last_sign >= kCancelTime)
          return Lost(job, request, "hung");
        if (Clock::now() - last_sign < kHangTime) continue;
        if (job_child <= 0 || killed) return Lost(job, request, "hung");
        hung = true;
        last_sign = Clock::now();
        continue;
      }
      last_sign = Clock::now();
      switch (reply.kind) {
        case ReplyKind::kStarted:
          job_child = reply.pid;
          break;
        case ReplyKind::kSamples:
          unheard = false;
          job.progress.Mark();
          if (!killed && !job.cancelled && reply.value > 0 &&
              static_cast<size_t>(reply.value) <= kMaxSamples)
            sink_->Write(std::span<const int16_t>(reply.samples, size_t(reply.value)),
                         job.cancelled);
          break;
        case ReplyKind::kResult:
          unheard = false;
          if (result) *result = reply;
          have_result = true;
          if (!killed && !job.cancelled && !hung) return true;
          break;
        case ReplyKind::kFinished:
          if (reply.pid != job_child) break;  // a child that died before it took a job
          if (job.cancelled) return false;
          if (hung) {
            job.failure = "the speech engine hung (no sound for 5 s)" + Doing(job, request);
          } else if (!have_result || reply.value != 0) {
            job.failure = "the speech engine " + WaitStatusText(reply.value) + Doing(job, request);
          }
          return job.failure.empty();
        case ReplyKind::kHello:
          break;
      }
    }
  }

  // The worker itself ended or hung: it is replaced at once, so that the next job
  // finds it ready.
  bool Lost(SpeechJob& job, const WorkerJob& request, const char* how) {
    StopWorker(worker_);
    if (!job.cancelled)
      job.failure = std::string("the speech engine's worker ") + how + Doing(job, request);
    std::string why;
    StartWorker(worker_, voice_, why);
    return false;
  }

  Worker worker_;
  const std::string voice_;
  std::unique_ptr<AudioSink> sink_;
};

}  // namespace

std::unique_ptr<SpeechEngine> OpenWorkerEngine(const std::string& voice,
                                               const SinkOpener& open_sink, std::string& error) {
  Worker worker;
  const int sample_rate = StartWorker(worker, voice, error);
  if (sample_rate <= 0) return nullptr;
  std::unique_ptr<AudioSink> sink = open_sink(sample_rate, error);
  if (sink == nullptr) {
    StopWorker(worker);
    return nullptr;
  }
  return std::make_unique<WorkerEngine>(worker, voice, std::move(sink));
}

std::unique_ptr<SpeechEngine> OpenWorkerEngine(const EngineOptions& options, std::string& error) {
  return OpenWorkerEngine(
      options.voice,
      [&](int sample_rate, std::string& why) {
        return OpenAudioSink(options.output, sample_rate, why);
      },
      error);
}

}  // namespace driver::worker
