#!/usr/bin/env bash
# The pace of a reading as its user meets it, session after session, beside
# espeak-ng in the same run: SESSIONS (30) sessions of talkron in a tmux screen with
# sbtalker --output pulse on a private PulseAudio (whose silent stream keeps the sink
# busy, as a sound card's would be), the driver idle for IDLE (5) seconds before each
# (from the last reader's end). A session: the spoken question is heard, the file
# name typed and Enter pressed; a V is pressed 0.5 s into a line (line 1, 2, 3, 4 in
# turn); the file has short lines and long ones. espeak-ng -f reads the same file to
# a second sink of the same server, started at the moment of Enter. Both sinks'
# monitors are recorded. Per session, then as median, worst and spread (p10..p90, min):
#  - Enter -> first sound (espeak-ng: its start -> first sound);
#  - the silence added at each line end: heard, minus the silence between the same
#    two lines in the program's own WAV output (sbtalker --output wav:, espeak-ng -w),
#    and for talkron the line end after the V alone (a volume step louder: its
#    silences come out 1-3 ms shorter at the quiet level);
#  - the wall time over the audio's length (Enter -> talkron's exit against the WAV
#    output from line 1 on); every reading should be within 1 s of its audio;
#  - the "lost" lines in the driver's --log file: the server works all along, so
#    every one is a false loss.
# A figure counts only where an independent measure agrees, and sessions where one
# does not are named and left out of the summary: the driver's log, every line
# stamped as it appears, against the recording (each line's call -> its first sound
# within 0..150 ms, so the log and the sound agree on when every line began), and the
# wall clock against the recording (wall over audio = first sound + added silences,
# within 150 ms; for espeak-ng this check alone).
# To measure another commit, build it and give its build directory.
# Usage: bench/session_pace.sh [SESSIONS] [BUILD_DIR]   (IDLE=seconds in the environment)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sessions=${1:-30}
build=$(cd "${2:-$here/../build}" && pwd)
idle=${IDLE:-5}
talkron=$build/app/talkron
sbtalker=$build/driver/sbtalker
for program in "$talkron" "$sbtalker"; do
  [[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }
done
for tool in espeak-ng parec pacat pactl tmux python3 setsid; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/session_pace.XXXXXX)
pids=()
cleanup() {
  TMUX_TMPDIR=$work tmux -L session-pace kill-server 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -d $work/pulse ]] && "$here/../tests/pulse/private-pulse-stop" "$work/pulse"
  rm -rf "$work"
}
trap cleanup EXIT

eval "$("$here/../tests/pulse/private-pulse" "$work/pulse")"
# The peer's sink, kept busy as the first one is.
pactl load-module module-null-sink sink_name=peer >/dev/null
setsid pacat --playback --raw --format=s16le --rate=8000 --channels=1 --latency-msec=10 \
  --client-name=keep-alive --device=peer /dev/zero </dev/null >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  latency_us=$(pactl list sinks | awk '/Name: peer/ { p = 1 } p && /Latency:/ { print $2; exit }')
  [[ -n $latency_us && $latency_us -lt 50000 ]] && break
  sleep 0.05
done

# Short lines and long ones in turn.
awk 'BEGIN {
  for (i = 1; i <= 6; i++) {
    more = i % 2 ? "" : " and it goes on for a good while longer than the others do"
    printf "This is line %d of the text%s.\r\n", i, more
  } }' >"$work/lines.txt"

# start_driver NAME OUTPUT [OPTION...]: a private sbtalker in its own runtime
# directory $work/NAME.
start_driver() {
  local run=$work/$1
  mkdir -m 0700 "$run"
  XDG_RUNTIME_DIR=$run setsid "$sbtalker" --foreground --output "$2" "${@:3}" </dev/null \
    >"$run.out" 2>&1 &
  driver_pid=$!
  pids+=("$driver_pid")
  for _ in $(seq 200); do
    [[ -S $run/sbtalker/socket ]] && return
    sleep 0.05
  done
  echo "sbtalker did not start; see $run.out" >&2
  exit 1
}

# What each program plays, as a file: the references for the silences.
start_driver wav "wav:$work/talkron.wav"
(cd "$work" && printf 'lines.txt\n' | XDG_RUNTIME_DIR=$work/wav setsid -w "$talkron" /Q >/dev/null)
kill "$driver_pid"
wait "$driver_pid" 2>/dev/null || true  # the WAV file is complete once the driver ends
espeak-ng -w "$work/espeak.wav" -f "$work/lines.txt"

start_driver driver pulse --log "$work/calls.log"
python3 "$here/session_pace.py" "$work" "$talkron" "$work/driver" "$work/calls.log" lines.txt \
  "$sessions" "$idle" "$work/talkron.wav" "$work/espeak.wav"
