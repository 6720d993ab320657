// The daemon's side of the engine worker (see worker.h): the worker started by
// running this program again, its jobs sent, its samples put into the sink as they
// come. A child that crashes or aborts, or sends no sample for 3 s, has its text
// spoken again in parts, so that only the words the engine cannot speak are missed
// (a short tone in their place); a worker that is lost is started anew and takes
// the text on. A cancel kills the job's child at once: nothing of its state is kept
// anyway. Its row in the table of engines is espeak's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "driver/engine/espeak.h"
#include "driver/engine/language.h"
#include "driver/engine/recording.h"
#include "driver/engine/tables.h"
#include "driver/engine/text.h"
#include "driver/engine/voice.h"
#include "driver/engine/worker.h"
#include "driver/sink/sink.h"
#include "protocol/rendezvous.h"

namespace driver::worker {
namespace {

using Clock = std::chrono::steady_clock;
// Well inside the reader's silence limit, so that a hung text is taken up again (in
// parts, or by a new worker) and its speech moves before the reader gives up on the
// call.
constexpr auto kHangTime = std::chrono::seconds(3);
static_assert(kHangTime < std::chrono::microseconds(protocol::rendezvous::kSilenceLimitUs));
constexpr auto kStartTime = std::chrono::seconds(10);
// A worker forked by another says hello at once; one that does not within this is
// given up, and a worker is started anew instead.
constexpr auto kSpawnTime = std::chrono::seconds(1);
// A recording's speakers give way to its writer, which every text waits for.
constexpr int kSpeakerNiceness = 5;
int NicenessOf(bool gather) { return gather ? kSpeakerNiceness : 0; }
constexpr auto kCancelTime = std::chrono::milliseconds(100);
// How long a worker at work may be quiet before it is looked at for being stopped.
constexpr auto kStoppedLook = std::chrono::milliseconds(300);
constexpr auto kHungChildEnds = std::chrono::seconds(1);
// The engine's messages logged: each kind (a line, cut to this long) once, so many kinds.
constexpr size_t kMostErrorLine = 200;
constexpr size_t kMostErrorKinds = 64;
constexpr int kPollMs = 10;         // how often a cancel is looked for
constexpr int kWorkerEndsMs = 100;  // a worker let go ends within it, else is killed
constexpr const char kSelf[] = "/proc/self/exe";
constexpr const char kWorkerMark[] = "SBTALKER_ENGINE_WORKER";  // set in the worker's environment

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  int errorsFd = -1;  // the worker's and its children's standard error, read here
  int spawnFd = -1;   // asks for workers forked from this one (worker.h)
  // A worker forked by another is not the daemon's child: it is known by a pidfd,
  // which its pid, once reaped by its parent, could not be.
  int pidFd = -1;
};

// By the system call: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int PidFdOf(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Ends the worker: at once (SIGKILL), or let end, when asked, by the end of its
// socket, which its children see, as it does once they end: it reaps them first,
// so that their CPU time is counted with the driver's. One that has not ended
// within kWorkerEndsMs is killed.
void StopWorker(Worker& worker, bool let_end = false) {
  for (const int fd : {worker.fd, worker.errorsFd, worker.spawnFd})
    if (fd >= 0) close(fd);
  const bool own_child = worker.pidFd < 0;
  if (worker.pid > 0) {
    const int pidfd = own_child ? (let_end ? PidFdOf(worker.pid) : -1) : worker.pidFd;
    pollfd end{pidfd, POLLIN, 0};
    const bool ended = let_end && pidfd >= 0 && poll(&end, 1, kWorkerEndsMs) == 1;
    // Its children follow it (PR_SET_PDEATHSIG).
    if (!ended && own_child) kill(worker.pid, SIGKILL);
    if (!ended && !own_child) syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    if (own_child) waitpid(worker.pid, nullptr, 0);
    if (pidfd >= 0) close(pidfd);
  }
  worker = {};
}

// Whether the process is stopped by a signal (or traced): state T or t in
// /proc/PID/stat, after the command's closing parenthesis.
bool IsStopped(pid_t pid) {
  if (pid <= 0) return false;
  char path[32], stat[512];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) return false;
  stat[n] = 0;
  const char* end = std::strrchr(stat, ')');
  return end != nullptr && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
}

