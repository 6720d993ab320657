#!/usr/bin/env bash
# `sbtalker --say -` beside `espeak-ng --stdin`, `spd-say -e` (a private
# speech-dispatcher, its espeak-ng module) and a shell loop running espeak-ng once
# a line (espeak-ng --stdin reads ahead and speaks a line only once the next has
# come, or the input has ended), all playing into the private
# PulseAudio's null sink, on the same lines in the same run:
# - first sound: a line written to the speaker's pipe every 3 s, the ms from each
#   write to the arrival of the monitor's piece that holds the first sound after
#   it (an upper bound by up to a piece, 20 ms, alike for every speaker);
# - added silence: the lines written at once, the median silence between two
#   lines as heard, less the median between the same lines in sbtalker's WAV
#   output, where the engine's samples lie back to back (the engine's own pause).
# Each figure is the median over the lines of RUNS runs, with the least and most.
# Usage: bench/say_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: say_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
sbtalker=$build/driver/sbtalker
[[ -x $sbtalker ]] || { echo "not built: $sbtalker" >&2; exit 1; }
for tool in spd-say espeak-ng parec python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

name=say_bench
source "$here/private_servers.sh"
mkdir -m 0700 "$work/run" "$work/wavrun"
export XDG_RUNTIME_DIR=$work/run

for i in $(seq 8); do echo "Line $i is done."; done >"$work/lines.txt"

# The engine's own pause between the lines: sbtalker's WAV output of them.
XDG_RUNTIME_DIR=$work/wavrun "$sbtalker" --foreground --output "wav:$work/lines.wav" \
  </dev/null >"$work/wav.log" 2>&1 &
wav_pid=$!
for _ in $(seq 200); do [[ -S $work/wavrun/sbtalker/socket ]] && break; sleep 0.05; done
XDG_RUNTIME_DIR=$work/wavrun "$sbtalker" --say - <"$work/lines.txt"
kill "$wav_pid"; wait "$wav_pid" 2>/dev/null || true
own_ms=$(python3 "$here/line_gaps.py" gaps "$work/lines.wav" 22050 | sort -n |
  awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')

"$sbtalker" --foreground --output pulse </dev/null >"$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 200); do [[ -S $work/run/sbtalker/socket ]] && break; sleep 0.05; done

declare -A commands=(
  [sbtalker]="$sbtalker --say -"
  [espeak-ng]="espeak-ng --stdin"
  [spd-say]="spd-say -e"
  [espeak-ng-per-line]='while IFS= read -r line; do espeak-ng "$line"; done'
)
speakers=(sbtalker espeak-ng spd-say espeak-ng-per-line)

# measure NAME EVERY OUT: one run of a speaker, recorded; first sounds or gaps to OUT.
measure() {
  local raw=$work/rec.raw times=$work/rec.times
  rm -f "$work/fifo" && mkfifo "$work/fifo"
  python3 "$here/line_gaps.py" record "$raw" "$times" <"$work/fifo" &
  local rec=$!
  parec --raw --format=s16le --rate=22050 --channels=1 --latency-msec=10 -d talkron.monitor >"$work/fifo" &
  local parec_pid=$!
  sleep 0.5
  python3 "$here/say_lines.py" feed "$work/lines.txt" "$work/writes" "$2" -- bash -c "${commands[$1]}"
  sleep 1.5  # spd-say -e returns before its last line is heard
  kill "$parec_pid" 2>/dev/null || true
  wait "$parec_pid" 2>/dev/null || true
  wait "$rec" 2>/dev/null || true
  if [[ $2 == 0 ]]; then
    python3 "$here/line_gaps.py" gaps "$raw" 22050 >>"$3"
  else
    python3 "$here/say_lines.py" first "$raw" "$times" "$work/writes" >>"$3"
  fi
}

for name in "${speakers[@]}"; do : >"$work/$name.first"; : >"$work/$name.gaps"; done
for _ in $(seq "$runs"); do
  for name in "${speakers[@]}"; do
    measure "$name" 3 "$work/$name.first"
    measure "$name" 0 "$work/$name.gaps"
  done
done

# median least most of a file of numbers, less an amount
summary() {
  sort -n "$1" | awk -v less="${2:-0}" '{ a[NR] = $1 - less }
    END { if (NR == 0) { print "none"; exit }
          printf "median %.1f ms (least %.1f, most %.1f, %d values)", a[int((NR + 1) / 2)], a[1], a[NR], NR }'
}
echo "the engine's own pause between two lines (sbtalker's WAV output): $own_ms ms"
for name in "${speakers[@]}"; do
  printf '%-18s first sound after a line arrives: %s\n' "$name" "$(summary "$work/$name.first")"
  printf '%-18s silence added between lines:     %s\n' "$name" "$(summary "$work/$name.gaps" "$own_ms")"
done
