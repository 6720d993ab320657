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
sed -n 's/^reconnect (Killed): \([0-9.]*\) ms.*driver start \([0-9.]*\) ms$/\1 \2/p' "$log" |
  sort -n | awk '
    { r[NR] = $1; s[NR] = $2 }
    END {
      if (NR == 0) { print "no rounds measured" > "/dev/stderr"; exit 1 }
      n = asort(r); asort(s)
      med = (n % 2) ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
      smed = (n % 2) ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
      printf "rounds %d\n", n
      printf "reconnect (new driver started -> cut-off line at it): median %.1f ms, spread %.1f-%.1f ms\n", med, r[1], r[n]
      printf "driver start (started -> socket listening), the floor: median %.1f ms, spread %.1f-%.1f ms\n", smed, s[1], s[n]
    }'