// Whether a line of the engine's standard error is the first of its kind in the
// driver's life, for every worker of every engine (a recording has several).
bool FirstOfItsKind(const std::string& line) {
  static std::mutex mutex;
  static std::set<std::string> kinds;
  std::lock_guard lock(mutex);
  return kinds.size() < kMostErrorKinds && kinds.insert(line).second;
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

std::atomic<bool> workers_run_anew{false};

// Whether this process runs one thread alone: a worker forked from it need not run
// the program anew.
bool RunsOneThread() {
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[1024];
  const ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) return false;
  stat[n] = 0;
  // The number of threads is the 20th field, the 18th after the command's ")".
  const char* at = std::strrchr(stat, ')');
  for (int field = 2; at != nullptr && field < 20; ++field) at = std::strchr(at + 1, ' ');
  return at != nullptr && std::atol(at + 1) == 1;
}

// In a worker forked, not run anew: the descriptors it does not need closed, as
// running the program anew closes those marked close-on-exec (every one the daemon
// opens but the worker's).
void CloseAllFrom(int first) {
  if (close_range(static_cast<unsigned>(first), ~0u, 0) == 0) return;
  rlimit limit{};
  const int highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                          ? static_cast<int>(limit.rlim_cur)
                          : 65536;
  for (int fd = first; fd < highest; ++fd) close(fd);
}

// A socket buffer's room beyond its largest message (the kernel's own share).
constexpr int kSocketSlack = 4096;

// A descriptor at kSpawnFd + 1 or above (close-on-exec), so that a worker's child
// side can be put at its numbers without one end put over another.
int AboveSpawnFd(int fd) {
  if (fd < 0 || fd > kSpawnFd) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kSpawnFd + 1);
  close(fd);
  return moved;
}

// The ends of a worker's socket, spawn socket and standard error pipe: [0] the
// daemon's, [1] the worker's, closed here once it has them.
struct WorkerEnds {
  int socket[2] = {-1, -1}, spawn[2] = {-1, -1}, errors[2] = {-1, -1};

