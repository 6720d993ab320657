// Serving and loading, and the residence kept meanwhile. Loading forks twice so that the
// driver leaves the shell's session; the driver tells the loading process through
// a pipe whether it is serving or why it could not start, so that a failure to
// open the audio output still ends the command with a non-zero status. While it
// serves, the driver watches its socket, its directory and its lock file: what is
// removed is made anew, and a driver that finds another serving in its place ends.
#include "driver/resident.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <thread>

#include "driver/end_bound.h"
#include "driver/server.h"
#include "driver/sink/sink.h"
#include "driver/status.h"
#include "protocol/driver_client.h"
#include "protocol/rendezvous.h"

namespace driver {
namespace {

namespace rv = protocol::rendezvous;

using namespace std::chrono_literals;
using Report = std::function<void(const std::string&)>;

// The holder writes its process id into the lock file, for a status that gets no
// answer from it.
void WriteLockHolder(int lock_fd) {
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(lock_fd, 0) == 0) (void)!pwrite(lock_fd, pid.data(), pid.size(), 0);
}

// How often, 10 ms apart, a driver tries a lock file that is there and locked but
// names no live driver: a --status or --unload looks at it by locking it for an
// instant.
constexpr int kLockTries = 10;

// The lock as the driver takes it, its pid written in. A lock file that is not there
// is made under a name of its own, locked, and linked into place: nobody sees it
// there unheld (a --status would say no driver answers). One left by a driver that
// ended is taken where it is. -1 when another driver holds it, its pid in holder.
int TakeDriverLock(const std::string& dir, long* holder) {
  const std::string lock = dir + "/lock", made = lock + "." + std::to_string(getpid());
  int fd = open(made.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    bool linked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (linked) WriteLockHolder(fd);
    linked = linked && link(made.c_str(), lock.c_str()) == 0;
    unlink(made.c_str());
    if (linked) return fd;
    close(fd);
  }
  long pid = 0;
  for (int tried = 1;; ++tried) {
    fd = TakeLock(dir, &pid);
    // A driver's pid in it that is alive: that driver holds it.
    if (fd >= 0 || tried == kLockTries || (pid > 0 && kill(pid_t(pid), 0) == 0)) break;
    std::this_thread::sleep_for(10ms);
  }
  if (holder != nullptr) *holder = pid;
  if (fd >= 0) WriteLockHolder(fd);
  return fd;
}

// Every reader is a descriptor or two: serve as many as the hard limit allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The detached driver keeps no descriptor of the shell that loaded it (a pipe held
// open would keep a caller waiting for its end) but the one it reports through,
// which becomes descriptor 3.
int CloseInheritedDescriptors(int keep) {
  if (keep != 3) {
    if (dup2(keep, 3) < 0) return keep;
    close(keep);
  }
  fcntl(3, F_SETFD, FD_CLOEXEC);
  if (close_range(4, ~0u, 0) != 0) {
    rlimit limit{};
    int highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                      ? int(limit.rlim_cur)
                      : 65536;
    for (int fd = 4; fd < highest; ++fd) close(fd);
  }
  return 3;
}

// With settings given, how to have them: the driver loaded keeps its own.
std::string AlreadyLoaded(long pid, const Options& given, const Tables& tables) {
  std::string text = "already loaded";
  if (pid > 0) text.append(" (pid ").append(std::to_string(pid)).append(")");
  Options plain;
  std::string unused;
  ParseOptions({}, plain, unused, tables);
  if (given.engine.output != plain.engine.output || given.engine.voice != plain.engine.voice ||
      given.engine.engine != plain.engine.engine || !given.logPath.empty())
    text += "; it keeps its settings: to load it with these, unload it first (sbtalker --unload)";
  return text;
}

// The name the driver's socket is bound under before it is renamed into place.
std::string SocketBeingMade() { return "socket." + std::to_string(getpid()); }

// Bound under a name of its own and renamed into place once listening, so that the
// socket answers from the moment it appears (and a stale one is replaced).
int ListenAtSocket(const std::string& dir, std::string& why) {
  std::string path = rv::SocketPathIn(dir), temporary = dir + "/" + SocketBeingMade();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (temporary.size() >= sizeof address.sun_path) {
    why = path + ": name too long for a socket";
    return -1;
  }
  std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
  unlink(temporary.c_str());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    why = path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    return -1;
  }
  return fd;
}

