#!/usr/bin/env bash
# Reading a 50-line file aloud, side by side in one run: talkron through sbtalker
# against `espeak-ng -f` on the same file at the same rate (the default voice and
# 175 words a minute), both playing into a private PulseAudio null sink, which takes
# audio in real time. Also the overhead per line: talkron's wall time minus the length
# of everything it had spoken (the question and the 50 lines, from sbtalker's WAV
# output), divided by the 51 texts.
# Usage: bench/reader_vs_espeak.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: reader_vs_espeak.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reader_driver.sh"
command -v espeak-ng >/dev/null && command -v soxi >/dev/null ||
  { echo "missing: espeak-ng or soxi" >&2; exit 1; }

eval "$("$here/../tests/pulse/private-pulse" "$work/pulse")"
numbered_file fifty.txt 50

# What talkron speaks, as audio: the question and every line.
start_driver wav "wav:$work/talkron.wav"
bash -c "$(reader_command "$driver_run" fifty.txt)"
kill "$driver_pid"
wait "$driver_pid" 2>/dev/null || true  # the WAV file is complete once the driver ends
talkron_audio=$(soxi -D "$work/talkron.wav")
espeak-ng -w "$work/espeak.wav" -f "$work/fifty.txt"
espeak_audio=$(soxi -D "$work/espeak.wav")
espeak-ng -w "$work/question.wav" "Enter the Name of the Text file: "
question_audio=$(soxi -D "$work/question.wav")

start_driver pulse pulse
hyperfine --runs "$runs" --export-json "$work/times.json" \
  -n talkron "$(reader_command "$driver_run" fifty.txt)" \
  -n espeak-ng "espeak-ng -f '$work/fifty.txt'" >&2

jq -r --argjson ta "$talkron_audio" --argjson ea "$espeak_audio" --argjson qa "$question_audio" '
  (.results[] | select(.command == "talkron") | .mean) as $t |
  (.results[] | select(.command == "espeak-ng") | .mean) as $e |
  "talkron wall \($t) s (audio \($ta) s, of which the question \($qa) s)",
  "espeak-ng wall \($e) s (audio \($ea) s)",
  "ratio talkron / espeak-ng: \($t / $e)",
  "ratio without the question: \(($t - $qa) / $e)",
  "overhead per line: \((($t - $ta) / 51) * 1000) ms"' "$work/times.json"