  // False (errno set) when one could not be made; a worker forked by another has
  // no spawn socket.
  bool Open(bool with_spawn) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, socket) != 0) return false;
    // A message of samples must fit the worker's socket buffer: one smaller than
    // the system's usual default (212,992 bytes) is given room for a message, and
    // no more, since a larger buffer lets a child run further ahead of the sound.
    int buffer = 0;
    socklen_t length = sizeof buffer;
    if (getsockopt(socket[1], SOL_SOCKET, SO_SNDBUF, &buffer, &length) == 0 &&
        buffer < int(sizeof(Reply)) + kSocketSlack) {
      const int room = int(sizeof(Reply)) + kSocketSlack;
      setsockopt(socket[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    if (with_spawn && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, spawn) != 0)
      return false;
    // The engine's own messages (the C library's "*** buffer overflow detected ***")
    // come to the daemon, for its log; a pipe that is full drops them rather than
    // hold a child.
    if (pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    for (int* end : {&socket[1], &spawn[1], &errors[1]}) *end = AboveSpawnFd(*end);
    return socket[1] >= 0 && errors[1] >= 0 && (!with_spawn || spawn[1] >= 0);
  }

  // The daemon's ends, as a worker's, once the worker has its own.
  Worker Handed(pid_t pid) {
    CloseEnd(socket[1]);
    CloseEnd(spawn[1]);
    CloseEnd(errors[1]);
    Worker worker{pid, socket[0], errors[0], spawn[0]};
    socket[0] = spawn[0] = errors[0] = -1;
    return worker;
  }

  ~WorkerEnds() {
    for (int* end : {socket, spawn, errors}) {
      CloseEnd(end[0]);
      CloseEnd(end[1]);
    }
  }

 private:
  static void CloseEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// The worker's hello, waited for up to `wait`; what Receive gives.
ssize_t AwaitHello(const Worker& worker, Reply& hello, Clock::duration wait) {
  const auto until = Clock::now() + wait;
  ssize_t n = 0;
  while (n == 0 && Clock::now() < until) n = Receive(worker, hello, 100);
  return n;
}

// Starts the worker with the default voice; its sample rate, or 0 and why not. A
// daemon that runs no other thread yet (the driver as it opens its engine) forks it
// without running the program anew, which would load its libraries again (some
// 7 ms); else it runs the program anew, as a child of a process with threads may
// make no call but the async-signal-safe ones.
int StartWorker(Worker& worker, const std::string& voice, std::string& why, int niceness = 0) {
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
  WorkerEnds ends;
  if (!ends.Open(true)) {
    why = std::string("cannot start the engine worker: ") + std::strerror(errno);
    return 0;
  }
  const std::string fd_text = std::to_string(kWorkerFd), spawn_text = std::to_string(kSpawnFd);
  const char* argv[] = {"sbtalker",    kWorkerFlag,        fd_text.c_str(),
                        voice.c_str(), spawn_text.c_str(), nullptr};
  sigset_t none;
  sigemptyset(&none);
  const bool fork_only = !workers_run_anew && RunsOneThread();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the daemon has threads.
    // The worker's ends are above kSpawnFd, so that none is put over another.
    dup2(ends.socket[1], kWorkerFd);
    dup2(ends.spawn[1], kSpawnFd);
    dup2(ends.errors[1], STDERR_FILENO);
    sigprocmask(SIG_SETMASK, &none, nullptr);  // the daemon blocks its signals for signalfd
    if (niceness != 0) setpriority(PRIO_PROCESS, 0, niceness);
    signal(SIGPIPE, SIG_DFL);
    if (fork_only) {
      CloseAllFrom(kSpawnFd + 1);  // the daemon's lock among them
      RunForkedWorker(kWorkerFd, kSpawnFd, voice);
    }
    execve(kSelf, const_cast<char* const*>(argv), env.data());
    _exit(127);
  }
  if (pid < 0) {
    why = std::string("cannot start the engine worker: ") + std::strerror(errno);
    return 0;
  }
  worker = ends.Handed(pid);
  Reply hello;
  const ssize_t n = AwaitHello(worker, hello, kStartTime);
  if (n > 0 && hello.kind == ReplyKind::kHello && hello.value > 0) return hello.value;
  why = n > 0 && hello.kind == ReplyKind::kHello ? ReplyText(hello)
                                                 : "the engine worker did not start";
  StopWorker(worker);
  return 0;
}

// A worker forked by the worker whose spawn socket `spawn_fd` is (worker.h), ready
// at once with its engine started; its sample rate, or 0 when that worker forks
// none (it has gone, say).
int SpawnWorker(int spawn_fd, Worker& worker) {
  WorkerEnds ends;
  if (!ends.Open(false)) return 0;
  SpawnMessage message;
  cmsghdr* passed = CMSG_FIRSTHDR(&message.header);
  passed->cmsg_level = SOL_SOCKET;
  passed->cmsg_type = SCM_RIGHTS;
  passed->cmsg_len = CMSG_LEN(2 * sizeof(int));
  const int handed[2] = {ends.socket[1], ends.errors[1]};
  std::memcpy(CMSG_DATA(passed), handed, sizeof handed);
  if (sendmsg(spawn_fd, &message.header, MSG_NOSIGNAL) != 1) return 0;
  worker = ends.Handed(0);
  Reply hello;
  if (AwaitHello(worker, hello, kSpawnTime) > 0 && hello.kind == ReplyKind::kHello &&
      hello.value > 0 && hello.pid > 0) {
    worker.pid = hello.pid;
    worker.pidFd = PidFdOf(hello.pid);
    if (worker.pidFd >= 0) return hello.value;
  }
  worker.pid = -1;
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

// How one child's run of a job ended.
enum class Ending {
  kDone,           // its result came
  kFailed,         // the child crashed, aborted or hung
  kWorkerEnded,    // the worker itself ended
  kWorkerHung,     // the worker itself hung
  kWorkerStopped,  // the worker was stopped (SIGSTOP), with its children or not
  kCancelled,      // the job was cancelled
};

bool WorkerLost(Ending ending) {
  return ending == Ending::kWorkerEnded || ending == Ending::kWorkerHung ||
         ending == Ending::kWorkerStopped;
}

// How the log tells of a worker lost: "the speech engine's worker ended".
const char* HowLost(Ending ending) {
  switch (ending) {
    case Ending::kWorkerHung:
      return "hung";
    case Ending::kWorkerStopped:
      return "was stopped";
    default:
      return "ended";
  }
}

// A text's samples on their way to the sink. A text spoken again (by a new worker,
// or in parts) does not play again what was heard of it already: that many of its
// first samples are dropped.
struct Playing {
  bool hold = false;  // held until the child has ended well (a part spoken again)
  size_t played = 0;  // samples of the text given to the sink
  size_t skip = 0;    // samples heard already, still to be dropped
  std::vector<int16_t> held;
};

// The words of a text made speakable: its stretches between blanks.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < text.size();) {
    const size_t begin = text.find_first_not_of(' ', at);
    if (begin == std::string_view::npos) break;
    const size_t end = std::min(text.find(' ', begin), text.size());
    words.push_back(text.substr(begin, end - begin));
    at = end;
  }
  return words;
}

