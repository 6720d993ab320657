// sbtalker against espeak-ng on the private PulseAudio null sink, one text at a time,
// the same text at the same rate (the default voice, 175 words a minute):
// - Overhead: the wall time of a text minus the length of its audio on the sink (its
//   samples at the sink's true rate, fitted from the monitor: the null sink's clock
//   runs fast); sbtalker through the reader's link (speech::SpeakText), espeak-ng as a
//   process per text. Its physical limit is 0 ms.
// - FirstSample: from the far call (or the start of espeak-ng) to the arrival of the
//   monitor's piece that holds the text's first audible sample: an upper bound of
//   when the sink took that sample (the null sink takes samples up to a render block
//   ahead of its clock, so a time read off the fitted clock could come out too
//   early; an arrival cannot). Each call is made with nothing left to play, so the
//   first sound after it is the text's own (a text following another is appended to
//   its audio without a gap, which is no latency). Its physical limit is the
//   silence that leads the text's audio (printed; the same for both programs), and
//   the figure carries up to one 5 ms piece on top.
// Each runs five repetitions of 20 texts: median, and spread as min and max.
// Afterwards sbtalker's peak resident set is printed. PULSE_SERVER must name the
// private server (bench/driver_bench.sh starts one). SBTALKER_BENCH_VOICE, when
// set, is the driver's --voice (unset: auto, whose guess of each text's language
// bench/language_bench.sh weighs against a chosen voice).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "driver/testing/monitor_recorder.h"
#include "driver/testing/sound_measures.h"
#include "driver/testing/wav_files.h"
#include "host/rendezvous_client.h"
#include "platform/testing/fake_host.h"
#include "speech/speech_driver.h"
#include "tests/support/private_sbtalker.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using driver::testing::Clock;
using driver::testing::kRate;

