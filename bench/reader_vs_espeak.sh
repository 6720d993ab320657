#!/usr/bin/env bash
# Reading a 100-line file aloud, side by side in one run: talkron through sbtalker
# against `espeak-ng -f` on the same file at the same rate (the default voice, 175
# words a minute), both playing into a private PulseAudio null sink, whose monitor is
# recorded. Three rounds (or RUNS), each reported, then the median and spread:
#  - added silence at a line end: the silence heard between two lines minus the
#    silence between them in the same program's WAV output (sbtalker --output wav:,
#    espeak-ng -w), at each boundary; the physical limit is 0;
#  - wall time, and each program's wall time over the length of its own audio at
#    the sink (talkron's includes its question, which espeak-ng does not say; the
#    two programs' audio differs a little, as espeak-ng -f pauses between lines by
#    its own rules): the ratio of talkron's to espeak-ng's compares them on the
#    same audio; the limit of each is 1;
#  - talkron's overhead per line: its wall time minus the time its audio takes on
#    the sink, over the 101 texts (the question and the lines); the limit is
#    slightly below 0, as the last text is answered before its lead has played.
# The null sink's clock is not the monotonic clock: its true rate comes from a fit
# of the recorded samples against the monotonic clock, and audio lengths are taken
# at that rate.
# Usage: bench/reader_vs_espeak.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: reader_vs_espeak.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reader_driver.sh"
for tool in espeak-ng parec python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
gaps=$here/line_gaps.py
lines=100

eval "$("$here/../tests/pulse/private-pulse" "$work/pulse")"
numbered_file lines.txt "$lines"

# What each program plays, as a file, and the silences in it.
start_driver wav "wav:$work/talkron.wav"
bash -c "$(reader_command "$driver_run" lines.txt)"
kill "$driver_pid"
wait "$driver_pid" 2>/dev/null || true  # the WAV file is complete once the driver ends
espeak-ng -w "$work/espeak.wav" -f "$work/lines.txt"
python3 "$gaps" gaps "$work/talkron.wav" 22050 >"$work/talkron.gaps"
python3 "$gaps" gaps "$work/espeak.wav" 22050 >"$work/espeak.gaps"
samples_of() { python3 -c "import wave,sys; print(wave.open(sys.argv[1]).getnframes())" "$1"; }
talkron_samples=$(samples_of "$work/talkron.wav")
espeak_samples=$(samples_of "$work/espeak.wav")

# recorded NAME COMMAND: runs COMMAND while the monitor is recorded; its wall time
# in seconds goes to $work/NAME.wall, the recording to NAME.raw and NAME.times.
recorded() {
  parec -d talkron.monitor --raw --format=s16le --rate=22050 --channels=1 --latency-msec=10 \
    > >(python3 "$gaps" record "$work/$1.raw" "$work/$1.times") &
  local recorder=$!
  sleep 0.5
  local start end
  start=$(date +%s.%N)
  bash -c "$2"
  end=$(date +%s.%N)
  sleep 0.5
  kill "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
  sleep 0.2  # the recording's last pieces written
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$end" \
    >"$work/$1.wall"
}

start_driver pulse pulse
echo "round  program    added silence ms: median  p10    p90   | wall s   wall/audio | ratio  | overhead/line ms  | sink clock ppm"
for round in $(seq "$runs"); do
  recorded talkron "$(reader_command "$driver_run" lines.txt)"
  recorded espeak "espeak-ng -f '$work/lines.txt'"
  python3 - "$work" "$round" "$gaps" "$talkron_samples" "$espeak_samples" <<'PY'
import statistics, subprocess, sys
work, round_no, gaps, talkron_samples, espeak_samples = sys.argv[1:6]
audio_samples = {"talkron": int(talkron_samples), "espeak": int(espeak_samples)}
def fitted(name):
    return float(subprocess.check_output([sys.executable, gaps, "rate", f"{work}/{name}.times"]))
def gap_list(path, rate):
    out = subprocess.check_output([sys.executable, gaps, "gaps", path, str(rate)]).split()
    return [float(x) for x in out]
results = {}
for name in ("talkron", "espeak"):
    rate = fitted(name)
    heard = gap_list(f"{work}/{name}.raw", rate)
    # The file's gaps, played at the sink's rate.
    wav = [g * 22050 / rate for g in map(float, open(f"{work}/{name}.gaps").read().split())]
    wall = float(open(f"{work}/{name}.wall").read())
    if len(heard) != len(wav):
        print(f"{round_no:>5}  {name:9}  {len(heard)} silences heard, {len(wav)} in the file: not compared")
        results[name] = None
        continue
    added = sorted(h - w for h, w in zip(heard, wav))
    deciles = statistics.quantiles(added, n=10)
    results[name] = (statistics.median(added), deciles[0], deciles[-1], wall, rate,
                     wall / (audio_samples[name] / rate))
t, e = results["talkron"], results["espeak"]
for name, r in (("talkron", t), ("espeak-ng", e)):
    if r is None:
        continue
    median, p10, p90, wall, rate, own = r
    ppm = (rate / 22050 - 1) * 1e6
    line = f"{round_no:>5}  {name:9}  {median:27.2f} {p10:6.2f} {p90:6.2f} | {wall:7.3f}  {own:10.5f}"
    if name == "talkron" and e is not None:
        overhead = (wall - int(talkron_samples) / rate) / 101 * 1000
        line += f" | {own / e[5]:6.4f} | {overhead:16.2f}  | {ppm:+.0f}"
    else:
        line += f" | {'':6} | {'':16}  | {ppm:+.0f}"
    print(line)
with open(f"{work}/rounds", "a") as rounds:
    if t is not None and e is not None:
        rounds.write(f"{t[0]} {e[0]} {t[5] / e[5]}\n")
PY
done
python3 - "$work/rounds" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
if rows:
    for i, what in enumerate(("added silence, talkron (ms)", "added silence, espeak-ng -f (ms)",
                              "wall over own audio, talkron / espeak-ng -f")):
        values = [r[i] for r in rows]
        print(f"median over rounds, {what}: {statistics.median(values):.4f} "
              f"(spread {min(values):.4f} .. {max(values):.4f}, {len(values)} rounds)")
PY
