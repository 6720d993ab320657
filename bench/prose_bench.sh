#!/usr/bin/env bash
# Wrapped texts read aloud into a WAV file, side by side in one run: talkron /Q
# through a private sbtalker --output wav: (its lines joined, the default, and with
# --lines apart) beside `espeak-ng -f FILE -w OUT.wav` on the same lines, which joins
# a paragraph's lines by its own rules. The texts: GPL-3 lines 30-75, Apache-2.0
# lines 8-70 (from /usr/share/common-licenses) and ten short lines without
# punctuation. For each: the pauses a listener hears (near-silence of 150 ms or more
# between two sounds, bench/wav_pauses.py) and the audible length, each over
# espeak-ng's; the wall time of each reading (from the driver's start until
# `sbtalker --unload` returns, i.e. the file complete) in one hyperfine run, median
# and spread; beside it an independent measure, one reading of each timed with
# date +%s.%N; and whether the joined WAV is byte for byte the same with the
# driver on one core (taskset -c 0) as on all.
# Usage: bench/prose_bench.sh BUILD_DIR [RUNS]   (RUNS default 5)
set -euo pipefail
build=$(cd "${1:?usage: prose_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reader_driver.sh"
for tool in espeak-ng python3 taskset; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
licenses=/usr/share/common-licenses
sed -n 30,75p "$licenses/GPL-3" >"$work/gpl.txt"
sed -n 8,70p "$licenses/Apache-2.0" >"$work/apache.txt"
printf '%s\n' "red apples" "green pears" "a loaf of bread" "butter" "salt" "black pepper" \
  "olive oil" "fresh milk" "two lemons" "rice" >"$work/short.txt"
texts=(gpl apache short)

# read_into NAME TEXT OUT LINES [PREFIX...]: talkron reads TEXT.txt into OUT through
# a private driver with --lines LINES (started under PREFIX, e.g. taskset -c 0, in
# the runtime directory $work/NAME), which is then unloaded: the file is complete.
read_into() {
  local run=$work/$1
  mkdir -m 0700 -p "$run"
  XDG_RUNTIME_DIR=$run setsid "${@:5}" "$sbtalker" --foreground --lines "$4" --output "wav:$3" \
    </dev/null >"$run.log" 2>&1 &
  local pid=$!
  for _ in $(seq 1000); do
    [[ -S $run/sbtalker/socket ]] && break
    sleep 0.01
  done
  (cd "$work" && printf '%s.txt\n' "$2" | XDG_RUNTIME_DIR=$run setsid -w "$talkron" /Q >/dev/null)
  XDG_RUNTIME_DIR=$run "$sbtalker" --unload >/dev/null
  wait "$pid" 2>/dev/null || true
}
export -f read_into
export talkron

# seconds COMMAND...: the wall time of one run, by the clock around it.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  python3 -c "import sys; print('%.3f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$start" "$end"
}

set -- --shell=bash --runs "$runs" --warmup 1 --export-json "$work/times.json"
for text in "${texts[@]}"; do
  read_into "$text-joined" "$text" "$work/$text-joined.wav" joined
  read_into "$text-apart" "$text" "$work/$text-apart.wav" apart
  read_into "$text-one" "$text" "$work/$text-one.wav" joined taskset -c 0
  espeak-ng -f "$work/$text.txt" -w "$work/$text-espeak.wav"
  set -- "$@" -n "$text joined" "read_into t-$text $text '$work/t.wav' joined" \
    -n "$text apart" "read_into t-$text $text '$work/t.wav' apart" \
    -n "$text espeak-ng" "espeak-ng -f '$work/$text.txt' -w '$work/e.wav'"
done
hyperfine "$@" >&2

{
  for text in "${texts[@]}"; do
    for kind in joined apart espeak; do
      echo "$text $kind $(python3 "$here/wav_pauses.py" "$work/$text-$kind.wav")"
    done
    echo "$text clock joined $(seconds read_into c-$text "$text" "$work/c.wav" joined)"
    echo "$text clock apart $(seconds read_into c-$text "$text" "$work/c.wav" apart)"
    echo "$text clock espeak $(seconds espeak-ng -f "$work/$text.txt" -w "$work/c.wav")"
    if cmp -s "$work/$text-joined.wav" "$work/$text-one.wav"; then
      echo "$text cores same x"
    else
      echo "$text cores differ x"
    fi
  done
} >"$work/measures.txt"

python3 - "$work" "${texts[@]}" <<'PY'
import json, statistics, sys
work, texts = sys.argv[1], sys.argv[2:]
results = {r["command"]: r for r in json.load(open(f"{work}/times.json"))["results"]}
measures = {}
for line in open(f"{work}/measures.txt"):
    words = line.split()
    measures[tuple(words[:-1] if words[1] in ("clock", "cores") else words[:2])] = words[2:]
def over(a, b):
    return f"{a / b:5.2f}x" if b else "  -   "
print("text    reading    pauses x espeak | length s x espeak | wall s median [min-max] x espeak "
      "| clock s | 1 core")
for text in texts:
    e_pauses, e_length = map(float, measures[(text, "espeak")])
    e_wall = statistics.median(results[f"{text} espeak-ng"]["times"])
    for kind, name in (("joined", f"{text} joined"), ("apart", f"{text} apart"),
                       ("espeak", f"{text} espeak-ng")):
        pauses, length = map(float, measures[(text, kind)])
        times = results[name]["times"]
        wall = statistics.median(times)
        clock = float(measures[(text, "clock", kind)][-1])
        same = ""
        if kind == "joined":
            same = "same" if (text, "cores", "same") in measures else "DIFFERS"
        print(f"{text:7} {kind:10} {pauses:6.0f} {over(pauses, e_pauses)} | {length:8.2f} "
              f"{over(length, e_length)} | {wall:6.3f} [{min(times):.3f}-{max(times):.3f}] "
              f"{over(wall, e_wall)} | {clock:7.3f} | {same}")
PY
