#!/usr/bin/env bash
# Cost growth of reading: 10 000 against 100 000 lines, standard output redirected and
# sbtalker's null output (answers at once), so the reader's own work is measured.
# Prints both times, their ratio (goal at most 10.5) and talkron's peak memory
# for each (goal: flat).
# Usage: bench/reader_scaling.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: reader_scaling.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reader_driver.sh"

numbered_file small.txt 10000
numbered_file large.txt 100000
start_driver null null
run=$driver_run
hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n 10000 "$(reader_command "$run" small.txt)" \
  -n 100000 "$(reader_command "$run" large.txt)" >&2

peak_kib() {
  (cd "$work" && printf '%s\n' "$1" |
    XDG_RUNTIME_DIR=$run setsid -w /usr/bin/time -f %M "$talkron" /Q 2>&1 >/dev/null | tail -1)
}
jq -r --arg small "$(peak_kib small.txt)" --arg large "$(peak_kib large.txt)" '
  (.results[] | select(.command == "10000") | .mean) as $s |
  (.results[] | select(.command == "100000") | .mean) as $l |
  "10000 lines: \($s) s, peak \($small) KiB",
  "100000 lines: \($l) s, peak \($large) KiB",
  "time ratio: \($l / $s)"' "$work/times.json"