// The text from the first of these words to the last, with the blanks between them.
std::string_view Stretch(std::span<const std::string_view> words) {
  return {words.front().data(),
          size_t(words.back().data() + words.back().size() - words.front().data())};
}

// The children a text that failed may take to be spoken in parts: enough for halving
// down to a single word that fails, and for one more failing part besides.
int ChildrenForParts(size_t words) {
  int levels = 0;
  while ((size_t{1} << levels) < words) ++levels;
  return 2 * levels + 2;
}

// The tone in place of a part left out: 100 ms of 440 Hz, faded in and out, 20 dB
// below the loudest speech of the voice's level.
std::vector<int16_t> LeftOutTone(int sample_rate, int level_db) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kHz = 440, kSeconds = 0.1, kFadeSeconds = 0.02;
  const double peak = 32767.0 * LevelGain(level_db - 20);
  const size_t count = static_cast<size_t>(sample_rate * kSeconds);
  const double fade = sample_rate * kFadeSeconds;
  std::vector<int16_t> tone(count);
  for (size_t i = 0; i < count; ++i) {
    const double edge = std::min({1.0, double(i) / fade, double(count - 1 - i) / fade});
    const double envelope = 0.5 - 0.5 * std::cos(kPi * edge);
    tone[i] = static_cast<int16_t>(
        std::lrint(peak * envelope * std::sin(2 * kPi * kHz * double(i) / sample_rate)));
  }
  return tone;
}

// A line of the log for a job that had its troubles: after those already there.
void Note(SpeechJob& job, const std::string& line) {
  job.failure += job.failure.empty() ? line : "; " + line;
}

class WorkerEngine final : public SpeechEngine {
 public:
  // A worker not yet started (fd -1) is started on the first job: forked by the
  // worker whose spawn socket `spawn_from` is (this engine's to close), when it
  // can, else started anew.
  WorkerEngine(Worker worker, int sample_rate, std::string voice, std::unique_ptr<AudioSink> sink,
               bool gather = false, int spawn_from = -1)
      : worker_(worker),
        sampleRate_(sample_rate),
        voice_(std::move(voice)),
        sink_(std::move(sink)),
        gather_(gather),
        spawnFrom_(spawn_from) {}
  ~WorkerEngine() override {
    StopWorker(worker_, true);
    if (spawnFrom_ >= 0) close(spawnFrom_);
  }

