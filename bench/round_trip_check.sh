#!/usr/bin/env bash
# One line's cost without audio, measured from outside: none of the tree's code on
# the measuring side, beside driver_round_trip_bench's figures. Against a private
# `sbtalker --output null` (as a user starts it), in each round:
#  - round_trip_probe.c, a reader of its own built here with cc: N far calls with
#    code 7 over the rendezvous beside N bare round trips to an echoing child;
#  - talkron itself reading a file of N lines in quiet mode, standard output to
#    /dev/null, under hyperfine, once with sbtalker and once with the probe as a bare
#    driver (it answers every call at once and does nothing else): the difference
#    over N is what sbtalker's answer costs a line beyond a bare one, and the bare
#    round trip plus it is the line's call. Its time for N lines less its time for
#    one, over N - 1, is what a line costs the whole reader (its own reading and
#    printing of the line included).
# Both where the scheduler puts the processes and with everything on one core: spread
# over cores most of a round trip is an idle core waking; on one core it is the work.
# Prints the median and the spread (lowest-highest) of RUNS rounds (default 5).
# Usage: bench/round_trip_check.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: round_trip_check.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reader_driver.sh"
for tool in cc python3 taskset; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
lines=20000
cc -O2 -Wall -o "$work/probe" "$here/round_trip_probe.c"
numbered_file many.txt "$lines"
numbered_file one.txt 1
# The first core takes most interrupts: the last one the script may use.
cpu=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')

# wait_socket DIR: until a driver listens at DIR/sbtalker/socket.
wait_socket() {
  for _ in $(seq 200); do
    [[ -S $1/sbtalker/socket ]] && return
    sleep 0.05
  done
  echo "no driver at $1" >&2
  exit 1
}

for placement in spread one_core; do
  pin=()
  [[ $placement == one_core ]] && pin=(taskset -c "$cpu")
  run=$work/$placement bare=$work/$placement-bare
  mkdir -m 0700 -p "$run" "$bare"
  XDG_RUNTIME_DIR=$run "${pin[@]}" setsid "$sbtalker" --foreground --output null </dev/null \
    >"$run.log" 2>&1 &
  driver_pids+=("$!")
  "${pin[@]}" "$work/probe" --serve "$bare/sbtalker" >"$bare.log" 2>&1 &
  driver_pids+=("$!")
  wait_socket "$run"
  wait_socket "$bare"
  for _ in $(seq "$runs"); do
    "${pin[@]}" "$work/probe" "$run/sbtalker/socket" "$lines" >>"$work/$placement.probe"
  done
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$placement.json" \
    -n many "${pin[*]} bash -c \"$(reader_command "$run" many.txt)\"" \
    -n bare "${pin[*]} bash -c \"$(reader_command "$bare" many.txt)\"" \
    -n one "${pin[*]} bash -c \"$(reader_command "$run" one.txt)\"" >/dev/null 2>"$work/hyperfine.err"
done

python3 - "$work" "$lines" <<'PY'
import json, statistics, sys
work, lines = sys.argv[1], int(sys.argv[2])
def show(name, values, unit):
    print(f"  {name:<50} {statistics.median(values):8.2f} {unit}"
          f"   ({min(values):.2f}-{max(values):.2f})")
for placement in ("spread", "one_core"):
    probe = [tuple(map(float, l.split())) for l in open(f"{work}/{placement}.probe")]
    bare = [b for b, _ in probe]
    floor = statistics.median(bare)
    times = {r["command"]: r["times"] for r in json.load(open(f"{work}/{placement}.json"))["results"]}
    one = statistics.median(times["one"])
    whole = [(t - one) / (lines - 1) * 1e6 for t in times["many"]]
    beyond = [(t - b) / lines * 1e6 for t, b in zip(times["many"], times["bare"])]
    print(f"{placement.replace('_', ' ')}:")
    show("bare round trip (the floor)", bare, "µs")
    show("probe's far call with code 7", [c for _, c in probe], "µs")
    show("the probe's far call over the bare round trip", [c / b for b, c in probe], "x")
    show("talkron, a whole line", whole, "µs")
    show("talkron's line, sbtalker's answer beyond a bare one", beyond, "µs")
    show("talkron's call over the median bare round trip", [(floor + d) / floor for d in beyond], "x")
PY
