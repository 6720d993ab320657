// The worker process (see worker.h): espeak-ng started once, then children forked
// from that state, each speaking text after text from it, whose samples and result
// go straight to the driver; and, asked on its spawn socket, workers of its own
// forked from the same state.
#include "driver/engine/worker.h"

#include <espeak-ng/speak_lib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/engine/espeak.h"
#include "driver/engine/espeak_state.h"
#include "driver/engine/limiter.h"
#include "driver/engine/text.h"

namespace driver::worker {
namespace {

constexpr int kNoMoreJobs = 3;  // a child's exit status when the driver has gone

int g_fd = -1;     // the driver's end of the socket pair
int g_spawn = -1;  // the driver's asks for workers forked from this one (-1: none)
int g_ends = -1;   // the worker's children's ends (a signalfd of SIGCHLD)
int g_rate = 0;    // espeak-ng's sample rate, as the hello tells it

// One message: a reply's head (its fields before the text or samples), then its
// payload, taken from where it lies.
bool SendReply(const Reply& head, const void* payload, size_t payload_bytes) {
  iovec parts[2] = {{const_cast<Reply*>(&head), offsetof(Reply, text)},
                    {const_cast<void*>(payload), payload_bytes}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  const auto size = static_cast<ssize_t>(parts[0].iov_len + parts[1].iov_len);
  return sendmsg(g_fd, &message, MSG_NOSIGNAL) == size;
}

bool SendText(ReplyKind kind, int32_t value, std::string_view text, pid_t pid = 0) {
  Reply head;
  head.kind = kind;
  head.pid = pid;
  head.value = value;
  head.textLength = static_cast<uint16_t>(std::min(text.size(), kMaxResultText));
  return SendReply(head, text.data(), head.textLength);
}

// The samples of the text being spoken at its voice's level, limited below full
// scale where that level is above espeak-ng's own.
std::optional<PeakLimiter> g_level;

// Sends samples to the driver, at most kMaxSamples a message; a driver that has
// gone ends the child.
void SendSamples(std::span<const int16_t> samples) {
  Reply head;
  head.kind = ReplyKind::kSamples;
  for (size_t at = 0; at < samples.size();) {
    const size_t n = std::min(samples.size() - at, kMaxSamples);
    head.value = static_cast<int32_t>(n);
    if (!SendReply(head, samples.data() + at, n * sizeof(int16_t))) _exit(kNoMoreJobs);
    at += n;
  }
}

// A gathering job's samples not yet sent: less than a message's worth.
bool g_gather = false;
std::vector<int16_t> g_gathered;
// The samples of one call of OnSamples, at the text's level.
std::vector<int16_t> g_leveled;
// Room enough that the samples' buffers never grow while espeak-ng speaks (it hands
// over 10 ms at a time), so that the heap it finds after a text is its own doing.
constexpr size_t kSampleRoom = kMaxSamples;

// Whether espeak-ng's state was saved (espeak_state.h): a child then takes job
// after job, putting the state back after each; else one job and it ends.
bool g_state_saved = false;

// espeak-ng's sample callback in a child: the samples go to the driver as they
// come (or a message's worth at a time, when gathered), at the text's level.
int OnSamples(short* samples, int count, espeak_EVENT*) {
  if (samples == nullptr || count <= 0 || !g_level) return 0;
  if (!g_gather) {
    g_leveled.clear();
    g_level->Push(samples, count, g_leveled);
    SendSamples(g_leveled);
    return 0;
  }
  g_level->Push(samples, count, g_gathered);
  if (g_gathered.size() < kMaxSamples) return 0;
  const size_t whole = g_gathered.size() / kMaxSamples * kMaxSamples;
  SendSamples(std::span<const int16_t>(g_gathered).first(whole));
  g_gathered.erase(g_gathered.begin(), g_gathered.begin() + static_cast<std::ptrdiff_t>(whole));
  return 0;
}

// Speaks the text; true when espeak-ng left its heap holding what it held before.
bool Speak(const WorkerJob& job, std::string_view text) {
  g_level.emplace(LevelGain(job.voice.levelDb));
  g_gather = job.gather;
  espeak_SetParameter(espeakVOLUME, kEngineAmplitude, 0);
  espeak_SetParameter(espeakPITCH, job.voice.pitch, 0);
  espeak_SetParameter(espeakRATE, job.voice.rate, 0);
  const std::string spoken = SpeakableText(text);
  const size_t heap_before = HeapInUse();
  espeak_Synth(spoken.c_str(), spoken.size() + 1, 0, POS_CHARACTER, 0,
               espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
  const bool heap_kept = HeapInUse() == heap_before;
  g_level->Flush(g_gathered);  // what the limiter still holds of the text's end
  SendSamples(g_gathered);
  g_gathered.clear();
  return heap_kept;
}

// One child: takes a job, does it in the state the worker left, reports; takes the
// next once the state is put back, and ends after a job that may have changed
// what putting it back cannot (a voice chosen, a transcription, espeak-ng's heap).
[[noreturn]] void RunChild(pid_t worker) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);             // a worker that dies takes its child along
  if (getppid() != worker) _exit(kNoMoreJobs);  // it died before the line above
  for (;;) {
    WorkerJob job;
    const ssize_t n = recv(g_fd, &job, sizeof job, 0);
    if (n != static_cast<ssize_t>(sizeof job) || job.voiceNameLength > kMaxVoiceName ||
        job.textLength > kMaxJobText)
      _exit(kNoMoreJobs);
    if (!SendText(ReplyKind::kStarted, 0, {}, getpid())) _exit(kNoMoreJobs);
    const std::string_view voice_name(job.voiceName, job.voiceNameLength);
    const std::string_view text(job.text, job.textLength);
    // An empty voice name is the worker's default voice, chosen already.
    const bool own_voice = !voice_name.empty() && job.kind != JobKind::kSelectVoice;
    if (own_voice) espeak_SetVoiceByName(std::string(voice_name).c_str());
    bool ok = true, another = false;
    switch (job.kind) {
      case JobKind::kSpeak:
        another = Speak(job, text) && g_state_saved && !own_voice;
        ok = SendText(ReplyKind::kResult, 1, {});
        break;
      case JobKind::kTranscribe:
        ok = SendText(ReplyKind::kResult, 1, TranscribePhonemes(text));
        break;
      case JobKind::kSelectVoice:
        if (const auto name = ResolveVoiceName(text);
            name && espeak_SetVoiceByName(name->c_str()) == EE_OK) {
          ok = SendText(ReplyKind::kResult, 1, *name);
        } else {
          ok = SendText(ReplyKind::kResult, 0, {});
        }
        break;
    }
    if (!ok || !another) _exit(ok ? 0 : kNoMoreJobs);
    RestoreEspeakState();
  }
}

// In the worker: its children not yet reaped, and the workers forked from it.
std::vector<pid_t> g_children;
std::vector<pid_t> g_workers;

// In a child or a worker forked from this one: the descriptors that are this
// worker's alone.
void CloseWorkersOwn() {
  if (g_spawn >= 0) close(g_spawn);
  if (g_ends >= 0) close(g_ends);
  g_spawn = g_ends = -1;
}

// In the worker: a new child, which waits for its job; false when none can be had.
bool ForkChild() {
  const pid_t worker = getpid();
  const pid_t child = fork();
  if (child == 0) {
    CloseWorkersOwn();
    RunChild(worker);
  }
  if (child > 0) g_children.push_back(child);
  return child > 0;
}

int ServeWorker();

// A worker forked from this one on the socket and standard error the driver passed
// along: espeak-ng started, its state saved, so it says hello at once.
void ForkWorker(int fd, int errors) {
  const pid_t parent = getpid();
  const pid_t worker = fork();
  if (worker == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    CloseWorkersOwn();
    dup2(fd, g_fd);  // in place of this worker's socket
    close(fd);
    dup2(errors, STDERR_FILENO);
    close(errors);
    g_children.clear();
    g_workers.clear();
    if (!SendText(ReplyKind::kHello, g_rate, {}, getpid())) _exit(1);
    _exit(ServeWorker());
  }
  close(fd);
  close(errors);
  if (worker > 0) g_workers.push_back(worker);
}

// An ask on the spawn socket: one byte, with the new worker's socket and standard
// error. False once the driver's end has gone.
bool TakeSpawnAsk() {
  SpawnMessage message;
  const ssize_t n = recvmsg(g_spawn, &message.header, MSG_CMSG_CLOEXEC);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const cmsghdr* passed = CMSG_FIRSTHDR(&message.header);
  if (passed == nullptr || passed->cmsg_level != SOL_SOCKET || passed->cmsg_type != SCM_RIGHTS)
    return true;
  const size_t count = (passed->cmsg_len - CMSG_LEN(0)) / sizeof(int);
  int fds[2] = {-1, -1};
  std::memcpy(fds, CMSG_DATA(passed), std::min<size_t>(count, 2) * sizeof(int));
  if (count == 2 && fds[0] >= 0 && fds[1] >= 0) {
    ForkWorker(fds[0], fds[1]);
  } else {
    for (int i = 0; i < int(std::min<size_t>(count, 2)); ++i) close(fds[i]);
  }
  return true;
}

// A child or a worker forked from this one has ended: -1 to go on, else the
// worker's exit status (0 once the driver has gone, 1 when no child can be had).
int Reap(pid_t ended, int status) {
  if (std::erase(g_workers, ended) > 0) return -1;
  std::erase(g_children, ended);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMoreJobs) return 0;
  return SendText(ReplyKind::kFinished, status, {}, ended) && ForkChild() ? -1 : 1;
}

// The signal of a child's end, blocked in the worker and read from a signalfd.
sigset_t ChildEnds() {
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGCHLD);
  return ends;
}

