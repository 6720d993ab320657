// What telling a text's language costs beside speaking it, in one run: the
// follower taking the next line of a page (CLD2 on the line and on the window of
// the reader's latest lines), libexttextcat on the same window (the library not
// chosen), and espeak-ng synthesizing the same line in that language's voice
// (samples dropped: the work a text costs the engine before any sound is heard).
// Each in lines of ordinary German, English and Russian prose, a line a time.
#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>
#include <libexttextcat/textcat.h>

#include <string>
#include <vector>

#include "driver/engine/espeak.h"
#include "driver/engine/language.h"

namespace {

struct Page {
  const char* voice;
  std::vector<std::string> lines;
};

const Page kPages[] = {
    {"de",
     {"Der schnelle braune Fuchs springt über den faulen Hund, während der",
      "Bauer von seiner Veranda aus zusieht und eine Tasse Kaffee trinkt.",
      "In diesem Dorf passiert nicht viel, und die Leute mögen es so.",
      "Jeden Sonntag versammelt sich die ganze Stadt auf dem Marktplatz."}},
    {"en",
     {"The quick brown fox jumps over the lazy dog while the farmer watches",
      "from his porch, drinking a cup of coffee and reading the morning paper.",
      "Nothing much happens in this village, and the people like it that way.",
      "Every Sunday the whole town gathers in the square for the market."}},
    {"ru",
     {"Быстрая бурая лиса прыгает через ленивую собаку, пока фермер смотрит",
      "со своего крыльца, выпивая чашку кофе и читая утреннюю газету.",
      "В этой деревне мало что происходит, и людям это нравится.",
      "Каждое воскресенье весь город собирается на площади у рынка."}},
};

const Page& PageOf(const benchmark::State& state) { return kPages[state.range(0)]; }

void Label(benchmark::State& state) {
  state.SetLabel(PageOf(state).voice);
  state.SetItemsProcessed(state.iterations());  // lines
}

void BM_FollowLanguage(benchmark::State& state) {
  const Page& page = PageOf(state);
  driver::LanguageFollower follower;
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver::FollowLanguage(follower, page.lines[at]));
    at = (at + 1) % page.lines.size();
  }
  Label(state);
}

// The dearest case: German and English lines in turn, so that every line's own
// language differs from the voice's and the window is guessed too.
void BM_FollowLanguageLinesInTurn(benchmark::State& state) {
  driver::LanguageFollower follower;
  size_t at = 0;
  for (auto _ : state) {
    const Page& page = kPages[at % 2];
    benchmark::DoNotOptimize(driver::FollowLanguage(follower, page.lines[at / 2 % 4]));
    at = (at + 1) % 8;
  }
  state.SetLabel("de and en in turn");
  state.SetItemsProcessed(state.iterations());
}

// libexttextcat's guess on the same window: the three latest lines.
void BM_ExttextcatGuess(benchmark::State& state) {
  const Page& page = PageOf(state);
  void* textcat =
      special_textcat_Init("/usr/share/libexttextcat/fpdb.conf", "/usr/share/libexttextcat/");
  if (textcat == nullptr) {
    state.SkipWithError("libexttextcat's language models are not installed");
    return;
  }
  size_t at = 0;
  for (auto _ : state) {
    const std::string window = page.lines[at] + " " + page.lines[(at + 1) % page.lines.size()] +
                               " " + page.lines[(at + 2) % page.lines.size()];
    benchmark::DoNotOptimize(textcat_Classify(textcat, window.data(), window.size()));
    at = (at + 1) % page.lines.size();
  }
  textcat_Done(textcat);
  Label(state);
}

int DropSamples(short*, int, espeak_EVENT*) { return 0; }

void BM_SynthesizeLine(benchmark::State& state) {
  const Page& page = PageOf(state);
  if (driver::InitializeEspeakOnce() <= 0 || !driver::SelectVoiceByName(page.voice)) {
    state.SkipWithError("espeak-ng does not start");
    return;
  }
  espeak_SetSynthCallback(DropSamples);
  size_t at = 0;
  for (auto _ : state) {
    const std::string& line = page.lines[at];
    espeak_Synth(line.c_str(), line.size() + 1, 0, POS_CHARACTER, 0,
                 espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
    at = (at + 1) % page.lines.size();
  }
  Label(state);
}

BENCHMARK(BM_FollowLanguage)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FollowLanguageLinesInTurn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExttextcatGuess)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SynthesizeLine)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