  // A copy of the worker's spawn socket, for another engine to take its workers
  // from; -1 when there is none.
  int CopySpawnSocket() const {
    return worker_.spawnFd < 0 ? -1 : fcntl(worker_.spawnFd, F_DUPFD_CLOEXEC, 0);
  }

  // A text whose child fails is spoken again in parts (SpeakInParts), so that only
  // what the engine cannot speak is missed.
  void Speak(SpeechJob& job) override {
    if (job.cancelled) return;
    sink_->WatchProgress(&job.progress);
    const WorkerJob request = JobFor(job, JobKind::kSpeak, job.voiceName, job.text);
    Playing playing;
    std::string how;
    if (Run(job, request, nullptr, playing, how) == Ending::kFailed && !job.cancelled)
      SpeakInParts(job, request, how, playing);
    sink_->Finish(job.cancelled);
    sink_->WatchProgress(nullptr);
  }

  std::optional<std::string> Transcribe(SpeechJob& job) override {
    Reply result;
    if (!RunToResult(job, JobFor(job, JobKind::kTranscribe, job.voiceName, job.text), &result))
      return std::string();
    return ReplyText(result);
  }

  std::string VoiceForLanguage(const std::string& code) const override {
    return EspeakVoiceForLanguage(code);
  }

  bool SelectVoice(SpeechJob& job) override {
    Reply result;
    if (!RunToResult(job, JobFor(job, JobKind::kSelectVoice, "", job.text), &result) ||
        result.value != 1)
      return false;
    job.chosenVoice = ReplyText(result);
    return true;
  }

 private:
  WorkerJob JobFor(const SpeechJob& job, JobKind kind, const std::string& voice_name,
                   std::string_view text) const {
    WorkerJob w;
    w.kind = kind;
    w.gather = gather_;
    w.voice = MapVoiceWords(job.voice);
    w.voiceNameLength = static_cast<uint8_t>(std::min(voice_name.size(), kMaxVoiceName));
    std::memcpy(w.voiceName, voice_name.data(), w.voiceNameLength);
    w.textLength = static_cast<uint16_t>(std::min(text.size(), kMaxJobText));
    std::memcpy(w.text, text.data(), w.textLength);
    return w;
  }

  bool SendJob(const WorkerJob& request) {
    return send(worker_.fd, &request, sizeof request, MSG_NOSIGNAL) ==
           static_cast<ssize_t>(sizeof request);
  }

  bool EnsureWorker(SpeechJob& job) {
    if (worker_.fd >= 0) return true;
    std::string why;
    if (BeginWorker(why)) return true;
    Note(job, why);
    return false;
  }

  // A worker lost is replaced at once, so that the next job finds one ready.
  void ReplaceWorker() {
    std::string why;
    if (worker_.fd < 0) BeginWorker(why);
  }

  // Forked by the worker this engine takes its workers from while that one forks
  // them, else started anew.
  bool BeginWorker(std::string& why) {
    if (spawnFrom_ >= 0 && SpawnWorker(spawnFrom_, worker_) > 0) return true;
    if (spawnFrom_ >= 0) {
      close(spawnFrom_);
      spawnFrom_ = -1;
    }
    return StartWorker(worker_, voice_, why, NicenessOf(gather_)) > 0;
  }

  // A job that is not spoken: true when its result came, else with the failure.
  bool RunToResult(SpeechJob& job, const WorkerJob& request, Reply* result) {
    Playing none;
    std::string how;
    const Ending ending = Run(job, request, result, none, how);
    if (ending == Ending::kFailed) Note(job, "the speech engine " + how + Doing(job, request));
    return ending == Ending::kDone;
  }

