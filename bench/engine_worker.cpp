// The engine worker's costs, each beside its peer in the same run: the next text
// after a text that crashed espeak-ng (its child replaced) and after a worker that
// was killed (the worker started anew), against the next text after an ordinary
// one; a text spoken again in parts against the same text less its failing word;
// and the resident memory over 10,000 voice switches, the driver's and its
// worker's, against espeak-ng switching voices in one process as the driver did
// before it had a worker. Run with --benchmark_repetitions=5 for the spread.
#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/engine/engine.h"
#include "driver/engine/espeak.h"
#include "driver/engine/worker.h"

namespace driver {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kCrashVoice = "vi";  // NBSP, blank, backtick: a SIGSEGV in 1.51
const std::string kCrashText = "\xC2\xA0 `";

std::string WavPath() {
  return (std::filesystem::temp_directory_path() /
          ("engine-bench-" + std::to_string(getpid()) + ".wav"))
      .string();
}

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

pid_t WorkerPid() {
  std::ifstream in("/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(getpid()) +
                   "/children");
  pid_t pid = -1;
  in >> pid;
  return pid;
}

std::unique_ptr<SpeechEngine> Open(benchmark::State& state) {
  std::string error;
  auto engine = OpenSpeechEngine({.output = "wav:" + WavPath(), .voice = ""}, error);
  if (!engine) state.SkipWithError(error.c_str());
  return engine;
}

void Speak(SpeechEngine& engine, const std::string& text, const std::string& voice = "") {
  SpeechJob job;
  job.text = text;
  job.voiceName = voice;
  engine.Speak(job);
}

// What comes before the timed text: an ordinary text, a crash, or a killed worker.
enum Before { kOrdinary, kCrash, kKilledWorker };

void NextText(benchmark::State& state, Before before) {
  auto engine = Open(state);
  if (!engine) return;
  for (auto _ : state) {
    if (before == kOrdinary) Speak(*engine, "a");
    if (before == kCrash) Speak(*engine, kCrashText, kCrashVoice);
    if (before == kKilledWorker) {
      const pid_t worker = WorkerPid();
      kill(worker, SIGKILL);
      while (RssKiB(worker) > 0) {  // until it is gone (a zombie has no resident set)
      }
    }
    const auto start = Clock::now();
    Speak(*engine, "a");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::filesystem::remove(WavPath());
}

// A text with a word the engine aborts on, spoken again in parts (four more
// children), against the same text without that word, spoken at once.
void TimedText(benchmark::State& state, const std::string& text) {
  auto engine = Open(state);
  if (!engine) return;
  for (auto _ : state) {
    const auto start = Clock::now();
    Speak(*engine, text, "yue");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::filesystem::remove(WavPath());
}

void BM_ATextSpokenInParts(benchmark::State& state) { TimedText(state, "Call 1234567890123 now."); }
void BM_TheTextWithoutItsFailingWord(benchmark::State& state) { TimedText(state, "Call now."); }

void BM_NextTextAfterAnOrdinaryText(benchmark::State& state) { NextText(state, kOrdinary); }
void BM_NextTextAfterACrash(benchmark::State& state) { NextText(state, kCrash); }
void BM_NextTextAfterTheWorkerWasKilled(benchmark::State& state) { NextText(state, kKilledWorker); }

// The peer of the three above without a worker: espeak-ng speaking "a" in one
// process (a child of the benchmark, so that espeak-ng stays out of the driver's
// side), as the driver did before; the mean of 200 texts per repetition.
int CountSamples(short*, int, espeak_EVENT*) { return 0; }

void BM_InProcessEspeakText(benchmark::State& state) {
  for (auto _ : state) {
    int result[2];
    if (pipe(result) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
      InitializeEspeakOnce();
      espeak_SetSynthCallback(CountSamples);
      const auto start = Clock::now();
      for (int i = 0; i < 200; ++i)
        espeak_Synth("a", 2, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakENDPAUSE, nullptr,
                     nullptr);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / 200;
      (void)!write(result[1], &seconds, sizeof seconds);
      _exit(0);
    }
    double seconds = 0;
    (void)!read(result[0], &seconds, sizeof seconds);
    waitpid(child, nullptr, 0);
    close(result[0]);
    close(result[1]);
    state.SetIterationTime(seconds);
  }
}

constexpr int kSwitches = 10000;

// Two voices in turn, each job in the other voice, as two readers would have it.
void BM_DriverOver10000VoiceSwitches(benchmark::State& state) {
  auto engine = Open(state);
  if (!engine) return;
  for (auto _ : state) {
    SpeechJob warm;
    warm.text = "acht";
    engine->Transcribe(warm);
    const long driver_before = RssKiB(getpid()), worker_before = RssKiB(WorkerPid());
    long worker_peak = worker_before;
    for (int i = 0; i < kSwitches; ++i) {
      SpeechJob job;
      job.text = "acht";
      job.voiceName = i % 2 ? "gmw/de" : "gmw/en";
      engine->Transcribe(job);
      if (i % 1000 == 0) worker_peak = std::max(worker_peak, RssKiB(WorkerPid()));
    }
    state.counters["driver_growth_kB"] = double(RssKiB(getpid()) - driver_before);
    state.counters["worker_growth_kB"] = double(RssKiB(WorkerPid()) - worker_before);
    state.counters["worker_peak_kB"] = double(worker_peak);
    state.counters["driver_rss_kB"] = double(RssKiB(getpid()));
  }
}

// The peer: espeak-ng in one process, its voice switched 10,000 times.
void BM_InProcessEspeakOver10000VoiceSwitches(benchmark::State& state) {
  for (auto _ : state) {
    int result[2];
    if (pipe(result) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
      InitializeEspeakOnce();
      espeak_SetVoiceByName("gmw/en");
      TranscribePhonemes("acht");
      const long before = RssKiB(getpid());
      for (int i = 0; i < kSwitches; ++i) {
        espeak_SetVoiceByName(i % 2 ? "gmw/de" : "gmw/en");
        TranscribePhonemes("acht");
      }
      const long growth[2] = {RssKiB(getpid()) - before, RssKiB(getpid())};
      (void)!write(result[1], growth, sizeof growth);
      _exit(0);
    }
    long growth[2] = {0, 0};
    (void)!read(result[0], growth, sizeof growth);
    waitpid(child, nullptr, 0);
    close(result[0]);
    close(result[1]);
    state.counters["process_growth_kB"] = double(growth[0]);
    state.counters["process_rss_kB"] = double(growth[1]);
  }
}

BENCHMARK(BM_NextTextAfterAnOrdinaryText)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextTextAfterACrash)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextTextAfterTheWorkerWasKilled)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ATextSpokenInParts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TheTextWithoutItsFailingWord)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InProcessEspeakText)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverOver10000VoiceSwitches)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_InProcessEspeakOver10000VoiceSwitches)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace driver

int main(int argc, char** argv) {
  // The engines opened here run this program again as their worker.
  if (const int status = driver::worker::EngineWorkerMain(argc, argv); status >= 0) return status;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
