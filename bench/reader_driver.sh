# Helpers for the reader's whole-process benchmarks (sourced, not run): a work
# directory, private sbtalker drivers, and clean-up on exit.
# Expects: build (the build directory) set by the caller.

talkron=$build/app/talkron
sbtalker=$build/driver/sbtalker
for program in "$talkron" "$sbtalker"; do
  [[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }
done
for tool in hyperfine jq setsid; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/reader_bench.XXXXXX)
driver_pids=()
cleanup() {
  # Drivers started inside a timed command are not this shell's children: each is
  # told to unload through its own private socket.
  local socket
  for socket in "$work"/*/sbtalker/socket; do
    [[ -S $socket ]] || continue
    XDG_RUNTIME_DIR=${socket%/sbtalker/socket} timeout 10 "$sbtalker" --unload >/dev/null 2>&1 || true
  done
  for pid in "${driver_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${driver_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -d $work/pulse ]] && "$(dirname "${BASH_SOURCE[0]}")/../tests/pulse/private-pulse-stop" "$work/pulse"
  rm -rf "$work"
}
trap cleanup EXIT

# prepare_driver NAME: the runtime directory $work/NAME and its FIFO $work/NAME.ready.
prepare_driver() {
  mkdir -m 0700 -p "$work/$1"
  rm -f "$work/$1.ready"
  mkfifo "$work/$1.ready"
}
export -f prepare_driver

# start_driver NAME OUTPUT [PREFIX...]: a private sbtalker with that output, in its
# own runtime directory $work/NAME, which it leaves in driver_run; its pid (or the
# prefix's, e.g. /usr/bin/time's) is driver_pid. PREFIX runs the driver, e.g.
# `taskset -c 0`, whose affinity the driver's worker processes inherit. Exported, so
# that a timed command (hyperfine --shell=bash) can start a driver of its own.
start_driver() {
  local run=$work/$1 line ready
  # The directory and the FIFO are the benchmark's plumbing, not the user's: made
  # once (prepare_driver, untimed), they cost a timed run no process.
  [[ -d $run && -p $run.ready ]] || prepare_driver "$1"
  # The driver's one line on its standard output, once its socket answers, read
  # from a FIFO: the wait, part of what the benchmarks time, takes no process of its
  # own (a look every few ms, each a `sleep`, would take the driver's time on one
  # core). Held open both ways, so that neither end's open waits for the other; one
  # line is written and read a run, so a FIFO made before is empty.
  exec {ready}<>"$run.ready"
  XDG_RUNTIME_DIR=$run setsid "${@:3}" "$sbtalker" --foreground --output "$2" </dev/null \
    >"$run.ready" 2>"$run.log" &
  driver_pid=$!
  driver_pids+=("$driver_pid")
  driver_run=$run
  IFS= read -r -t 10 -u "$ready" line && [[ $line == "sbtalker loaded"* ]] && return
  echo "sbtalker did not start; see $run.log" >&2
  exit 1
}
export -f start_driver
export work sbtalker

# reader_command RUNTIME_DIR FILE: a shell command that reads FILE aloud with talkron
# in quiet mode, the name given on standard input, standard output to /dev/null, with
# no controlling terminal.
reader_command() {
  echo "cd '$work' && printf '%s\n' '$2' | XDG_RUNTIME_DIR='$1' setsid -w '$talkron' /Q >/dev/null"
}

# numbered_file NAME COUNT: COUNT lines of a short sentence each, CR LF ends.
numbered_file() {
  awk -v n="$2" 'BEGIN { for (i = 1; i <= n; i++) printf "This is line %d of the text.\r\n", i }' \
    >"$work/$1"
}
