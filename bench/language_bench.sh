#!/usr/bin/env bash
# What the auto voice costs, in one run:
#  (a) language_guess_bench: the follower's guess on a line (CLD2) beside
#      libexttextcat's on the same window and beside espeak-ng synthesizing the
#      same line (five repetitions: mean, median, standard deviation);
#  (b) the first sound after a call, sbtalker with the auto voice beside sbtalker
#      with --voice en, on a private PulseAudio null sink (driver_latency_bench's
#      FirstSample_Sbtalker: five repetitions of 20 texts, median, min and max),
#      --voice en first, then auto, then --voice en again, so that a drift over the
#      run shows;
#  (c) from outside, the check of (a): the driver's own processor time (GNU time on
#      `sbtalker --foreground --output null`) while talkron reads 20,000 lines of
#      German and English paragraphs in turn (every line's language differs from the
#      voice's in turn, as in BM_FollowLanguageLinesInTurn), auto beside --voice
#      en; the difference over the lines is what the guess costs a line. Median and
#      spread (lowest-highest) of RUNS rounds (default 5).
# Usage: bench/language_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: language_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
sbtalker=$build/driver/sbtalker
talkron=$build/app/talkron
for program in "$sbtalker" "$talkron" "$build/bench/language_guess_bench" \
  "$build/bench/driver_latency_bench"; do
  [[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }
done
for tool in python3 setsid /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/language_bench.XXXXXX)
cleanup() {
  [[ -d $work/pulse ]] && "$here/../tests/pulse/private-pulse-stop" "$work/pulse"
  rm -rf "$work"
}
trap cleanup EXIT

echo "== (a) the guess beside libexttextcat and beside synthesis"
"$build/bench/language_guess_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true

echo "== (b) first sound after a call: auto beside --voice en"
eval "$("$here/../tests/pulse/private-pulse" "$work/pulse")"
for voice in en auto en; do
  echo "-- voice $voice"
  SBTALKER_BENCH_VOICE=$voice "$build/bench/driver_latency_bench" \
    --benchmark_filter=FirstSample_Sbtalker --benchmark_min_warmup_time=0 \
    --benchmark_report_aggregates_only=true
done

echo "== (c) the driver's processor time over 20,000 lines: auto beside --voice en"
lines=20000
python3 - "$work/book.txt" "$lines" <<'EOF'
import sys
german = ["Der schnelle braune Fuchs springt über den faulen Hund, während der",
          "Bauer von seiner Veranda aus zusieht und eine Tasse Kaffee trinkt.",
          "In diesem Dorf passiert nicht viel, und die Leute mögen es so.",
          "Jeden Sonntag versammelt sich die ganze Stadt auf dem Marktplatz."]
english = ["The quick brown fox jumps over the lazy dog while the farmer watches",
           "from his porch, drinking a cup of coffee and reading the morning paper.",
           "Nothing much happens in this village, and the people like it that way.",
           "Every Sunday the whole town gathers in the square for the market."]
with open(sys.argv[1], "w", encoding="utf-8", newline="") as f:
    for i in range(int(sys.argv[2])):
        paragraph = german if i // 4 % 2 else english
        f.write(paragraph[i % 4] + "\r\n")
EOF
# cpu_seconds VOICE ROUND: the driver's user and system time for one reading.
cpu_seconds() {
  local run=$work/run-$1-$2
  mkdir -m 0700 "$run"
  XDG_RUNTIME_DIR=$run setsid /usr/bin/time -f '%U %S' -o "$run.time" \
    "$sbtalker" --foreground --output null --voice "$1" </dev/null >"$run.log" 2>&1 &
  local pid=$!
  for _ in $(seq 1000); do [[ -S $run/sbtalker/socket ]] && break; sleep 0.01; done
  (cd "$work" && printf 'book.txt\n' | XDG_RUNTIME_DIR=$run setsid -w "$talkron" /Q >/dev/null)
  XDG_RUNTIME_DIR=$run "$sbtalker" --unload >/dev/null
  wait "$pid" 2>/dev/null || true
  awk '{ print $1 + $2 }' "$run.time"
}
for round in $(seq "$runs"); do
  echo "$(cpu_seconds auto "$round") $(cpu_seconds en "$round")"
done >"$work/cpu.txt"
python3 - "$work/cpu.txt" "$lines" <<'EOF'
import statistics, sys
rounds = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
lines = int(sys.argv[2])
def show(values, unit, scale):
    v = sorted(x * scale for x in values)
    return f"{statistics.median(v):.2f} {unit} ({v[0]:.2f} to {v[-1]:.2f})"
print("driver's processor time, auto:", show([a for a, _ in rounds], "s", 1))
print("driver's processor time, --voice en:", show([e for _, e in rounds], "s", 1))
print("the guess per line (auto less en, over the lines):",
      show([(a - e) / lines for a, e in rounds], "us", 1e6))
EOF
