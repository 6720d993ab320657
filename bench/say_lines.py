#!/usr/bin/env python3
"""Lines fed to a speaker's standard input, and what was heard, for bench/say_bench.sh.

  say_lines.py feed LINES WRITES EVERY -- COMMAND...
      runs COMMAND with a pipe on its standard input and writes the lines of the file
      LINES to it, one every EVERY seconds (all at once for 0), noting the monotonic
      time of each write in WRITES; then closes the pipe and waits for the end
  say_lines.py first RAW TIMES WRITES
      for each write, the ms from it to the arrival of the monitor's piece that holds
      the first sound after it, one a line: RAW is the recording (raw s16le mono),
      TIMES its "monotonic-seconds total-samples" pieces (line_gaps.py record). An
      upper bound by up to a piece, alike for every speaker
"""
import subprocess
import sys
import time

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import line_gaps  # noqa: E402


def feed(lines_path, writes_path, every, command):
    lines = open(lines_path, "rb").read().splitlines(keepends=True)
    speaker = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    with open(writes_path, "w") as writes:
        if every == 0:
            writes.write(f"{time.monotonic():.6f}\n")
            speaker.stdin.write(b"".join(lines))
            speaker.stdin.flush()
        else:
            for line in lines:
                writes.write(f"{time.monotonic():.6f}\n")
                speaker.stdin.write(line)
                speaker.stdin.flush()
                time.sleep(every)
    speaker.stdin.close()
    speaker.wait()


def first(raw_path, times_path, writes_path):
    pieces = [tuple(map(float, line.split())) for line in open(times_path)]
    samples = line_gaps.samples_of(raw_path)
    writes = [float(line) for line in open(writes_path)]
    for at in writes:
        # The line's sound can only be in the pieces that arrived after its write.
        index = int(max([total for t, total in pieces if t <= at], default=0))
        while index < len(samples) and -line_gaps.QUIET < samples[index] < line_gaps.QUIET:
            index += 1
        heard = next((t for t, total in pieces if total > index), None)
        if heard is not None and index < len(samples):
            print(f"{(heard - at) * 1000:.2f}")


if __name__ == "__main__":
    if sys.argv[1] == "feed":
        feed(sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[6:])
    elif sys.argv[1] == "first":
        first(sys.argv[2], sys.argv[3], sys.argv[4])
