#!/usr/bin/env bash
# Loading and unloading the driver for a recording, whole processes in one hyperfine
# run: `sbtalker --output FILE.wav`, which returns once the driver answers, then
# `sbtalker --unload`, which returns once it has ended and the file is complete;
# with nothing between them, and with talkron /Q reading a one-line file. Beside them
# espeak-ng with nothing to say (-q "", and -w /dev/null "": started, its voice
# chosen, ended) and espeak-ng writing the line into a WAV file. Prints medians and
# spreads (least to most) of each and ours over the peer's, and an independent
# measure: the same commands timed by this script's own clock, runs alternated.
# Usage: bench/load_unload.sh BUILD_DIR [RUNS]   (RUNS default 20; CPUS=LIST runs
# everything under taskset -c LIST)
set -euo pipefail
build=$(cd "${1:?usage: load_unload.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reader_driver.sh"
for tool in espeak-ng taskset python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
pin=()
[[ -n ${CPUS:-} ]] && pin=(taskset -c "$CPUS")
printf 'The old house stood at the end of a narrow road.\r\n' >"$work/line.txt"
mkdir -m 0700 "$work/run"
export XDG_RUNTIME_DIR=$work/run

# The commands, by name, each a shell command.
declare -A commands=(
  [ours: load, unload]="'$sbtalker' --output '$work/ours.wav' >/dev/null 2>&1 && '$sbtalker' --unload >/dev/null"
  [ours: load, read a line, unload]="'$sbtalker' --output '$work/line.wav' >/dev/null 2>&1 && \
cd '$work' && printf 'line.txt\n' | setsid -w '$talkron' /Q >/dev/null && '$sbtalker' --unload >/dev/null"
  [espeak-ng -q \"\"]="espeak-ng -q ''"
  [espeak-ng -w /dev/null \"\"]="espeak-ng -w /dev/null ''"
  [espeak-ng -w line.wav -f line.txt]="espeak-ng -w '$work/espeak.wav' -f '$work/line.txt'"
)
names=("ours: load, unload" "ours: load, read a line, unload" 'espeak-ng -q ""'
  'espeak-ng -w /dev/null ""' "espeak-ng -w line.wav -f line.txt")

set -- --shell=bash --warmup 3 --runs "$runs" --export-json "$work/times.json"
for name in "${names[@]}"; do set -- "$@" -n "$name" "${commands[$name]}"; done
"${pin[@]}" hyperfine "$@" >&2

# The independent measure: each command once a round, the rounds one after another,
# timed around the whole shell command by date's nanoseconds.
for _ in $(seq "$runs"); do
  for name in "${names[@]}"; do
    start=$(date +%s%N)
    "${pin[@]}" bash -c "${commands[$name]}"
    printf '%s\t%s\n' "$name" $(($(date +%s%N) - start)) >>"$work/clock.tsv"
  done
done

python3 - "$work/times.json" "$work/clock.tsv" "${names[@]}" <<'PY'
import collections, json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
clock = collections.defaultdict(list)
for line in open(sys.argv[2]):
    name, ns = line.rstrip("\n").split("\t")
    clock[name].append(int(ns) / 1e6)
names = sys.argv[3:]
peer = {names[0]: 'espeak-ng -w /dev/null ""', names[1]: "espeak-ng -w line.wav -f line.txt"}
def ms(values):
    return f"{statistics.median(values):.1f} ms ({min(values):.1f} to {max(values):.1f})"
print(f"\nmedians of {len(results[names[0]]['times'])} runs (least to most)\n")
print("| command | hyperfine | ours over the peer | independent: this script's clock |")
print("|---|---|---|---|")
for name in names:
    times = [t * 1000 for t in results[name]["times"]]
    over = ""
    if name in peer:
        over = f"{statistics.median(times) / (results[peer[name]]['median'] * 1000):.2f} × " \
               f"`{peer[name]}`"
    print(f"| `{name}` | {ms(times)} | {over} | {ms(clock[name])} |")
PY