  // Runs one job in the worker's next child; kDone when it ended well, with its
  // result (the job's end: the child's own end is not waited for), kFailed with how
  // the child failed. Samples go their way (`playing`) unless the job is cancelled. A cancel
  // or a hang kills the child that took the job. A worker that ends, or does not
  // even hand the job to a child within 3 s, is replaced, and the new one runs the
  // job again (from where the last one left it: its samples are the same).
  Ending Run(SpeechJob& job, const WorkerJob& request, Reply* result, Playing& playing,
             std::string& how) {
    if (!EnsureWorker(job)) return Ending::kWorkerEnded;
    bool unheard = false;
    Ending ending = Attempt(job, request, result, playing, how, unheard);
    if (!WorkerLost(ending)) return ending;
    if (job.cancelled) {
      ReplaceWorker();
      return ending;
    }
    // The worker ended or hung (killed or stopped from outside; never the text's
    // doing, which only its child runs).
    if (ending == Ending::kWorkerEnded && unheard) {
      // Between jobs, most likely: nothing to say in the log.
      std::fprintf(stderr,
                   "sbtalker: the speech engine's worker ended; a new one takes the text\n");
    } else {
      Note(job, std::string("the speech engine's worker ") + HowLost(ending) + Doing(job, request) +
                    "; a new worker took it on");
    }
    if (!EnsureWorker(job)) return Ending::kWorkerEnded;
    // The new worker's samples are the same: those heard already are dropped (a
    // part held is spoken again whole).
    playing.held.clear();
    if (!playing.hold) playing.skip = playing.played;
    ending = Attempt(job, request, result, playing, how, unheard);
    if (WorkerLost(ending) && !job.cancelled) {
      Note(job, std::string("the speech engine's worker ") + HowLost(ending) + Doing(job, request));
      ReplaceWorker();
    }
    return ending;
  }

