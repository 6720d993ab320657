#!/usr/bin/env bash
# sbtalker's speech-dispatcher engine beside `spd-say -w` run as a shell loop would,
# on the same 30 lines through the same private speech-dispatcher (its espeak-ng
# module playing into the private PulseAudio's null sink). Each run's monitor is
# recorded; the audio of each line is the span from its first to its last audible
# sample, so the overhead per line is (wall time - the lines' audio) / 30, for each
# client, as median and spread over RUNS runs.
# Usage: bench/speechd_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: speechd_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
sbtalker=$build/driver/sbtalker
client=$build/bench/driver_client
for program in "$sbtalker" "$client"; do
  [[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }
done
for tool in spd-say parec sox; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

name=speechd_bench
source "$here/private_servers.sh"

for i in $(seq 30); do echo "This is line $i of the text, read aloud."; done >"$work/lines.txt"
mkdir -m 0700 "$work/run"
XDG_RUNTIME_DIR=$work/run "$sbtalker" --foreground --engine speechd </dev/null \
  >"$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 200); do [[ -S $work/run/sbtalker/socket ]] && break; sleep 0.05; done

# audio_seconds RAW: the summed spans of the utterances in a recording (16-bit mono
# 22050 Hz), an utterance ending at 150 ms of silence.
audio_seconds() {
  sox -t raw -r 22050 -e signed -b 16 -c 1 "$1" -t dat - | awk '
    /^;/ { next }
    { t = $1; a = $2 < 0 ? -$2 : $2
      if (a > 0.01) { if (!on) { on = 1; start = t } last = t }
      else if (on && t - last > 0.15) { sum += last - start; on = 0 } }
    END { if (on) sum += last - start; printf "%.4f\n", sum }'
}

# run NAME COMMAND: the wall time and the lines' audio of one run, recorded.
run() {
  parec --raw --format=s16le --rate=22050 --channels=1 -d talkron.monitor >"$work/$1.raw" &
  local rec=$!
  sleep 0.3
  local t0 t1
  t0=$(date +%s.%N)
  bash -c "$2"
  t1=$(date +%s.%N)
  sleep 0.3
  kill "$rec"; wait "$rec" 2>/dev/null || true
  echo "$(echo "$t1 - $t0" | bc -l) $(audio_seconds "$work/$1.raw")"
}

loop="while IFS= read -r line; do spd-say -w \"\$line\"; done <'$work/lines.txt'"
mine="XDG_RUNTIME_DIR='$work/run' '$client' '$work/lines.txt'"
: >"$work/figures"
for r in $(seq "$runs"); do
  read -r wall audio < <(run sbtalker "$mine")
  echo "sbtalker $wall $audio" >>"$work/figures"
  read -r wall audio < <(run spd-say "$loop")
  echo "spd-say $wall $audio" >>"$work/figures"
done
for client in sbtalker spd-say; do
  # Overhead per line in ms of each run, sorted: median, least and most.
  mapfile -t overs < <(awk -v c="$client" '$1 == c { printf "%.2f\n", ($2 - $3) / 30 * 1000 }' \
    "$work/figures" | sort -n)
  walls=$(awk -v c="$client" '$1 == c { printf " %.2f", $2 }' "$work/figures")
  n=${#overs[@]}
  printf '%-9s overhead per line: median %s ms (least %s, most %s) over %d runs; wall times:%s s\n' \
    "$client" "${overs[$(((n - 1) / 2))]}" "${overs[0]}" "${overs[$((n - 1))]}" "$n" "$walls"
done
