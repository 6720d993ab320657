// In-process costs of reading a file aloud: ReadTextLine's throughput over a file of
// many lines, and the whole loop per line (read, print to redirected standard output,
// speak to an in-process driver that answers at once, poll the keyboard).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/reader_state.h"
#include "app/reading_loop.h"
#include "platform/dos_file.h"
#include "platform/testing/fake_host.h"
#include "screen/text_screen.h"
#include "speech/speech_driver.h"
#include "speech/testing/recording_driver.h"

namespace {

// A text file of `lines` lines of about 60 characters with CR LF ends.
std::string MakeTextFile(int64_t lines) {
  std::string path = "/tmp/reader_bench_" + std::to_string(getpid()) + "_" + std::to_string(lines);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int64_t i = 0; i < lines; ++i)
    out << "Line " << i << " of the text, read aloud by the reader's loop.\r\n";
  return path;
}

void BM_ReadTextLine(benchmark::State& state) {
  const std::string path = MakeTextFile(state.range(0));
  int64_t bytes = 0, lines = 0;
  for (auto _ : state) {
    if (platform::OpenInputFile(1, path) != 0) state.SkipWithError("cannot open");
    while (!app::AtEndOfFile()) {
      std::string line = app::ReadTextLine();
      bytes += static_cast<int64_t>(line.size()) + 2;
      ++lines;
      benchmark::DoNotOptimize(line);
    }
    platform::CloseFile(1);
  }
  state.SetBytesProcessed(bytes);
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(lines), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadTextLine)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadFileAloudPerLine(benchmark::State& state) {
  const std::string path = MakeTextFile(state.range(0));
  platform::testing::FakeHost host;
  host.stdoutIsConsole = false;
  speech::testing::RecordingDriver driver;
  driver.InstallAndBind();
  driver.keep = false;  // a run of many lines keeps nothing
  int64_t lines = 0;
  for (auto _ : state) {
    app::readerState = app::ReaderState{};
    host.stdoutBytes.clear();
    screen::StartTextScreen();
    try {
      app::ReadFileAloud(path);
    } catch (const platform::testing::ProgramExit&) {
    }
    lines += state.range(0);
  }
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(lines), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadFileAloudPerLine)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