  // One run in the worker as it is; the worker lost with `unheard` set when nothing
  // of the job (no sample, no result) came back before it was. `how` tells how a
  // child failed.
  Ending Attempt(SpeechJob& job, const WorkerJob& request, Reply* result, Playing& playing,
                 std::string& how, bool& unheard) {
    unheard = true;
    if (!SendJob(request)) return Lost(Ending::kWorkerEnded);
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
      if (n < 0) return Lost(Ending::kWorkerEnded);
      if (n == 0) {
        HearEngineErrors(job);
        const auto silent = Clock::now() - last_sign;
        // A cancelled job that no child takes at once: the worker is stuck.
        if (job.cancelled && job_child <= 0 && silent >= kCancelTime)
          return Lost(Ending::kWorkerHung);
        // A worker stopped (SIGSTOP, a frozen process group with its children) says
        // nothing of it: looked at once it has been quiet a while, it is replaced at
        // once. A child stopped alone is a hang of its text's, as any other.
        if (silent >= kStoppedLook && IsStopped(worker_.pid)) return Lost(Ending::kWorkerStopped);
        // A child killed for a hang is told of by a worker at work within moments.
        if (hung && silent >= kHungChildEnds) return Lost(Ending::kWorkerHung);
        if (silent < kHangTime) continue;
        if (job_child <= 0 || killed) return Lost(Ending::kWorkerHung);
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
            Take(job, playing, std::span<const int16_t>(reply.samples, size_t(reply.value)));
          break;
        case ReplyKind::kResult:
          unheard = false;
          if (result) *result = reply;
          have_result = true;
          if (!killed && !job.cancelled && !hung) return Ending::kDone;
          break;
        case ReplyKind::kFinished:
          HearEngineErrors(job);
          if (reply.pid != job_child) break;  // a child that died before it took a job
          if (job.cancelled) return Ending::kCancelled;
          if (!hung && have_result && reply.value == 0) return Ending::kDone;
          how = hung ? "hung (no sound for 3 s)" : WaitStatusText(reply.value);
          return Ending::kFailed;
        case ReplyKind::kHello:
          break;
      }
    }
  }

  // What the engine wrote on its standard error, to the job's log lines: each kind
  // of line once in the driver's life (a text that trips the C library's checks
  // may come again and again).
  void HearEngineErrors(SpeechJob& job) {
    char bytes[4096];
    for (ssize_t n; worker_.errorsFd >= 0 && (n = read(worker_.errorsFd, bytes, sizeof bytes)) > 0;)
      errors_.append(bytes, size_t(n));
    for (size_t end; (end = errors_.find('\n')) != std::string::npos; errors_.erase(0, end + 1)) {
      const std::string line = errors_.substr(0, std::min<size_t>(end, kMostErrorLine));
      if (!line.empty() && FirstOfItsKind(line))
        Note(job, "the speech engine said \"" + line + "\"");
    }
    if (errors_.size() > kMostErrorLine) errors_.clear();  // a line without end: dropped
  }

  // The worker itself ended or hung: it goes, and the next run starts another.
  Ending Lost(Ending how) {
    StopWorker(worker_);
    return how;
  }

  void Take(SpeechJob& job, Playing& playing, std::span<const int16_t> samples) {
    if (playing.hold) {
      playing.held.insert(playing.held.end(), samples.begin(), samples.end());
    } else {
      Play(job, playing, samples);
    }
  }

  // To the sink, less what was heard already.
  void Play(SpeechJob& job, Playing& playing, std::span<const int16_t> samples) {
    const size_t heard = std::min(playing.skip, samples.size());
    playing.skip -= heard;
    playing.played += samples.size() - heard;
    if (heard < samples.size()) sink_->Write(samples.subspan(heard), job.cancelled);
  }

  // The text of a child that failed, spoken again from the untouched engine in
  // parts: its halves by words, each in a child of its own, a half that fails halved
  // again. A word that fails alone is left out, and so is a part when the children
  // for the text are used up; a short tone is heard in its place. Each part is held
  // until its child has ended well, so that nothing of a failing part is heard.
  void SpeakInParts(SpeechJob& job, const WorkerJob& whole, const std::string& how,
                    Playing& playing) {
    const std::string text = SpeakableText(job.text);
    const std::vector<std::string_view> words = Words(text);
    const int allowed = ChildrenForParts(words.size());
    int children = allowed;
    std::vector<std::string_view> left_out;
    // What was heard of the text is about as long as its parts' first samples.
    playing.hold = true;
    playing.skip = playing.played;
    SpeakHalves(job, words, children, left_out, playing);
    std::string line = "the speech engine " + how + Doing(job, whole);
    const int used = allowed - children;
    if (job.cancelled) {
      line += "; cancelled while it was spoken again in parts";
    } else {
      if (used > 0) line += "; spoken again in " + std::to_string(used) + " parts";
      if (left_out.empty()) line += ", all of it heard";
      for (size_t i = 0; i < left_out.size(); ++i)
        line += (i > 0      ? ", "
                 : used > 0 ? ", a tone in place of "
                            : "; a tone in place of ") +
                Hex(left_out[i]);
    }
    Note(job, line);
  }

  // Words that failed together: each half spoken alone.
  void SpeakHalves(SpeechJob& job, std::span<const std::string_view> words, int& children,
                   std::vector<std::string_view>& left_out, Playing& playing) {
    if (words.size() <= 1 || children <= 0) return LeaveOut(job, words, left_out);
    const size_t middle = words.size() / 2;
    for (const auto half : {words.first(middle), words.subspan(middle)}) {
      if (job.cancelled) return;
      if (children <= 0) {
        LeaveOut(job, half, left_out);
        continue;
      }
      --children;
      const WorkerJob request = JobFor(job, JobKind::kSpeak, job.voiceName, Stretch(half));
      playing.held.clear();
      std::string how;
      switch (Run(job, request, nullptr, playing, how)) {
        case Ending::kDone:
          Play(job, playing, playing.held);
          break;
        case Ending::kFailed:
          SpeakHalves(job, half, children, left_out, playing);
          break;
        case Ending::kWorkerEnded:
        case Ending::kWorkerHung:
        case Ending::kWorkerStopped:
        case Ending::kCancelled:
          return;
      }
    }
  }

  void LeaveOut(SpeechJob& job, std::span<const std::string_view> words,
                std::vector<std::string_view>& left_out) {
    if (words.empty() || job.cancelled) return;
    left_out.push_back(Stretch(words));
    const std::vector<int16_t> tone = LeftOutTone(sampleRate_, MapVoiceWords(job.voice).levelDb);
    sink_->Write(tone, job.cancelled);
    job.progress.Mark();
  }

  Worker worker_;
  const int sampleRate_;
  const std::string voice_;
  std::unique_ptr<AudioSink> sink_;
  std::string errors_;  // the engine's standard error, up to its next line end
  const bool gather_;
  int spawnFrom_;  // the spawn socket of the worker that forks this engine's, or -1
};

