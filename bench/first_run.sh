#!/usr/bin/env bash
# First run as a new user has it: from `git clone` to the reader's question on an
# 80x25 tmux screen, through scripts/run (which builds the two programs), beside
# its peer, the whole build that scripts/run used to do (every target, tests and
# benchmarks) followed by scripts/run; on 2 cores (taskset -c 0,1) and on all.
# hyperfine gives mean, spread and range. The packages are taken as installed
# (downloading them is the network's time, not the build's), and the speech goes
# to a private PulseAudio.
# Usage: bench/first_run.sh [RUNS] [BRANCH]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

if [ "${1:-}" = "--once" ]; then
  # One run: --once WORK CPUS MODE BRANCH. Leaves WORK for the next --prepare.
  work=$2 cpus=$3 mode=$4 branch=$5
  mkdir -p "$work" && mkdir -m 0700 "$work/xdg"
  git clone -q --branch "$branch" "$top" "$work/talkron"
  run="cd '$work/talkron' && "
  [ "$mode" = whole ] && run+="scripts/build -DBUILD_TESTING=ON >/dev/null && "
  run+="scripts/run"
  tmux -L first-run new-session -d -s first -x 80 -y 25 \
    "XDG_RUNTIME_DIR='$work/xdg' taskset -c $cpus bash -c \"$run\"; sleep 60"
  for _ in $(seq 6000); do
    tmux -L first-run capture-pane -p -t first 2>/dev/null | grep -q "Enter the Name" && break
    sleep 0.05
  done
  tmux -L first-run capture-pane -p -t first | grep -q "Enter the Name" || {
    tmux -L first-run capture-pane -p -t first >&2
    exit 1
  }
  exit 0
fi

runs=${1:-3}
branch=${2:-$(git -C "$top" rev-parse --abbrev-ref HEAD)}
base=$(mktemp -d)
finish() {
  XDG_RUNTIME_DIR=$base/run/xdg "$base/run/talkron/build/driver/sbtalker" --unload >/dev/null 2>&1 || true
  tmux -L first-run kill-server 2>/dev/null || true
  "$top/tests/pulse/private-pulse-stop" "$base/pulse" >/dev/null 2>&1 || true
  rm -rf "$base"
}
trap finish EXIT
eval "$("$top/tests/pulse/private-pulse" "$base/pulse")"
# Between runs: the last run's driver unloaded, its screen and clone gone.
prepare="XDG_RUNTIME_DIR=$base/run/xdg $base/run/talkron/build/driver/sbtalker --unload >/dev/null 2>&1;
  tmux -L first-run kill-server 2>/dev/null; rm -rf $base/run; true"
all=0-$(($(nproc) - 1))
once="$here/first_run.sh --once $base/run"
hyperfine --runs "$runs" --prepare "$prepare" --export-json "$base/times.json" \
  -n "scripts/run, 2 cores" "$once 0,1 run $branch" \
  -n "whole build + scripts/run, 2 cores" "$once 0,1 whole $branch" \
  -n "scripts/run, $(nproc) cores" "$once $all run $branch" \
  -n "whole build + scripts/run, $(nproc) cores" "$once $all whole $branch" >&2
jq -r '.results[] | "\(.command): mean \(.mean | . * 10 | round / 10) s ± \(.stddev | . * 10 | round / 10) s, range \(.min | . * 10 | round / 10)–\(.max | . * 10 | round / 10) s"' \
  "$base/times.json"
