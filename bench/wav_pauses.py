#!/usr/bin/env python3
"""Pauses as a listener hears them, for bench/prose_bench.sh.

  wav_pauses.py FILE.wav...
      per file: the pauses (runs of near-silence, at most 0.5 % of full scale, of
      150 ms or more between two sounds) and the audible length in seconds (first
      sound to last), as "pauses seconds"
"""
import array
import sys
import wave

QUIET = 164  # 0.5 % of full scale
PAUSE_S = 0.15


def measure(path):
    with wave.open(path) as w:
        rate = w.getframerate()
        samples = array.array("h", w.readframes(w.getnframes()))
    pause = int(PAUSE_S * rate)
    pauses, quiet, first, last = 0, 0, -1, -1
    for i, s in enumerate(samples):
        if -QUIET <= s <= QUIET:
            quiet += 1
            continue
        if first >= 0 and quiet >= pause:
            pauses += 1
        if first < 0:
            first = i
        last, quiet = i, 0
    return pauses, (last - first) / rate if first >= 0 else 0.0


for path in sys.argv[1:]:
    print("%d %.3f" % measure(path))
