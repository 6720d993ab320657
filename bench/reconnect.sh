#!/usr/bin/env bash
# The reader's reconnect time: the real driver is killed while talkron reads, a
# new one is started, and the time from starting it to the cut-off line reaching
# it is taken, beside the new driver's own start (to its listening socket), the
# floor that a reconnect cannot go below. Runs the end-to-end restart test ROUNDS
# times (default 10) and prints median and spread (min-max) of both.
# Usage: bench/reconnect.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
rounds=${2:-10}
tests=$build/tests/e2e/e2e_tests
[[ -x $tests ]] || { echo "not built: $tests" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$tests" --gtest_filter='Cases/DriverRestartTest.*/Killed' --gtest_repeat="$rounds" >"$log" 2>&1 ||
  { cat "$log" >&2; exit 1; }
pairs=$(sed -n 's/^reconnect (Killed): \([0-9.]*\) ms.*driver start \([0-9.]*\) ms$/\1 \2/p' "$log")
[[ -n $pairs ]] || { echo "no rounds measured" >&2; cat "$log" >&2; exit 1; }
# stats COLUMN: "median M ms, spread MIN-MAX ms" over the rounds.
stats() {
  cut -d' ' -f"$1" <<<"$pairs" | sort -n | awk '
    { v[NR] = $1 }
    END {
      med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "median %.1f ms, spread %.1f-%.1f ms", med, v[1], v[NR]
    }'
}
echo "rounds $(wc -l <<<"$pairs")"
echo "reconnect (new driver started -> cut-off line at it): $(stats 1)"
echo "driver start (started -> socket answering), the floor: $(stats 2)"
