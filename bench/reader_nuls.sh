#!/usr/bin/env bash
# A long run of NUL bytes: talkron reads a file of NULs (one empty line to speak,
# sbtalker's null output) beside `tr -d '\0'` and `cat` on the same file, in one
# hyperfine run. The file is sparse, so all three read it from memory.
# Usage: bench/reader_nuls.sh BUILD_DIR [SIZE] [RUNS]   (SIZE as truncate takes it, default 1G)
set -euo pipefail
build=$(cd "${1:?usage: reader_nuls.sh BUILD_DIR [SIZE] [RUNS]}" && pwd)
size=${2:-1G}
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reader_driver.sh"

truncate -s "$size" "$work/nuls.bin"
start_driver null null
hyperfine --warmup 1 --runs "$runs" \
  -n talkron "$(reader_command "$driver_run" nuls.bin)" \
  -n "tr -d '\\0'" "tr -d '\\0' <'$work/nuls.bin' >/dev/null" \
  -n cat "cat '$work/nuls.bin' >/dev/null"