// SIGTERM, SIGINT and SIGHUP as a descriptor for the event loop. Blocked here,
// before any thread exists, so that every thread leaves them to the loop.
int EndingSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// A descriptor closed when it goes out of scope.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) close(fd);
  }
};

// Where readers find this driver, and what it holds there.
struct Residence {
  std::string dir;
  int lockFd = -1;
  int listenFd = -1;
  dev_t socketDevice = 0;
  ino_t socketInode = 0;
  int watchFd = -1;  // inotify, or -1 when the place is looked at every half second
  int dirWatch = -1, parentWatch = -1;
};

bool IsFile(const std::string& path, dev_t device, ino_t inode) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

bool HoldsLockFile(const Residence& r) {
  struct stat held {};
  return fstat(r.lockFd, &held) == 0 && IsFile(r.dir + "/lock", held.st_dev, held.st_ino);
}

bool HoldsSocket(const Residence& r) {
  return IsFile(rv::SocketPathIn(r.dir), r.socketDevice, r.socketInode);
}

bool Listen(Residence& r, std::string& why) {
  const int fd = ListenAtSocket(r.dir, why);
  if (fd < 0) return false;
  struct stat st {};
  if (lstat(rv::SocketPathIn(r.dir).c_str(), &st) == 0) {
    r.socketDevice = st.st_dev;
    r.socketInode = st.st_ino;
  }
  if (r.listenFd >= 0) close(r.listenFd);
  r.listenFd = fd;
  return true;
}

// The watches removed. The kernel lets go of a watch removed in the background, but
// of those still there when the inotify descriptor is closed within the close, which
// then waits (some 10 to 15 ms) for them.
void Unwatch(Residence& r) {
  for (int* wd : {&r.dirWatch, &r.parentWatch}) {
    if (*wd >= 0 && r.watchFd >= 0) inotify_rm_watch(r.watchFd, *wd);
    *wd = -1;
  }
}

