// What the worker's level costs a second of speech, beside the least any sink does
// with it (appending it to a buffer), in one run: espeak-ng's own samples of a few
// sentences, in its pieces of 10 ms, through the peak limiter at espeak-ng's level,
// at a gain that keeps every sample below the ceiling (the calm way, most of
// speech), and at one that takes the loudest vowels past it.
#include "driver/engine/limiter.h"

#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/engine/espeak.h"

namespace {

constexpr int kPiece = 220;  // espeak-ng's 10 ms at 22,050 samples a second

std::vector<int16_t> g_spoken;

int Collect(short* samples, int count, espeak_EVENT*) {
  if (samples != nullptr && count > 0) g_spoken.insert(g_spoken.end(), samples, samples + count);
  return 0;
}

const std::vector<int16_t>& Speech() {
  static const bool spoken = [] {
    driver::InitializeEspeakOnce();
    espeak_SetSynthCallback(Collect);
    const char text[] =
        "Every morning the baker opened his shop before the sun was up, and the smell "
        "of warm bread drifted down the street. Children walked to school in small "
        "groups, talking about the games they would play after lessons.";
    espeak_Synth(text, sizeof text, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    return true;
  }();
  benchmark::DoNotOptimize(spoken);
  return g_spoken;
}

void Label(benchmark::State& state, const std::vector<int16_t>& speech) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(speech.size()));
  state.counters["speech_s"] = static_cast<double>(speech.size()) / 22050.0;
}

// The peer: the samples appended to a buffer, piece by piece.
void BM_Append(benchmark::State& state) {
  const std::vector<int16_t>& speech = Speech();
  std::vector<int16_t> out;
  out.reserve(speech.size());
  for (auto _ : state) {
    out.clear();
    for (size_t at = 0; at < speech.size(); at += kPiece)
      out.insert(
          out.end(), speech.begin() + static_cast<std::ptrdiff_t>(at),
          speech.begin() + static_cast<std::ptrdiff_t>(std::min(at + kPiece, speech.size())));
    benchmark::DoNotOptimize(out.data());
  }
  Label(state, speech);
}
BENCHMARK(BM_Append);

// Gain as a thousandth: 1000 is espeak-ng's level.
void BM_Limit(benchmark::State& state) {
  const std::vector<int16_t>& speech = Speech();
  const float gain = static_cast<float>(state.range(0)) / 1000.0f;
  int peak = 0;
  for (const int16_t s : speech) peak = std::max(peak, std::abs(static_cast<int>(s)));
  std::vector<int16_t> out;
  out.reserve(speech.size() + 1000);
  for (auto _ : state) {
    out.clear();
    driver::PeakLimiter limiter(gain);
    for (size_t at = 0; at < speech.size(); at += kPiece)
      limiter.Push(speech.data() + at,
                   static_cast<int>(std::min<size_t>(kPiece, speech.size() - at)), out);
    limiter.Flush(out);
    benchmark::DoNotOptimize(out.data());
  }
  Label(state, speech);
  state.counters["peak_at_gain"] = static_cast<double>(peak) * gain;
}
BENCHMARK(BM_Limit)->Arg(1000)->Arg(700)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
