#!/usr/bin/env bash
# One line's cost without audio, measured from outside: none of the tree's code on
# the measuring side, beside driver_round_trip_bench's figures. Against a private
# `sbtalker --output null` (as a user starts it), in each round:
#  - round_trip_probe.c, a reader of its own built here with cc: N far calls with
#    code 7 over the rendezvous beside N bare round trips to an echoing child;
#  - talkron itself reading a file of N lines in quiet mode, standard output to
#    /dev/null, under hyperfine: its time for N lines less its time for one, over
#    N - 1, is what a line costs the whole reader (its own reading and printing of
#    the line included).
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
cpu=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')

for placement in spread one_core; do
  pin=()
  [[ $placement == one_core ]] && pin=(taskset -c "$cpu")
  run=$work/$placement
  mkdir -m 0700 -p "$run"
  XDG_RUNTIME_DIR=$run "${pin[@]}" setsid "$sbtalker" --foreground --output null </dev/null \
    >"$run.log" 2>&1 &
  driver_pids+=("$!")
  for _ in $(seq 200); do
    [[ -S $run/sbtalker/socket ]] && break
    sleep 0.05
  done
  for _ in $(seq "$runs"); do
    "${pin[@]}" "$work/probe" "$run/sbtalker/socket" "$lines" >>"$work/$placement.probe"
  done
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$placement.json" \
    -n many "${pin[*]} bash -c \"$(reader_command "$run" many.txt)\"" \
    -n one "${pin[*]} bash -c \"$(reader_command "$run" one.txt)\"" >/dev/null 2>"$work/hyperfine.err"
done

python3 - "$work" "$lines" <<'PY'
import json, statistics, sys
work, lines = sys.argv[1], int(sys.argv[2])
def show(name, values, unit):
    print(f"  {name:<44} {statistics.median(values):8.2f} {unit}"
          f"   ({min(values):.2f}-{max(values):.2f})")
for placement in ("spread", "one_core"):
    probe = [tuple(map(float, l.split())) for l in open(f"{work}/{placement}.probe")]
    bare = [b for b, _ in probe]
    times = {r["command"]: r["times"] for r in json.load(open(f"{work}/{placement}.json"))["results"]}
    one = statistics.median(times["one"])
    per_line = [(t - one) / (lines - 1) * 1e6 for t in times["many"]]
    print(f"{placement.replace('_', ' ')}:")
    show("bare round trip (the floor)", bare, "µs")
    show("probe's far call, code 7", [c for _, c in probe], "µs")
    show("the far call over the bare round trip", [c / b for b, c in probe], "x")
    show("talkron, a line of the file", per_line, "µs")
    show("talkron's line over the median bare round trip",
         [p / statistics.median(bare) for p in per_line], "x")
PY
