// What espeak-ng keeps of one text for the next: each line of a file spoken in one
// process after the lines before it, beside the same line spoken alone in a child
// forked from the untouched engine (as a new child of the engine worker speaks it),
// and, as the control, each line spoken again in a fresh fork. A third way speaks
// each line after the others with espeak-ng's state put back first as the engine
// worker's children do (espeak_state.h: libespeak-ng's .data and .bss, rand()'s
// seed), and counts the lines that leave the heap holding more or less than before
// them (a word of another language loads that language's dictionary), after which
// a child ends. Prints how many lines come out different and by how many samples
// at most. Counts, no times.
// Usage: espeak_carry_over_bench FILE [LINES [VOICE]]   (LINES default 60, VOICE en)
#include <espeak-ng/speak_lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "driver/engine/espeak_state.h"

namespace {

std::vector<int16_t> g_samples;

int Collect(short* samples, int count, espeak_EVENT*) {
  if (samples != nullptr && count > 0) g_samples.insert(g_samples.end(), samples, samples + count);
  return 0;
}

struct Spoken {
  uint64_t hash = 0;
  uint64_t count = 0;
};

Spoken Speak(const std::string& text) {
  g_samples.clear();
  espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
               espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the samples
  for (int16_t s : g_samples) hash = (hash ^ uint16_t(s)) * 1099511628211ull;
  return {hash, g_samples.size()};
}

// The text spoken in a child of this process, which is left as it was.
Spoken SpeakInAFork(const std::string& text) {
  int pipe_ends[2];
  Spoken spoken;
  if (pipe(pipe_ends) != 0) return spoken;
  const pid_t child = fork();
  if (child == 0) {
    const Spoken result = Speak(text);
    const bool sent = write(pipe_ends[1], &result, sizeof result) == sizeof result;
    _exit(sent ? 0 : 1);
  }
  if (read(pipe_ends[0], &spoken, sizeof spoken) != sizeof spoken) spoken = {};
  waitpid(child, nullptr, 0);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  return spoken;
}

void Report(const char* how, const std::vector<Spoken>& alone, const std::vector<Spoken>& other) {
  size_t differ = 0;
  uint64_t most = 0;
  for (size_t i = 0; i < alone.size(); ++i) {
    if (alone[i].hash == other[i].hash) continue;
    ++differ;
    most = std::max(most, alone[i].count > other[i].count ? alone[i].count - other[i].count
                                                          : other[i].count - alone[i].count);
  }
  std::printf(
      "%s: %zu of %zu lines differ from the line spoken alone, in length by up to %llu "
      "samples\n",
      how, differ, alone.size(), static_cast<unsigned long long>(most));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: espeak_carry_over_bench FILE [LINES]\n");
    return 2;
  }
  const size_t wanted = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 60;
  const char* voice = argc > 3 ? argv[3] : "en";
  std::vector<std::string> lines;
  std::ifstream file(argv[1]);
  for (std::string line; lines.size() < wanted && std::getline(file, line);)
    if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
  setenv("ALSA_CONFIG_PATH", "/dev/null", 1);  // espeak-ng's audio probe finds nothing
  if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0) <= 0 ||
      espeak_SetVoiceByName(voice) != EE_OK) {
    std::fprintf(stderr, "espeak-ng does not start\n");
    return 1;
  }
  espeak_SetSynthCallback(Collect);
  // The state each text starts from in the engine worker (espeak_state.h): after an
  // empty text, with rand() seeded.
  const size_t bytes = driver::SaveEspeakState();
  if (bytes == 0) {
    std::fprintf(stderr, "libespeak-ng's writable memory is not found\n");
    return 1;
  }
  std::vector<Spoken> alone, again, restored, after_others;
  for (const std::string& line : lines) alone.push_back(SpeakInAFork(line));
  for (const std::string& line : lines) again.push_back(SpeakInAFork(line));
  g_samples.reserve(1 << 22);  // the samples' buffer is no part of the heap compared
  restored.reserve(lines.size());
  size_t heap_changed = 0;
  for (const std::string& line : lines) {
    driver::RestoreEspeakState();
    const size_t heap_before = driver::HeapInUse();
    const Spoken spoken = Speak(line);
    if (driver::HeapInUse() != heap_before) ++heap_changed;
    restored.push_back(spoken);
  }
  driver::RestoreEspeakState();
  for (const std::string& line : lines) after_others.push_back(Speak(line));
  Report("each in a fresh fork again", alone, again);
  Report("each after the lines before it, in one process", alone, after_others);
  Report("each after the others, espeak-ng's state (.data, .bss, rand()) put back first", alone,
         restored);
  std::printf("  (%zu bytes put back; the heap in use changed during %zu of %zu lines)\n", bytes,
              heap_changed, lines.size());
}
