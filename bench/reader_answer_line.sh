#!/usr/bin/env bash
# A very long answer on standard input: talkron takes a line of SIZE characters as
# its file name (held at 255: not found, then the end of input says "Bye Bye"),
# beside `head -n 1` and `wc -l` on the same file, in one hyperfine run; then
# talkron's peak memory.
# Usage: bench/reader_answer_line.sh BUILD_DIR [SIZE_MIB] [RUNS]   (default 64 MiB)
set -euo pipefail
build=$(cd "${1:?usage: reader_answer_line.sh BUILD_DIR [SIZE_MIB] [RUNS]}" && pwd)
mib=${2:-64}
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reader_driver.sh"

{ head -c "$((mib << 20))" /dev/zero | tr '\0' x; printf '\n'; } >"$work/line.txt"
start_driver null null
run=$driver_run
hyperfine --warmup 1 --runs "$runs" \
  -n talkron "cd '$work' && XDG_RUNTIME_DIR='$run' setsid -w '$talkron' /Q <line.txt >/dev/null" \
  -n "head -n 1" "head -n 1 <'$work/line.txt' >/dev/null" \
  -n "wc -l" "wc -l <'$work/line.txt' >/dev/null"
(cd "$work" && XDG_RUNTIME_DIR=$run setsid -w /usr/bin/time -f 'talkron peak: %M KiB' \
  "$talkron" /Q <line.txt 2>&1 >/dev/null | tail -1)
