// The event loop. A session is read only while it waits for nothing; while its
// call waits for the engine thread (a text spoken, a transcription, a voice
// choice) the loop watches its connection for a hang-up alone, and a hang-up
// cancels that job at once.
#include "driver/server.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "driver/session.h"
#include "driver/speech_queue.h"
#include "protocol/driver_block.h"
#include "protocol/rendezvous.h"

namespace driver {
namespace {

namespace rv = protocol::rendezvous;

constexpr size_t kMaxSessions = 64;

struct Server {
  const ServerSetup& setup;
  SpeechQueue queue;
  std::map<uint64_t, Session> sessions;
  uint64_t nextId = 1;
  bool ending = false;
};

void CloseSession(Server& server, uint64_t id) {
  auto it = server.sessions.find(id);
  if (it == server.sessions.end()) return;
  Session& s = it->second;
  if (s.pending) s.pending->cancelled = true;
  DestroyBlock(s.block);
  close(s.fd);
  server.sessions.erase(it);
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
    s.reader = true;
    answer.es = kBlockSegment;
    answer.bx = kInfoOffset;
    answer.blockSegment = kBlockSegment;
    answer.blockSize = kBlockSize;
    return rv::Send(s.fd, answer, s.block.fd);
  }
  if (rv::IsMessage<rv::FarCallRequest>(bytes, n, K::kFarCall)) {
    CallOutcome outcome = DispatchCall(s, rv::As<rv::FarCallRequest>(bytes).al, server.setup.log);
    if (!outcome.job) return rv::Send(s.fd, WordAnswerOf(K::kFarCall, outcome.ax));
    s.pending = outcome.job;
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
    return rv::Send(s.fd, answer);
  }
  if (rv::IsMessage<rv::UnloadRequest>(bytes, n, K::kUnload)) {
    server.ending = true;
    return rv::Send(s.fd, WordAnswerOf(K::kUnload, 0));
  }
  return rv::Send(s.fd, WordAnswerOf(K::kMalformed, 0));
}

void ReadSession(Server& server, uint64_t id) {
  Session& s = server.sessions.at(id);
  char bytes[rv::kMaxMessageSize + 1];
  ssize_t n = rv::ReceiveMessage(s.fd, bytes, sizeof bytes);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0 || !HandleMessage(server, s, bytes, static_cast<size_t>(n))) CloseSession(server, id);
}

void AnswerFinished(Server& server) {
  for (QueuedJob& done : server.queue.TakeFinished()) {
    auto it = server.sessions.find(done.session);
    if (it == server.sessions.end() || it->second.pending != done.job) continue;
    it->second.pending.reset();
    const uint16_t ax = FinishCall(it->second, *done.job, server.setup.log);
    if (!rv::Send(it->second.fd, WordAnswerOf(rv::MessageKind::kFarCall, ax)))
      CloseSession(server, done.session);
  }
}

void AcceptReaders(Server& server) {
  for (;;) {
    int fd = accept4(server.setup.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Only this user's own programs are served.
    if (!rv::PeerIsOwnUser(fd) || server.sessions.size() >= kMaxSessions) {
      close(fd);
      continue;
    }
    uint64_t id = server.nextId++;
    Session& s = server.sessions[id];
    s.id = id;
    s.fd = fd;
  }
}

}  // namespace

void RunServer(const ServerSetup& setup) {
  Server server{setup, SpeechQueue(*setup.engine), {}};
  while (!server.ending) {
    std::vector<pollfd> fds = {{setup.listenFd, POLLIN, 0},
                               {setup.signalFd, POLLIN, 0},
                               {server.queue.CompletionFd(), POLLIN, 0}};
    std::vector<uint64_t> ids;
    for (const auto& [id, s] : server.sessions) {
      fds.push_back({s.fd, static_cast<short>(s.pending ? POLLRDHUP : POLLIN), 0});
      ids.push_back(id);
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      signalfd_siginfo info;
      (void)!read(setup.signalFd, &info, sizeof info);
      break;
    }
    if (fds[2].revents) AnswerFinished(server);
    for (size_t i = 0; i < ids.size(); ++i) {
      short got = fds[3 + i].revents;
      auto it = server.sessions.find(ids[i]);
      if (!got || it == server.sessions.end()) continue;
      if (it->second.pending) {
        if (got & (POLLRDHUP | POLLHUP | POLLERR)) CloseSession(server, ids[i]);
      } else {
        ReadSession(server, ids[i]);
      }
    }
    if (fds[0].revents) AcceptReaders(server);
  }
  while (!server.sessions.empty()) CloseSession(server, server.sessions.begin()->first);
}

}  // namespace driver