// The engine with its worker started, and its sink opened at the worker's rate.
std::unique_ptr<WorkerEngine> OpenStartedWorker(const std::string& voice,
                                                const SinkOpener& open_sink, std::string& error,
                                                bool gather) {
  Worker worker;
  const int sample_rate = StartWorker(worker, voice, error, NicenessOf(gather));
  if (sample_rate <= 0) return nullptr;
  std::unique_ptr<AudioSink> sink = open_sink(sample_rate, error);
  if (sink == nullptr) {
    StopWorker(worker);
    return nullptr;
  }
  return std::make_unique<WorkerEngine>(worker, sample_rate, voice, std::move(sink), gather);
}

}  // namespace

void RunWorkersAnew() { workers_run_anew = true; }

std::unique_ptr<SpeechEngine> OpenWorkerEngine(const std::string& voice,
                                               const SinkOpener& open_sink, std::string& error) {
  return OpenStartedWorker(voice, open_sink, error, false);
}

std::unique_ptr<SpeechEngine> OpenRecordingWorkers(const std::string& voice,
                                                   const SinkOpener& open_sink,
                                                   std::string& error) {
  // The first speaker's worker is started at once: it tells whether the voice is
  // there and the rate to open the output at. The answering engine's starts with the
  // first transcription or voice choice, as most recordings have none.
  RecordingParts parts;
  int sample_rate = 0;
  const auto kept_first = [&](int rate, std::string&) {
    sample_rate = rate;
    auto kept = std::make_unique<KeptSamples>();
    parts.kept.push_back(kept.get());
    return kept;
  };
  auto first = OpenStartedWorker(voice, kept_first, error, true);
  if (first == nullptr) return nullptr;
  parts.output = open_sink(sample_rate, error);
  if (parts.output == nullptr) return nullptr;
  parts.answering =
      std::make_unique<WorkerEngine>(Worker{}, sample_rate, voice, std::make_unique<KeptSamples>());
  // The other speakers' workers are forked by the first speaker's, which goes last.
  const WorkerEngine& first_speaker = *first;
  parts.speakers.push_back(std::move(first));
  while (parts.speakers.size() < UsableCores()) {
    auto kept = std::make_unique<KeptSamples>();
    parts.kept.push_back(kept.get());
    parts.speakers.push_back(std::make_unique<WorkerEngine>(
        Worker{}, sample_rate, voice, std::move(kept), true, first_speaker.CopySpawnSocket()));
  }
  return OpenRecordingEngine(std::move(parts));
}

}  // namespace driver::worker

namespace driver {

extern const EngineRow kEspeakEngine = {
    .name = "espeak",
    .description = "espeak-ng, in a process of its own",
    .open = worker::OpenWorkerEngine,
    .listVoices = [](const std::string& language,
                     std::string&) { return EspeakVoiceTable(language); },
    .openRecording = worker::OpenRecordingWorkers};

}  // namespace driver