constexpr const char* kText = "The quick brown fox jumps over the lazy dog.";
constexpr int kWavTexts = 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A process run to its end, its output thrown away.
void RunToEnd(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    waitpid(pid, nullptr, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

// sbtalker --foreground in a runtime directory of its own, and the reader's link
// bound to it in this process.
struct Setup {
  test_support::TempDir dir;
  std::unique_ptr<test_support::PrivateSbtalker> driver;
  platform::testing::FakeHost* host = nullptr;
  std::unique_ptr<driver::testing::MonitorRecorder> recorder;
  double sbtalkerAudioSamples = 0, espeakAudioSamples = 0;  // the text's audio, whole
  double sbtalkerLeadSeconds = 0, espeakLeadSeconds = 0;    // silence before its first sound

  bool Start() {
    // The lengths of the audio, from each one's WAV output. espeak-ng in the driver
    // carries some state from text to text, which varies the length of one text by
    // some 10 ms: the mean of many is taken.
    {
      if (!TimeWav(dir / "sbtalker.wav")) return false;
      const auto samples = driver::testing::ReadWav(dir / "sbtalker.wav");
      sbtalkerAudioSamples = double(samples.size()) / kWavTexts;
      sbtalkerLeadSeconds = double(driver::testing::FirstAudibleSample(samples)) / kRate;
    }
    RunToEnd({"espeak-ng", "-w", dir / "espeak.wav", kText});
    const auto espeak = driver::testing::ReadWav(dir / "espeak.wav");
    espeakAudioSamples = double(espeak.size());
    espeakLeadSeconds = double(driver::testing::FirstAudibleSample(espeak)) / kRate;
    if (sbtalkerAudioSamples <= 0 || espeakAudioSamples <= 0) return false;

    driver = std::make_unique<test_support::PrivateSbtalker>(SBTALKER_PATH);
    std::vector<std::string> args = {"--output", "pulse"};
    if (const char* voice = getenv("SBTALKER_BENCH_VOICE"))
      args.insert(args.end(), {"--voice", voice});
    if (!driver->Start(args)) return false;
    host = new platform::testing::FakeHost;
    host::InstallMultiplexHandler();
    if (speech::BindSpeechDriver() != 1) return false;
    recorder = std::make_unique<driver::testing::MonitorRecorder>();
    return recorder->ok();
  }

  bool TimeWav(const std::string& path) {
    test_support::PrivateSbtalker wav_driver(SBTALKER_PATH);
    if (!wav_driver.Start({"--output", "wav:" + path})) return false;
    {
      platform::testing::FakeHost wav_host;
      host::InstallMultiplexHandler();
      speech::BindSpeechDriver();
      for (int i = 0; i < kWavTexts; ++i) speech::SpeakText(kText);
    }
    return true;
  }

  // The driver's peak resident set in KiB, from /proc.
  long PeakRssKiB() const {
    std::ifstream status("/proc/" + std::to_string(driver->pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
  }
};

Setup* g_setup = nullptr;

// How long samples last on the sink, at its fitted rate.
double SinkSeconds(double samples) {
  const double rate = g_setup->recorder->SinkRate();
  return samples / (rate > 0 ? rate : kRate);
}

// Waits until whatever was queued before has been played, so that the next call
// starts from a sink with nothing left to play.
void LetThePreviousTextEnd() { std::this_thread::sleep_for(300ms); }

// From `since` to the arrival of the first sound played after it.
Clock::duration FirstSoundAfter(Clock::time_point since) {
  auto& recorder = *g_setup->recorder;
  std::this_thread::sleep_for(50ms);  // the last pieces on their way
  const long from = std::max(0L, recorder.SampleAt(since));
  const long first = driver::testing::FirstAudibleSample(recorder.Snapshot(), size_t(from));
  if (first < 0) return Clock::duration::zero();
  return recorder.ArrivedAt(first) - since;
}

void BM_Overhead_Sbtalker(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    speech::SpeakText(kText);
    state.SetIterationTime(Seconds(Clock::now() - start) -
                           SinkSeconds(g_setup->sbtalkerAudioSamples));
  }
}

void BM_Overhead_EspeakNgPerText(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    RunToEnd({"espeak-ng", kText});
    state.SetIterationTime(Seconds(Clock::now() - start) -
                           SinkSeconds(g_setup->espeakAudioSamples));
  }
}

void BM_FirstSample_Sbtalker(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    LetThePreviousTextEnd();
    state.ResumeTiming();
    const auto start = Clock::now();
    speech::SpeakText(kText);
    state.SetIterationTime(Seconds(FirstSoundAfter(start)));
  }
}

void BM_FirstSample_EspeakNgPerText(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    LetThePreviousTextEnd();
    state.ResumeTiming();
    const auto start = Clock::now();
    RunToEnd({"espeak-ng", kText});
    state.SetIterationTime(Seconds(FirstSoundAfter(start)));
  }
}

double Least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Most(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Five repetitions of 20 texts, each reported, with their median and spread.
void Repeated(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kWavTexts)
      ->Repetitions(5)
      ->ComputeStatistics("min", Least)
      ->ComputeStatistics("max", Most);
}

BENCHMARK(BM_Overhead_Sbtalker)->Apply(Repeated);
BENCHMARK(BM_Overhead_EspeakNgPerText)->Apply(Repeated);
BENCHMARK(BM_FirstSample_Sbtalker)->Apply(Repeated);
BENCHMARK(BM_FirstSample_EspeakNgPerText)->Apply(Repeated);

}  // namespace

int main(int argc, char** argv) {
  if (getenv("PULSE_SERVER") == nullptr) {
    fprintf(stderr, "PULSE_SERVER must name the private server (see bench/driver_bench.sh)\n");
    return 1;
  }
  Setup setup;
  g_setup = &setup;
  if (!setup.Start()) {
    fprintf(stderr, "could not start sbtalker on the private server\n");
    return 1;
  }
  printf(
      "audio of the text: sbtalker %.0f samples, espeak-ng %.0f samples; silence before "
      "its first sound (the first sample's limit): sbtalker %.1f ms, espeak-ng %.1f ms\n",
      setup.sbtalkerAudioSamples, setup.espeakAudioSamples, setup.sbtalkerLeadSeconds * 1000,
      setup.espeakLeadSeconds * 1000);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printf("sbtalker peak resident set: %.1f MiB; the sink's clock %+.0f ppm\n",
         double(setup.PeakRssKiB()) / 1024, (setup.recorder->SinkRate() / kRate - 1) * 1e6);
  setup.recorder->Stop();
  host::DropDriverConnection();
  return 0;
}
