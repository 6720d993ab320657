// What a line costs the reader without audio: one far call with code 7 to sbtalker
// --output null through the reader's link (the text copied into the data area, the
// request, the driver's session and engine, the answer), beside the bare round trip
// of a message of the same size between two processes over the same kind of socket,
// in the same run. The driver's figure over the bare one is its overhead.
#include <benchmark/benchmark.h>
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

// A process that answers every message with one of the same size, as fast as it can.
void BM_BareRoundTrip(benchmark::State& state) {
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
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

void BM_NullFarCall(benchmark::State& state) {
  test_support::PrivateSbtalker driver(SBTALKER_PATH);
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
BENCHMARK(BM_NullFarCall)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