// The watch on the directory (what is removed or moved from it, and the directory
// itself removed or moved) and on the directory above it (removed or moved). False when it cannot
// be had (out of watches, say).
bool Watch(Residence& r) {
  if (r.watchFd < 0) return false;
  Unwatch(r);
  r.dirWatch = inotify_add_watch(
      r.watchFd, r.dir.c_str(),
      IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW);
  const std::string parent = r.dir.substr(0, r.dir.find_last_of('/'));
  if (!parent.empty())
    r.parentWatch =
        inotify_add_watch(r.watchFd, parent.c_str(), IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  return r.dirWatch >= 0;
}

// Reads the watch's events: whether any may be a change to the place. The driver's
// own socket moved into place is none (a look at the place 20 ms on could meet a
// removal half done).
bool PlaceChanged(const Residence& r) {
  alignas(inotify_event) char events[4096];
  bool changed = false;
  for (ssize_t got; (got = read(r.watchFd, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      const bool own = (event->mask & IN_MOVED_FROM) && event->len > 0 &&
                       std::string_view(event->name) == SocketBeingMade();
      changed = changed || !own;
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
  return changed;
}

void CloseResidence(Residence& r) {
  for (int* fd : {&r.listenFd, &r.watchFd, &r.lockFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Makes anew what was removed of the driver's place: the directory, its lock file
// (taken again, unless another driver has it by now) and the socket. The listening
// socket to use from now on, or -1 with `why` when the driver is to end.
int KeepResidence(Residence& r, const Report& note, std::string& why) {
  const bool lock_held = HoldsLockFile(r);
  if (lock_held && HoldsSocket(r)) return r.listenFd;  // a mode changed is left as it is
  struct stat st {};
  const bool dir_gone = lstat(r.dir.c_str(), &st) != 0;
  std::string problem;
  // Only the driver's own directory is made again: a runtime directory that is gone
  // (a login session's end) ends the driver, whoever it runs as.
  const bool made = dir_gone && (mkdir(r.dir.c_str(), 0700) == 0 || errno == EEXIST);
  if (dir_gone && !made) problem = std::strerror(errno);
  if (dir_gone ? !made || !rv::CheckSocketDirectory(r.dir, problem)
               : !rv::CheckSocketDirectory(r.dir, problem)) {
    why = (dir_gone ? "the directory " + r.dir + " was removed and cannot be made anew: "
                    : r.dir + " is changed and cannot be served in: ") +
          problem + "; the driver ends";
    return -1;
  }
  if (!lock_held) {
    long holder = 0;
    const int fd = TakeDriverLock(r.dir, &holder);
    if (fd < 0) {
      why = r.dir + "/lock was removed, and " +
            (holder > 0 ? "the driver with pid " + std::to_string(holder) + " holds it now"
                        : "it cannot be taken again") +
            "; this driver ends";
      return -1;
    }
    close(r.lockFd);
    r.lockFd = fd;
  }
  Watch(r);
  if (!Listen(r, problem)) {
    why = "the socket cannot be made anew: " + problem + "; the driver ends";
    return -1;
  }
  note((dir_gone ? "the directory " + r.dir : rv::SocketPathIn(r.dir)) +
       " was removed; it is made anew");
  return r.listenFd;
}

// The options with `auto` made concrete; its notice, if any, in `notice`. Done
// by the process that serves: libpulse refuses to work in a child of a process that
// has used it.
Options WithOutputChosen(const Options& options, const Tables& tables, std::string& notice) {
  std::string unknown;
  const EngineRow* engine = FindEngine(tables, options.engine.engine, unknown);
  if (engine != nullptr && engine->ownAudio != nullptr) {
    Options chosen = options;
    chosen.outputShown = engine->ownAudio;
    return chosen;
  }
  const OutputChoice choice = ChooseOutput(tables, options.engine.output);
  notice = choice.notice;
  Options chosen = options;
  chosen.engine.output = choice.output;
  chosen.outputShown = choice.shown;
  return chosen;
}

// Whether the engine speaks into a file, where nobody waits for the sound.
bool OutputIsRecorded(const Tables& tables, const EngineOptions& options) {
  std::string why, argument;
  const EngineRow* engine = FindEngine(tables, options.engine, why);
  if (engine == nullptr || engine->ownAudio != nullptr) return false;
  const OutputRow* output = FindOutput(tables, options.output, argument, why);
  return output != nullptr && output->recorded;
}

// Opens everything, reports readiness (with the output in use) or the reason for
// failing, and serves; notices on the way go to `tell`.
int Serve(const Options& given, const Tables& tables, const Report& fail, const Report& tell,
          const std::function<void(const std::string&)>& ready) {
  auto failed = [&](const std::string& why, int status = 1) {
    fail("sbtalker: " + why);
    return status;
  };
  OwnedFd signals{EndingSignals()};
  std::string dir = rv::SocketDirectory(), why;
  if (!rv::MakeSocketDirectory(dir, why)) return failed(why);
  long holder = 0;
  Residence residence;
  residence.dir = dir;
  // Closed last: the driver is gone once its lock is free.
  struct ResidenceEnd {
    Residence& r;
    ~ResidenceEnd() { CloseResidence(r); }
  } residence_end{residence};
  residence.lockFd = TakeDriverLock(dir, &holder);
  if (residence.lockFd < 0) return failed(AlreadyLoaded(holder, given, tables), kExitAlreadyLoaded);
  RaiseDescriptorLimit();
  std::string notice;  // told once the engine is open: a voice refused is the one line
  Options options = WithOutputChosen(given, tables, notice);
  // `auto` is the engine's default voice, which each reader's texts then steer.
  const bool follow_language = options.engine.voice.empty() || options.engine.voice == kAutoVoice;
  if (follow_language) options.engine.voice.clear();

  ServerSetup setup;
  setup.signalFd = signals.fd;
  setup.followLanguage = follow_language;
  setup.output = options.outputShown.empty() ? options.engine.output : options.outputShown;
  setup.linesJoined = options.lines != "apart";
  setup.recorded = OutputIsRecorded(tables, options.engine);
  if (!options.logPath.empty() && !OpenCallLog(setup.log, options.logPath, why)) return failed(why);
  // The sinks and the watch on the socket tell of what they see on stderr and in
  // the log.
  const Report note = [&setup](const std::string& line) {
    std::fprintf(stderr, "sbtalker: %s\n", line.c_str());
    std::string logged = "note ";
    LogNotice(setup.log, logged.append(line));
  };
  SetSinkNotices(note);
  struct NoticesEnd {
    ~NoticesEnd() { SetSinkNotices(nullptr); }
  } notices_end;  // before the engine, which goes first
  std::unique_ptr<SpeechEngine> engine = OpenSpeechEngine(tables, options.engine, why);
  if (!engine) {
    CloseCallLog(setup.log);
    return failed(why);
  }
  setup.engine = engine.get();
  if (!notice.empty()) tell(notice);
  // Watched before the socket is made, so that no removal after it goes unseen.
  residence.watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (!Watch(residence) && residence.watchFd >= 0) {  // looked at every half second instead
    close(residence.watchFd);
    residence.watchFd = -1;
  }
  if (!Listen(residence, why)) {
    CloseCallLog(setup.log);
    return failed(why);
  }
  setup.listenFd = residence.listenFd;
  setup.placeFd = residence.watchFd;
  setup.placeChanged = [&] { return PlaceChanged(residence); };
  std::string ended;
  setup.keepPlace = [&] {
    const int fd = KeepResidence(residence, note, ended);
    if (fd < 0) note(ended);
    return fd;
  };
  EndBound end_bound(note);  // disarmed once the engine is gone
  setup.ending = [&] { end_bound.Arm(EndBoundFor(engine->Unwritten())); };
  ready(setup.output);

  RunServer(setup);
  // The place is kept no longer: its watches go while the engine ends, not as the
  // lock is let go.
  Unwatch(residence);

  if (ended.empty() && HoldsSocket(residence)) unlink(rv::SocketPathIn(dir).c_str());
  engine.reset();
  end_bound.Disarm();
  CloseCallLog(setup.log);
  return ended.empty() ? 0 : 1;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, size_t(n));
  }
}

constexpr char kReady[] = "ready\n";

}  // namespace

int ServeInForeground(const Options& options, const Tables& tables) {
  const Report to_stderr = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
  };
  return Serve(options, tables, to_stderr, to_stderr, [](const std::string& output) {
    // One line for the journal (or the terminal): which driver, and where it speaks.
    std::printf("sbtalker loaded in the foreground (pid %ld, output %s)\n", long(getpid()),
                output.c_str());
    std::fflush(stdout);
  });
}

int LoadResident(const Options& options, const Tables& tables) {
  std::string dir = rv::SocketDirectory(), why;
  if (!rv::MakeSocketDirectory(dir, why)) {
    std::fprintf(stderr, "sbtalker: %s\n", why.c_str());
    return 1;
  }
  rv::StatusAnswer status;
  if (AskStatus(status)) {
    std::fprintf(stderr, "sbtalker: %s\n", AlreadyLoaded(status.pid, options, tables).c_str());
    return kExitAlreadyLoaded;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "sbtalker: pipe: %s\n", std::strerror(errno));
    return 1;
  }
  pid_t middle = fork();
  if (middle < 0) {
    std::fprintf(stderr, "sbtalker: fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (middle == 0) {
    close(report[0]);
    setsid();
    pid_t daemon = fork();
    if (daemon != 0) _exit(daemon < 0 ? 1 : 0);
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
    int reporter = CloseInheritedDescriptors(report[1]);
    // Notices and the failure go to the loading process, which prints them.
    const Report to_loader = [&](const std::string& line) { WriteAll(reporter, line + "\n"); };
    int result = Serve(options, tables, to_loader, to_loader, [&](const std::string&) {
      WriteAll(reporter, kReady);
      close(reporter);
      (void)!chdir("/");  // hold no directory of the shell's
    });
    _exit(result);
  }
  close(report[1]);
  waitpid(middle, nullptr, 0);
  std::string message = ReadAll(report[0]);
  close(report[0]);
  // Notices, then "ready" or why the driver could not start.
  const bool ready = message.ends_with(kReady);
  if (ready) message.resize(message.size() - std::strlen(kReady));
  if (!ready && message.empty()) message = "sbtalker: the driver ended while loading\n";
  std::fputs(message.c_str(), stderr);
  if (!ready) return message.rfind("sbtalker: already loaded", 0) == 0 ? kExitAlreadyLoaded : 1;
  if (!WaitFor([&] { return AskStatus(status); })) {
    std::fprintf(stderr, "sbtalker: the driver does not answer\n");
    return 1;
  }
  std::printf("sbtalker loaded (pid %u, output %s)\n", status.pid, status.output);
  return 0;
}

}  // namespace driver