// Two children wait at all times, so that the next job finds one ready while the
// last job's child is still ending and its replacement is being forked; asks for
// workers are served meanwhile. Returns the worker's exit status once the driver
// has gone (0) or no child can be had.
int KeepChildren() {
  const sigset_t ends = ChildEnds();
  g_ends = signalfd(-1, &ends, SFD_CLOEXEC | SFD_NONBLOCK);
  if (g_ends < 0) return 1;
  for (int ready = 0; ready < kChildrenReady; ++ready)
    if (!ForkChild()) return 1;
  for (;;) {
    pollfd waits[2] = {{g_ends, POLLIN, 0}, {g_spawn, POLLIN, 0}};
    if (poll(waits, g_spawn >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (waits[1].revents != 0 && !TakeSpawnAsk()) {
      close(g_spawn);
      g_spawn = -1;
    }
    if (waits[0].revents == 0) continue;
    signalfd_siginfo drained;
    while (read(g_ends, &drained, sizeof drained) > 0) {
    }
    int status = 0;
    for (pid_t ended; (ended = waitpid(-1, &status, WNOHANG)) > 0;)
      if (const int exit_status = Reap(ended, status); exit_status >= 0) return exit_status;
  }
}

// In the worker, at its end: its children go too, reaped here, so that the
// CPU time they spent (a child may have spoken many texts) is counted with the
// worker's, and so with the driver's; the workers forked from it, which the driver
// lets end first, are waited for.
void EndChildren() {
  for (const pid_t child : g_children) kill(child, SIGKILL);
  for (const std::vector<pid_t>* ones : {&g_children, &g_workers})
    for (const pid_t child : *ones)
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
  g_children.clear();
  g_workers.clear();
}

int ServeWorker() {
  const int status = KeepChildren();
  EndChildren();
  return status;
}

int RunWorker(const std::string& voice) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the driver
  prctl(PR_SET_NAME, kWorkerName);
  if (getppid() == 1) return 1;
  // A child's end is read from a signalfd (KeepChildren): SIGCHLD is blocked
  // before espeak-ng starts its thread, which would otherwise take the signal
  // and drop it.
  const sigset_t ends = ChildEnds();
  sigprocmask(SIG_BLOCK, &ends, nullptr);
  // espeak-ng 1.51 probes for an audio device when it starts, even in synchronous
  // mode: after the sound server (which InitializeEspeakOnce hides from it), an
  // ALSA device. The worker never plays (the driver does), so ALSA is pointed at
  // nothing and the probe fails at once.
  setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
  const int rate = InitializeEspeakOnce();
  const std::string name = EspeakVoiceName(voice);
  // espeak-ng reads its voices' folder anew for every lookup (some 3 ms): one is
  // enough, and none for the default voice, which starting espeak-ng has chosen.
  const bool chosen = voice.empty();
  const auto resolved = rate > 0 && !chosen ? ResolveVoiceName(name) : std::nullopt;
  std::string problem = rate <= 0 ? "cannot start espeak-ng (is espeak-ng-data installed?)"
                        : chosen || resolved ? ""
                                             : VoiceNameProblem(name);
  if (problem.empty() && !chosen &&
      (!resolved || espeak_SetVoiceByName(resolved->c_str()) != EE_OK))
    problem = "espeak-ng cannot take the voice \"" + name + "\"";
  if (!problem.empty()) {
    SendText(ReplyKind::kHello, 0, problem);
    return 1;
  }
  espeak_SetSynthCallback(OnSamples);
  g_state_saved = SaveEspeakState() > 0;  // its empty text's samples go nowhere: no level set
  g_leveled.reserve(kSampleRoom);
  g_gathered.reserve(2 * kSampleRoom);
  g_rate = rate;
  if (!SendText(ReplyKind::kHello, rate, {}, getpid())) return 1;
  return ServeWorker();
}

}  // namespace

int EngineWorkerMain(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], kWorkerFlag) != 0) return -1;
  g_fd = std::atoi(argv[2]);
  g_spawn = argc > 4 ? std::atoi(argv[4]) : -1;
  // Nothing to flush or tear down: espeak-ng's state goes with the process.
  _exit(RunWorker(argc > 3 ? argv[3] : ""));
}

void RunForkedWorker(int fd, int spawn_fd, const std::string& voice) {
  g_fd = fd;
  g_spawn = spawn_fd;
  _exit(RunWorker(voice));
}

}  // namespace driver::worker
