// The event loop. A session is read only while it waits for nothing; while its
// call waits for the engine thread (a text spoken, a transcription, a voice
// choice) the loop watches its connection for a hang-up alone, and a hang-up
// cancels that job at once. Meanwhile the loop looks every half second whether the
// call's speech has moved (its engine made samples, its sink played them, or the
// job ahead of it did while it waits its turn) and sends a sign of life only then:
// a reader whose speech stands still for its limit of 5 s hears nothing more and
// counts the driver as lost for that text, however alive the loop itself is.
// The place where readers find the driver is checked soon after it changes.
// The words a session keeps of a line (prose.h) wait for its next call; on a
// real-time output they are spoken once the line's sound has played and no next
// text has come, and on a hang-up between calls they are still spoken.
#include "driver/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "driver/session.h"
#include "driver/sink/sink.h"
#include "driver/speech_queue.h"
#include "protocol/driver_block.h"
#include "protocol/rendezvous.h"

namespace driver {
namespace {

namespace rv = protocol::rendezvous;

// How often a call's speech is looked at, and a sign of life sent when it moved.
constexpr auto kSignOfLifeEvery = std::chrono::microseconds(rv::kSignOfLifeEveryUs);

// A change of place is looked at this long after it is seen, so that a directory
// being removed is gone whole by then; without a watch, the place is looked at this
// often.
constexpr auto kPlaceSettles = std::chrono::milliseconds(20);
constexpr auto kPlaceCheckEvery = std::chrono::milliseconds(500);

using Clock = std::chrono::steady_clock;

// A connection that made the presence call: its process and since when.
struct ReaderSeen {
  uint32_t pid = 0;
  int64_t since = 0;
};

struct Server {
  const ServerSetup& setup;
  SpeechQueue queue;
  std::map<uint64_t, Session> sessions;
  std::map<uint64_t, ReaderSeen> readersSeen;  // by session id
  uint64_t nextId = 1;
  bool ending = false;
  // A descriptor held in reserve: when no other is left, it is let go for as long as
  // it takes to accept a waiting connection and close it, so that the caller learns
  // at once that it is not served (and the listening socket does not stay readable).
  int spareFd = -1;
  bool acceptHeld = false;  // out of descriptors and no spare: listen again once one frees
  Clock::time_point nextSignOfLife{};
  int listenFd = -1;
  Clock::time_point placeCheckAt = Clock::time_point::max();
};

int OpenSpare() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

ReaderSeen SeeReader(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  ReaderSeen seen;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
    seen.pid = static_cast<uint32_t>(credentials.pid);
  seen.since = static_cast<int64_t>(std::time(nullptr));
  return seen;
}

rv::ReadersAnswer ListReaders(const Server& server) {
  rv::ReadersAnswer answer;
  for (const auto& [id, seen] : server.readersSeen) {  // ids grow: oldest first
    if (answer.listed < rv::kListedReaders)
      answer.readers[answer.listed++] = rv::ReaderEntry{seen.pid, 0, seen.since};
    ++answer.total;
  }
  return answer;
}

// Whether a pending call's speech has moved since the last look: its job's progress
// mark, or, while the job waits its turn, the queue's speech ahead of it.
bool SpeechMoved(Server& server, Session& s) {
  const int64_t mark = s.pending->progress.LastMarkNs();
  if (mark == 0) {
    const int64_t ahead = server.queue.LastMoveNs();
    return std::exchange(s.queueSeen, ahead) != ahead;
  }
  return std::exchange(s.progressSeen, mark) != mark;
}

// Every session whose call's speech moved gets a sign of life; a full socket buffer
// (a reader that does not read) just misses this one.
void SendSignsOfLife(Server& server) {
  for (auto& [id, s] : server.sessions)
    if (s.pending && SpeechMoved(server, s)) rv::Send(s.fd, rv::SignOfLife{});
  server.nextSignOfLife = Clock::now() + kSignOfLifeEvery;
}

// The poll's timeout: until the next sign of life while a call is at work.
int PollTimeoutMs(const Server& server) {
  bool working = false;
  for (const auto& [id, s] : server.sessions) working |= s.pending != nullptr;
  if (!working) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(server.nextSignOfLife - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The kept words when no call is at work: once what was spoken of the line has
// played, on a real-time output (its answer came with the lead still to play).
int KeptTimeoutMs(const Server& server) {
  int64_t due = 0;
  for (const auto& [id, s] : server.sessions)
    if (!s.pending && !s.kept.empty() && s.keptDueNs != 0 && (due == 0 || s.keptDueNs < due))
      due = s.keptDueNs;
  if (due == 0) return -1;
  const int64_t left = due - SpeechProgress::Now();
  return left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
}

int SoonerOf(int a_ms, int b_ms) {
  return a_ms < 0 ? b_ms : b_ms < 0 ? a_ms : std::min(a_ms, b_ms);
}

// A job that no call waits for: the kept words spoken on their own.
void SpeakAlone(Server& server, const Session& s, std::shared_ptr<SpeechJob> job) {
  if (!job || server.queue.RunAtOnce(*job)) return;
  server.queue.Submit(s.id, std::move(job));
}

// After a far call's answer: the time its kept words are spoken if no text comes.
void KeepWaiting(Server& server, Session& s) {
  s.keptDueNs = 0;
  if (server.setup.recorded || s.kept.empty()) return;
  s.keptDueNs = SpeechProgress::Now() +
                std::chrono::duration_cast<std::chrono::nanoseconds>(kAnswerLead).count();
}

void SpeakDueKeptWords(Server& server) {
  const int64_t now = SpeechProgress::Now();
  for (auto& [id, s] : server.sessions)
    if (!s.pending && !s.kept.empty() && s.keptDueNs != 0 && s.keptDueNs <= now)
      SpeakAlone(server, s, TakeKeptWords(s, server.setup.log));
}

// hungUp: the peer left between its calls, so the words it kept are still spoken;
// a session cut off (or ended with the driver) speaks nothing more.
void CloseSession(Server& server, uint64_t id, bool hungUp = false) {
  auto it = server.sessions.find(id);
  if (it == server.sessions.end()) return;
  Session& s = it->second;
  if (s.pending) s.pending->cancelled = true;
  if (hungUp && !s.pending) SpeakAlone(server, s, TakeKeptWords(s, server.setup.log));
  DestroyBlock(s.block);
  close(s.fd);
  server.sessions.erase(it);
  server.acceptHeld = false;
  server.readersSeen.erase(id);
}

rv::WordAnswer WordAnswerOf(rv::MessageKind kind, uint16_t ax) {
  rv::WordAnswer answer;
  answer.header.kind = kind;
  answer.ax = ax;
  return answer;
}

// Answers one message; false when the session is to be closed.
bool HandleMessage(Server& server, Session& s, const char* bytes, size_t n) {
  using K = rv::MessageKind;
  if (rv::IsMessage<rv::PresenceRequest>(bytes, n, K::kPresence)) {
    rv::PresenceAnswer answer;
    std::string why;
    if (!s.block.bytes && !CreateBlock(s.block, why)) {
      answer.ax = protocol::kPresenceCall;  // no block to give: as if no driver were there
      return rv::Send(s.fd, answer);
    }
    if (!s.reader) {
      server.readersSeen[s.id] = SeeReader(s.fd);
      s.joinsLines = server.setup.linesJoined;
    }
    s.reader = true;
    answer.es = kBlockSegment;
    answer.bx = kInfoOffset;
    answer.blockSegment = kBlockSegment;
    answer.blockSize = kBlockSize;
    return rv::Send(s.fd, answer, s.block.fd);
  }
  if (rv::IsMessage<rv::FarCallRequest>(bytes, n, K::kFarCall)) {
    CallOutcome outcome = DispatchCall(s, rv::As<rv::FarCallRequest>(bytes).al, server.setup.log);
    SpeakAlone(server, s, std::move(outcome.kept));
    if (!outcome.job) {
      KeepWaiting(server, s);
      return rv::Send(s.fd, WordAnswerOf(K::kFarCall, outcome.ax));
    }
    if (server.queue.RunAtOnce(*outcome.job)) {  // no thread to wake, no wake to wait for
      KeepWaiting(server, s);
      return rv::Send(s.fd,
                      WordAnswerOf(K::kFarCall, FinishCall(s, *outcome.job, server.setup.log)));
    }
    // The first sign of life comes within the half second, wherever the tick stands.
    if (PollTimeoutMs(server) < 0) server.nextSignOfLife = Clock::now() + kSignOfLifeEvery;
    s.pending = outcome.job;
    s.progressSeen = 0;
    s.queueSeen = server.queue.LastMoveNs();
    server.queue.Submit(s.id, outcome.job);
    return true;
  }
  if (rv::IsMessage<rv::MultiplexRequest>(bytes, n, K::kMultiplex)) {
    uint16_t ax = rv::As<rv::MultiplexRequest>(bytes).ax;
    return rv::Send(
        s.fd, WordAnswerOf(K::kMultiplex, ax == protocol::kVersionCall ? kDriverVersion : ax));
  }
  if (rv::IsMessage<rv::StatusRequest>(bytes, n, K::kStatus)) {
    rv::StatusAnswer answer;
    answer.pid = static_cast<uint32_t>(getpid());
    for (const auto& [id, other] : server.sessions) answer.readers += other.reader;
    std::strncpy(answer.output, server.setup.output.c_str(), sizeof answer.output - 1);
    // Into a file, the jobs still queued are not written either (kept words among them).
    answer.unwritten = static_cast<uint32_t>(
        server.setup.engine->Unwritten() + (server.setup.recorded ? server.queue.Unfinished() : 0));
    return rv::Send(s.fd, answer);
  }
  if (rv::IsMessage<rv::ReadersRequest>(bytes, n, K::kReaders))
    return rv::Send(s.fd, ListReaders(server));
  if (rv::IsMessage<rv::SayerRequest>(bytes, n, K::kSayer)) {
    s.sayer = true;
    s.joinsLines = server.setup.linesJoined && rv::As<rv::SayerRequest>(bytes).prose == 1;
    return rv::Send(s.fd, WordAnswerOf(K::kSayer, 0));
  }
  if (rv::IsMessage<rv::StopSayersRequest>(bytes, n, K::kStopSayers)) {
    // Each speaker learns why it is cut off, then its speech is cancelled with its
    // session; the readers' sessions are not touched.
    std::vector<uint64_t> sayers;
    for (const auto& [id, other] : server.sessions)
      if (other.sayer && id != s.id) sayers.push_back(id);
    for (uint64_t id : sayers) {
      rv::Send(server.sessions.at(id).fd, WordAnswerOf(K::kStopSayers, 0));
      CloseSession(server, id);
    }
    return rv::Send(s.fd, WordAnswerOf(K::kStopSayers, static_cast<uint16_t>(std::min<size_t>(
                                                           sayers.size(), UINT16_MAX))));
  }
  if (rv::IsMessage<rv::UnloadRequest>(bytes, n, K::kUnload)) {
    server.ending = true;
    // AX: the readers this cuts off (they look for a new driver).
    size_t readers = server.readersSeen.size();
    return rv::Send(
        s.fd,
        WordAnswerOf(K::kUnload, static_cast<uint16_t>(std::min<size_t>(readers, UINT16_MAX))));
  }
  return rv::Send(s.fd, WordAnswerOf(K::kMalformed, 0));
}

// A receive of no bytes is either the peer's hang-up or a message of length zero;
// only the hang-up leaves the socket shut for reading.
bool PeerHasHungUp(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) != 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void ReadSession(Server& server, uint64_t id) {
  Session& s = server.sessions.at(id);
  char bytes[rv::kMaxMessageSize + 1];
  ssize_t n = rv::ReceiveMessage(s.fd, bytes, sizeof bytes);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n < 0 || (n == 0 && PeerHasHungUp(s.fd)))
    CloseSession(server, id, true);
  else if (!HandleMessage(server, s, bytes, static_cast<size_t>(n)))
    CloseSession(server, id);
}

void AnswerFinished(Server& server) {
  for (QueuedJob& done : server.queue.TakeFinished()) {
    auto it = server.sessions.find(done.session);
    if (it == server.sessions.end() || it->second.pending != done.job) continue;
    it->second.pending.reset();
    KeepWaiting(server, it->second);
    const uint16_t ax = FinishCall(it->second, *done.job, server.setup.log);
    if (!rv::Send(it->second.fd, WordAnswerOf(rv::MessageKind::kFarCall, ax)))
      CloseSession(server, done.session);
  }
}

void AcceptReaders(Server& server) {
  for (;;) {
    int fd = accept4(server.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EMFILE && errno != ENFILE) return;
      if (server.spareFd < 0) server.spareFd = OpenSpare();
      if (server.spareFd < 0) {
        server.acceptHeld = true;
        return;
      }
      close(server.spareFd);
      fd = accept4(server.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      const int error = errno;
      if (fd >= 0) close(fd);
      server.spareFd = OpenSpare();
      // One refused a round: readers that left meanwhile give their descriptors back
      // in the next round's hang-ups, before the next waiting connection is judged.
      if (fd < 0) server.acceptHeld = error == EMFILE || error == ENFILE;
      return;
    }
    // Only this user's own programs are served.
    if (!rv::PeerIsOwnUser(fd)) {
      close(fd);
      continue;
    }
    uint64_t id = server.nextId++;
    Session& s = server.sessions[id];
    s.id = id;
    s.fd = fd;
    s.languageVoice.engine = server.setup.engine;
    s.languageVoice.following = s.languageVoice.driverVoiceIsAuto = server.setup.followLanguage;
  }
}

// The poll's timeout, no later than the next look at the place.
int WithPlaceCheck(const Server& server, int timeout_ms) {
  if (server.placeCheckAt == Clock::time_point::max()) return timeout_ms;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(server.placeCheckAt - Clock::now());
  const int place_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
  return timeout_ms < 0 ? place_ms : std::min(timeout_ms, place_ms);
}

// After the poll: a change seen is looked at once it has settled; false when the
// driver is to end.
bool KeepPlace(Server& server, short place_events) {
  if (!server.setup.keepPlace) return true;
  if (place_events && server.setup.placeChanged())
    server.placeCheckAt = std::min(server.placeCheckAt, Clock::now() + kPlaceSettles);
  if (Clock::now() < server.placeCheckAt) return true;
  server.placeCheckAt =
      server.setup.placeFd < 0 ? Clock::now() + kPlaceCheckEvery : Clock::time_point::max();
  server.listenFd = server.setup.keepPlace();
  return server.listenFd >= 0;
}

}  // namespace

void RunServer(const ServerSetup& setup) {
  Server server{setup, SpeechQueue(*setup.engine), {}, {}};
  server.spareFd = OpenSpare();
  server.listenFd = setup.listenFd;
  if (setup.keepPlace && setup.placeFd < 0) server.placeCheckAt = Clock::now() + kPlaceCheckEvery;
  std::vector<pollfd> fds;  // kept from loop to loop, so that a loop allocates nothing
  std::vector<uint64_t> ids;
  while (!server.ending) {
    fds = {{server.listenFd, static_cast<short>(server.acceptHeld ? 0 : POLLIN), 0},
           {setup.signalFd, POLLIN, 0},
           {server.queue.CompletionFd(), POLLIN, 0},
           {setup.placeFd, POLLIN, 0}};
    constexpr size_t kFirstSession = 4;
    ids.clear();
    for (const auto& [id, s] : server.sessions) {
      fds.push_back({s.fd, static_cast<short>(s.pending ? POLLRDHUP : POLLIN), 0});
      ids.push_back(id);
    }
    const int timeout_ms = SoonerOf(PollTimeoutMs(server), KeptTimeoutMs(server));
    if (poll(fds.data(), fds.size(), WithPlaceCheck(server, timeout_ms)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (PollTimeoutMs(server) == 0) SendSignsOfLife(server);
    if (fds[1].revents) {
      signalfd_siginfo info;
      (void)!read(setup.signalFd, &info, sizeof info);
      break;
    }
    if (fds[2].revents) AnswerFinished(server);
    for (size_t i = 0; i < ids.size(); ++i) {
      short got = fds[kFirstSession + i].revents;
      auto it = server.sessions.find(ids[i]);
      if (!got || it == server.sessions.end()) continue;
      if (it->second.pending) {
        if (got & (POLLRDHUP | POLLHUP | POLLERR)) CloseSession(server, ids[i]);
      } else {
        ReadSession(server, ids[i]);
      }
    }
    SpeakDueKeptWords(server);
    if (fds[0].revents) AcceptReaders(server);
    if (!KeepPlace(server, fds[3].revents)) break;
  }
  if (setup.ending) setup.ending();
  while (!server.sessions.empty()) CloseSession(server, server.sessions.begin()->first);
  // Into a file, the kept words of the readers that left are still recorded.
  if (setup.recorded) server.queue.WaitUntilDone();
  if (server.spareFd >= 0) close(server.spareFd);
}

}  // namespace driver
