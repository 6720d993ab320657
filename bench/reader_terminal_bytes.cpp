// Bytes written to the terminal while a file is read: talkron /Q reads 10,000 lines
// of 80 characters on an 80x25 pseudo-terminal through a private sbtalker (silent
// output, so the screen is all that costs), and `cat` of the same file on the same
// kind of terminal, in the same run. Counters: bytes per line for each, and the
// goal for talkron, 1.5 times the text's bytes plus 20 bytes a line.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int kLines = 10000;
constexpr int kLineBytes = 82;  // 80 characters, CR and LF

struct Work {
  std::string dir, file, runtime;
  pid_t driver = -1;
};

Work& TheWork() {
  static Work work = [] {
    Work w;
    char dir_template[] = "/tmp/reader_bytes_bench.XXXXXX";
    w.dir = mkdtemp(dir_template);
    w.file = w.dir + "/lines.txt";
    std::ofstream out(w.file, std::ios::binary);
    for (int i = 0; i < kLines; ++i) {
      std::string line = "Line " + std::to_string(i) + " ";
      line.resize(80, static_cast<char>('a' + i % 26));
      out << line << "\r\n";
    }
    w.runtime = w.dir + "/run";
    mkdir(w.runtime.c_str(), 0700);
    w.driver = fork();
    if (w.driver == 0) {
      setenv("XDG_RUNTIME_DIR", w.runtime.c_str(), 1);
      execl(SBTALKER_PATH, SBTALKER_PATH, "--foreground", "--output", "null",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string socket = w.runtime + "/sbtalker/socket";
    struct stat st {};
    for (int i = 0; i < 200 && stat(socket.c_str(), &st) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::atexit([] {
      Work& w = TheWork();
      kill(w.driver, SIGTERM);
      waitpid(w.driver, nullptr, 0);
      std::system(("rm -rf '" + w.dir + "'").c_str());
    });
    return w;
  }();
  return work;
}

// Runs a program on a fresh 80x25 pseudo-terminal until it ends; every byte it
// wrote, and its exit status in status. The cursor position report is answered (row 1, column 1),
// and `answer` is typed once `cue` has been seen.
std::string RunOnPty(const char* path, const char* argument, const std::string& cue,
                     const std::string& answer, int& status) {
  const Work& work = TheWork();
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    if (chdir(work.dir.c_str()) != 0) _exit(127);
    setenv("XDG_RUNTIME_DIR", work.runtime.c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    execl(path, path, argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string output;
  bool answered = cue.empty();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program has ended
    const size_t before = output.size();
    output.append(buffer, static_cast<size_t>(got));
    if (output.find("\x1b[6n", before >= 3 ? before - 3 : 0) != std::string::npos)
      (void)!write(master, "\x1b[1;1R", 6);
    if (!answered && output.find(cue) != std::string::npos) {
      (void)!write(master, answer.data(), answer.size());
      answered = true;
    }
  }
  int wait_status = 0;
  if (waitpid(child, &wait_status, WNOHANG) == 0) {
    kill(child, SIGTERM);
    waitpid(child, &wait_status, 0);
  }
  status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  close(master);
  return output;
}

void Report(benchmark::State& state, double bytes) {
  state.counters["bytes_per_line"] = bytes / kLines;
  state.counters["text_bytes_per_line"] = kLineBytes;
  state.counters["goal_bytes_per_line"] = 1.5 * kLineBytes + 20;
}

void BM_TalkronTerminalBytes(benchmark::State& state) {
  double bytes = 0;
  for (auto _ : state) {
    int status = -1;
    std::string out =
        RunOnPty(TALKRON_PATH, "/Q", "Enter the Name of the Text file: ", "lines.txt\r", status);
    // Read to the end, which ends the run with status 0.
    if (status != 0) state.SkipWithError("talkron did not read the file to its end");
    bytes = static_cast<double>(out.size());
  }
  Report(state, bytes);
}
BENCHMARK(BM_TalkronTerminalBytes)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_CatTerminalBytes(benchmark::State& state) {
  double bytes = 0;
  for (auto _ : state) {
    int status = -1;
    std::string out = RunOnPty("/bin/cat", TheWork().file.c_str(), "", "", status);
    if (status != 0) state.SkipWithError("cat failed");
    bytes = static_cast<double>(out.size());
  }
  Report(state, bytes);
}
BENCHMARK(BM_CatTerminalBytes)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace
