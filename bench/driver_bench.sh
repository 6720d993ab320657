#!/usr/bin/env bash
# The driver's figures, side by side with espeak-ng in one run, on a private
# PulseAudio null sink, the same text at the same rate (the default voice):
#  (a) overhead per text and (b) time to the first sample: driver_latency_bench
#      (median and spread of five repetitions; the limits it names);
#  (c) a 200-line file into a WAV file: sbtalker --output wav: (driver_client speaking
#      each line through the reader's link) against espeak-ng -f FILE -w OUT, median
#      and spread (min-max) of the runs; the limit is the faster of the two;
#  (d) sbtalker's peak resident set after (c).
# Usage: bench/driver_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: driver_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
sbtalker=$build/driver/sbtalker
for program in "$sbtalker" "$build/bench/driver_latency_bench" "$build/bench/driver_client"; do
  [[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }
done
for tool in hyperfine jq espeak-ng soxi; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/driver_bench.XXXXXX)
driver_pid=
cleanup() {
  [[ -n $driver_pid ]] && { kill "$driver_pid" 2>/dev/null; wait "$driver_pid" 2>/dev/null; } || true
  "$here/../tests/pulse/private-pulse-stop" "$work/pulse"
  rm -rf "$work"
}
trap cleanup EXIT
eval "$("$here/../tests/pulse/private-pulse" "$work/pulse")"

echo "== (a) overhead per text, (b) time to the first sample"
"$build/bench/driver_latency_bench" --benchmark_min_warmup_time=0 \
  --benchmark_report_aggregates_only=true

echo "== (c) a 200-line file into a WAV file"
for i in $(seq 200); do
  echo "Line $i of the file, which the reader prints and then speaks aloud."
done >"$work/lines.txt"
mkdir -m 0700 "$work/run"
XDG_RUNTIME_DIR=$work/run "$sbtalker" --foreground --output "wav:$work/driver.wav" \
  </dev/null >"$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 200); do [[ -S $work/run/sbtalker/socket ]] && break; sleep 0.05; done
hyperfine --runs "$runs" --warmup 1 --export-json "$work/times.json" \
  -n sbtalker "XDG_RUNTIME_DIR=$work/run '$build/bench/driver_client' '$work/lines.txt'" \
  -n espeak-ng "espeak-ng -f '$work/lines.txt' -w '$work/espeak.wav'" >&2
peak=$(sed -n 's/^VmHWM:\s*\([0-9]*\) kB/\1/p' "/proc/$driver_pid/status")
kill "$driver_pid"
wait "$driver_pid" 2>/dev/null || true
driver_pid=
texts=$((runs + 1))
jq -r --argjson d "$(soxi -D "$work/driver.wav")" --argjson e "$(soxi -D "$work/espeak.wav")" \
  --argjson texts "$texts" '
  def spread: "\(.median) s (\(.min)-\(.max))";
  (.results[] | select(.command == "sbtalker")) as $s |
  (.results[] | select(.command == "espeak-ng")) as $x |
  "sbtalker \($s | spread) (audio \($d / $texts) s per run)",
  "espeak-ng \($x | spread) (audio \($e) s)",
  "ratio of the medians sbtalker / espeak-ng: \($s.median / $x.median)"' "$work/times.json"

echo "== (d) sbtalker's peak resident set after (c): $((peak / 1024)).$(((peak % 1024) * 10 / 1024)) MiB"
