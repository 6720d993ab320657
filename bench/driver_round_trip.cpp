// What a line costs the reader without audio: one far call with code 7 to sbtalker
// --output null through the reader's link (the text copied into the data area, the
// request, the driver's session and engine, the answer), beside the bare round trip
// of a message of the same size between two processes over the same kind of socket,
// in the same run. The driver's figure over the bare one is its overhead.
//
// Each is measured twice: with both processes where the scheduler puts them, and
// with both on one core. Spread over cores, most of a round trip is the time an idle
// core takes to wake (some 30 µs on a virtual machine), the same for both, which
// hides what the call itself costs; on one core the figure is the work of both ends
// and their two switches. The driver runs as a user starts it, without a call log.
// bench/round_trip_check.sh measures the same from outside, with talkron itself.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "host/rendezvous_client.h"
#include "platform/testing/fake_host.h"
#include "protocol/rendezvous.h"
#include "speech/speech_driver.h"
#include "tests/support/private_sbtalker.h"

namespace {

namespace rv = protocol::rendezvous;

// While it lives, this process (and what it starts) runs on the last core it may use,
// when the benchmark's argument asks for one core (the first takes most interrupts).
class Placement {
 public:
  explicit Placement(const benchmark::State& state) {
    if (state.range(0) == 0 || sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    int last = CPU_SETSIZE - 1;
    while (last > 0 && !CPU_ISSET(last, &saved_)) --last;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~Placement() {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

// A process that answers every message with one of the same size, as fast as it can.
void BM_BareRoundTrip(benchmark::State& state) {
  Placement placement(state);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  const pid_t echo = fork();
  if (echo == 0) {
    close(pair[0]);
    char buffer[rv::kMaxMessageSize + 1];
    for (;;) {
      const ssize_t n = recv(pair[1], buffer, sizeof buffer, 0);
      if (n <= 0 || send(pair[1], buffer, size_t(n), MSG_NOSIGNAL) != n) _exit(0);
    }
  }
  close(pair[1]);
  rv::FarCallRequest request;
  request.al = 7;
  char answer[rv::kMaxMessageSize + 1];
  for (auto _ : state) {
    rv::Send(pair[0], request);
    benchmark::DoNotOptimize(rv::ReceiveMessage(pair[0], answer, sizeof answer));
  }
  close(pair[0]);
  waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_BareRoundTrip)->ArgName("one_core")->Arg(0)->Arg(1)->UseRealTime();

void BM_NullFarCall(benchmark::State& state) {
  Placement placement(state);
  test_support::PrivateSbtalker driver(SBTALKER_PATH);
  driver.logCalls = false;
  if (!driver.Start({"--output", "null"})) {
    state.SkipWithError("sbtalker did not start");
    return;
  }
  platform::testing::FakeHost host;
  host::InstallMultiplexHandler();
  if (speech::BindSpeechDriver() != 1) {
    state.SkipWithError("the link did not bind");
    return;
  }
  for (auto _ : state) speech::SpeakText("This is line 42 of the text.");
  host::DropDriverConnection();
}
BENCHMARK(BM_NullFarCall)->ArgName("one_core")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
