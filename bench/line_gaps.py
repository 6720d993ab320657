#!/usr/bin/env python3
"""The silence between lines, for bench/reader_vs_espeak.sh.

  line_gaps.py record OUT.raw OUT.times   < raw s16le mono samples (parec)
      writes the samples and, per piece read, "monotonic-seconds total-samples"
  line_gaps.py rate OUT.times
      the recording's true sample rate: a least-squares fit of samples against the
      monotonic clock (the null sink's clock is not the wall clock)
  line_gaps.py gaps FILE RATE
      the length in ms of every silence of 200 ms or more between two sounds, one a
      line; FILE is raw s16le (a recording) or a WAV file, RATE its samples a second
"""
import array
import sys
import time
import wave

QUIET = 164  # 0.5 % of full scale
MIN_GAP_S = 0.2


def record(raw_path, times_path):
    piece = 441 * 2  # 20 ms at 22050 Hz
    total = 0
    with open(raw_path, "wb") as raw, open(times_path, "w") as times:
        while True:
            data = sys.stdin.buffer.read(piece)
            if not data:
                return
            now = time.monotonic()
            raw.write(data)
            total += len(data) // 2
            times.write(f"{now:.6f} {total}\n")


def rate(times_path):
    points = [tuple(map(float, line.split())) for line in open(times_path)]
    points = points[len(points) // 20:]  # leave out the start-up
    n = len(points)
    mean_t = sum(t for t, _ in points) / n
    mean_s = sum(s for _, s in points) / n
    cov = sum((t - mean_t) * (s - mean_s) for t, s in points)
    var = sum((t - mean_t) ** 2 for t, _ in points)
    print(f"{cov / var:.3f}")


def samples_of(path):
    if path.endswith(".wav"):
        with wave.open(path) as w:
            data = w.readframes(w.getnframes())
    else:
        data = open(path, "rb").read()
    samples = array.array("h")
    samples.frombytes(data[: len(data) // 2 * 2])
    return samples


def gaps(path, sample_rate):
    samples = samples_of(path)
    min_gap = int(MIN_GAP_S * sample_rate)
    heard_before = False
    quiet_run = 0
    for x in samples:
        if -QUIET < x < QUIET:
            quiet_run += 1
            continue
        if heard_before and quiet_run >= min_gap:
            print(f"{quiet_run * 1000.0 / sample_rate:.3f}")
        heard_before = True
        quiet_run = 0


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "record":
        record(sys.argv[2], sys.argv[3])
    elif command == "rate":
        rate(sys.argv[2])
    elif command == "gaps":
        gaps(sys.argv[2], float(sys.argv[3]))
