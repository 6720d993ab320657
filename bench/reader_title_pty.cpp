// The title's flight as a terminal sees it: talkron runs on a pseudo-terminal of
// 80x25 (with no driver, so it ends after the title with the refusal), and every
// chunk of bytes it writes is timed. The flight's wall time is the span from the
// first frame to the first output after the twentieth pause; the 20 pauses hold
// 20 x 6191 timer periods = 103.773 ms. Also: bytes written per frame.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPausesMs = 20 * 6191 * 1000.0 / 1193182.0;  // 103.773 ms

struct Chunk {
  Clock::time_point at;
  std::string bytes;
};

// Runs talkron on a fresh 80x25 pseudo-terminal until it ends; the output in
// chunks, a chunk being bytes that arrive less than 1 ms apart.
std::vector<Chunk> RunOnPty(const std::string& runtime_dir) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    execl(TALKRON_PATH, TALKRON_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<Chunk> chunks;
  Clock::time_point last{};
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  char buffer[65536];
  while (Clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program has ended
    const auto now = Clock::now();
    std::string bytes(buffer, static_cast<size_t>(got));
    // Answer the cursor position report: the cursor stands at row 1, column 1.
    if (bytes.find("\x1b[6n") != std::string::npos) (void)!write(master, "\x1b[1;1R", 6);
    if (chunks.empty() || now - last >= std::chrono::milliseconds(1))
      chunks.push_back(Chunk{now, bytes});
    else
      chunks.back().bytes += bytes;
    last = now;
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  close(master);
  return chunks;
}

void BM_TitleFlightOnPty(benchmark::State& state) {
  const test_support::TempDir runtime_dir("reader_title_bench");  // no driver is found here
  double frame_bytes = 0, first_frame_bytes = 0, flight_ms = 0;
  int runs = 0;
  for (auto _ : state) {
    std::vector<Chunk> chunks = RunOnPty(runtime_dir.str());
    size_t first = 0;
    while (first < chunks.size() && chunks[first].bytes.find("T A L K R O N") == std::string::npos)
      ++first;
    if (first + 20 >= chunks.size()) {
      state.SkipWithError("fewer than 20 frames seen");
      break;
    }
    const std::chrono::duration<double> flight = chunks[first + 20].at - chunks[first].at;
    state.SetIterationTime(flight.count());
    flight_ms += flight.count() * 1000;
    first_frame_bytes += static_cast<double>(chunks[first].bytes.size());
    for (size_t i = first + 1; i < first + 20; ++i)
      frame_bytes += static_cast<double>(chunks[i].bytes.size()) / 19;
    ++runs;
  }
  if (runs > 0) {
    state.counters["flight_ms"] = flight_ms / runs;
    state.counters["vs_pauses"] = flight_ms / runs / kPausesMs;
    state.counters["bytes_per_frame"] = frame_bytes / runs;
    state.counters["first_frame_bytes"] = first_frame_bytes / runs;
  }
}
BENCHMARK(BM_TitleFlightOnPty)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
