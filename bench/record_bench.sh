#!/usr/bin/env bash
# Recording a 200-line file into each format, whole processes in one hyperfine run
# per core count: talkron /Q through a private sbtalker --output FILE.EXT (from the
# driver's start until `sbtalker --unload` returns, i.e. until the file is complete)
# beside `espeak-ng -f FILE -w OUT.wav`, espeak-ng followed by the format's standard
# encoder at its defaults (flac, oggenc, opusenc, lame), that encoder alone on
# our own WAV, and on more than one core espeak-ng on each of as many parts of the
# lines, at once, each on a core of its own (what the cores give espeak-ng
# itself). All of it runs under taskset on 1, 2, 4 and all the CPUs this script may
# use (counts above nproc skipped). Prints a table per core count: wall-time
# medians and spreads (least to most) and ours over the peer's; the CPU spent (ours:
# the driver with its workers, under /usr/bin/time, and the reader; the peers':
# hyperfine's user + system) and ours over espeak-ng's (and the encoder's); the
# physical limit, espeak-ng's CPU divided by the cores plus the encoder's CPU, and
# our wall time over it; file sizes and bit rates of ours beside the encoder's
# default on the same audio; beside them an independent measure, the driver's own
# elapsed time (/usr/bin/time) over hyperfine's. Last, whether the WAV files
# recorded on each core count are byte for byte the same as on one core (cmp), and
# whether our FLAC file decodes (flac -d) to our WAV file's samples.
# Usage: bench/record_bench.sh BUILD_DIR [RUNS]   (RUNS default 3; CORES="1 4" picks
# core counts; FORMATS="wav flac" picks formats; TEXT=FILE reads the first 200
# non-empty lines of FILE instead of the made-up sentences)
set -euo pipefail
build=$(cd "${1:?usage: record_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reader_driver.sh"
for tool in espeak-ng flac oggenc opusenc lame taskset soxi python3 timeout; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing: /usr/bin/time" >&2; exit 1; }
lines=200
read -ra formats <<<"${FORMATS:-wav flac ogg opus mp3}"
[[ " ${formats[*]} " == *" wav "* ]] || formats=(wav "${formats[@]}")  # espeak-ng's CPU: the limit

# encode FORMAT IN OUT: the format's standard encoder at its defaults.
encode() {
  case $1 in
    flac) flac --silent --force -o "$3" "$2" ;;
    ogg) oggenc --quiet -o "$3" "$2" ;;
    opus) opusenc --quiet "$2" "$3" ;;
    mp3) lame --quiet "$2" "$3" ;;
  esac
}
export -f encode

# split_espeak DIR CPUS...: espeak-ng on each of DIR's parts of the lines at once,
# each on a core of its own (part.N on the N-th CPU given): what this machine's
# cores give espeak-ng itself when its work divides perfectly, start-ups and all.
split_espeak() {
  local dir=$1 i=0 part
  shift
  local cpus=("$@")
  for part in "$dir"/part.*; do
    [[ $part == *.wav ]] && continue
    # The core counted here: a command put in the background is expanded in its
    # own subshell.
    local cpu=${cpus[i]}
    ((++i))
    taskset -c "$cpu" espeak-ng -f "$part" -w "$part.wav" &
  done
  wait
}
export -f split_espeak

# Ordinary sentences of 6 to 20 words a line, the same on every machine: words taken
# in turn from a passage, each line's length from a fixed pseudo-random sequence.
if [[ -n ${TEXT:-} ]]; then
  awk -v n="$lines" 'NF > 0 && count < n { sub(/\r$/, ""); printf "%s\r\n", $0; ++count }' \
    "$TEXT" >"$work/lines.txt"
else
awk -v n="$lines" 'BEGIN {
  passage = "The old house stood at the end of a narrow road, where the fields gave way " \
    "to a line of tall trees. Every morning the baker opened his shop before the sun " \
    "was up, and the smell of warm bread drifted down the street. Children walked to " \
    "school in small groups, talking about the games they would play after lessons. " \
    "In the afternoon the wind turned cold, and the clouds over the hills grew dark " \
    "and heavy. A farmer led his horses back to the barn, while his daughter counted " \
    "the sheep that had wandered too far from the gate. By evening the lamps were lit " \
    "in every window, and the village was quiet except for a dog barking somewhere " \
    "near the river. Travellers who passed through often said it was the most " \
    "peaceful place they had ever seen, though few of them stayed longer than a night."
  words = split(passage, word, " ")
  seed = 20261225; next_word = 1
  for (i = 1; i <= n; i++) {
    seed = (seed * 48271) % 2147483647
    count = 6 + seed % 15
    line = ""
    for (j = 1; j <= count; j++) {
      w = word[next_word]; next_word = next_word % words + 1
      if (j == 1) w = toupper(substr(w, 1, 1)) substr(w, 2)
      if (j == count) { sub(/[.,]$/, "", w); w = w "." }
      line = line (j > 1 ? " " : "") w
    }
    printf "%s\r\n", line
  }
}' >"$work/lines.txt"
fi

# The CPUs this script may run on, in order; a core count takes the first ones.
mapfile -t cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
counts=()
for count in ${CORES:-1 2 4 ${#cpus[@]}}; do
  ((count <= ${#cpus[@]})) || continue
  [[ " ${counts[*]} " == *" $count "* ]] || counts+=("$count")
done

# record NAME OUTPUT CPUS [PREFIX...]: talkron reads the file into a private driver
# with that output, the driver started under PREFIX and `taskset -c CPUS`, and
# unloaded; returns once the file is complete.
record() {
  start_driver "$1" "$2" "${@:4}" taskset -c "$3" || return
  local reader_time=()
  [[ $# -gt 3 ]] && reader_time=(/usr/bin/time -a -f '%e %U %S' -o "${*: -1}.reader")
  (cd "$work" && printf 'lines.txt\n' |
    XDG_RUNTIME_DIR=$driver_run taskset -c "$3" setsid -w "${reader_time[@]}" "$talkron" /Q \
      >/dev/null) || return
  XDG_RUNTIME_DIR=$driver_run "$sbtalker" --unload >/dev/null
}
export -f record
export talkron

for count in "${counts[@]}"; do
  list=$(IFS=,; echo "${cpus[*]:0:count}")
  dir=$work/cores$count
  mkdir -p "$dir"
  # Our own audio, for the encoders alone and for the comparison across core counts.
  record "setup$count" "$dir/recorded.wav" "$list"
  wait "$driver_pid"
  # Every run writes a new file, as a recording of a book does: the command's files
  # of the last run are removed beforehand, untimed (a --prepare of each command's
  # own). Emptying a file the size of a book costs whoever writes it the file
  # system's freeing of its blocks (some 20 ms on a file system mounted with
  # discard), which is not recording.
  commands=() prepares=()
  for format in "${formats[@]}"; do
    # Each run's driver under /usr/bin/time: its elapsed and CPU time, one line a run.
    q=$(printf '%q ' "$count-$format" "$dir/ours.$format" "$list" \
      /usr/bin/time -a -f '%e %U %S' -o "$dir/$format.times")
    commands+=(-n "ours $format" "record $q")
    prepares+=(--prepare "rm -f '$dir/ours.$format' && prepare_driver '$count-$format'")
    if [[ $format == wav ]]; then
      commands+=(-n "espeak $format"
        "taskset -c $list espeak-ng -f '$work/lines.txt' -w '$dir/espeak.wav'")
      prepares+=(--prepare "rm -f '$dir/espeak.wav'")
      if ((count > 1)); then
        # The lines in as many parts as cores, whole lines, about the same size.
        split -n "l/$count" -d "$work/lines.txt" "$dir/part."
        commands+=(-n "espeak split" "split_espeak '$dir' ${cpus[*]:0:count}")
        prepares+=(--prepare "rm -f '$dir'/part.*.wav")
      fi
    else
      commands+=(-n "espeak $format" "taskset -c $list bash -c \"espeak-ng -f '$work/lines.txt' \
-w '$dir/espeak-$format.wav' && encode $format '$dir/espeak-$format.wav' '$dir/espeak.$format'\""
        -n "encoder $format"
        "taskset -c $list bash -c \"encode $format '$dir/recorded.wav' '$dir/encoded.$format'\"")
      prepares+=(--prepare "rm -f '$dir/espeak-$format.wav' '$dir/espeak.$format'"
        --prepare "rm -f '$dir/encoded.$format'")
    fi
  done
  hyperfine --shell=bash --runs "$runs" --export-json "$dir/times.json" "${prepares[@]}" \
    "${commands[@]}" >&2
  python3 - "$dir" "$count" "$list" "${formats[@]}" <<'PY'
import json, os, statistics, subprocess, sys
directory, count, cpu_list = sys.argv[1:4]
formats = sys.argv[4:]
results = {r["command"]: r for r in json.load(open(f"{directory}/times.json"))["results"]}
def soxi(option, path):
    return float(subprocess.check_output(["soxi", option, path]))
seconds = soxi("-s", f"{directory}/recorded.wav") / soxi("-r", f"{directory}/recorded.wav")
def timed(name):
    r = results[name]
    return r["median"], f"{r['median']:.3f} s ({r['min']:.3f} to {r['max']:.3f})"
def size(path):
    n = os.path.getsize(path)
    return n, f"{n / 1e6:.2f} MB, {n * 8 / seconds / 1000:.1f} kbit/s"
def driver_time(fmt):
    rows = [list(map(float, line.split())) for line in open(f"{directory}/{fmt}.times")]
    reader = [list(map(float, line.split())) for line in open(f"{directory}/{fmt}.times.reader")]
    return (statistics.median(r[0] for r in rows),
            statistics.median(a[1] + a[2] + b[1] + b[2] for a, b in zip(rows, reader)))
def cpu(name):
    return results[name]["user"] + results[name]["system"]
names = {"wav": "WAV", "flac": "FLAC", "ogg": "Ogg Vorbis", "opus": "Ogg Opus", "mp3": "MP3"}
encoders = {"flac": "flac", "ogg": "oggenc", "opus": "opusenc", "mp3": "lame"}
cores = int(count)
print(f"\n{count} core{'s' if count != '1' else ''} (taskset -c {cpu_list}); "
      f"our audio {seconds:.1f} s; medians of {len(results['ours wav']['times'])} runs "
      "(least to most)\n")
print("| output | wall: sbtalker + talkron | espeak-ng (+ encoder) | encoder alone on our audio "
      "| wall: ours over the peer | CPU: ours; espeak-ng (+ encoder); ours over it "
      "| physical limit: espeak-ng's CPU / cores + encoder's; our wall over it "
      "| size: ours; the tool's default on our audio; ours over it "
      "| independent: the driver's own elapsed (time) over hyperfine's |")
print("|---|---|---|---|---|---|---|---|---|")
espeak_cpu = cpu("espeak wav")
for fmt in formats:
    ours, ours_text = timed(f"ours {fmt}")
    espeak, espeak_text = timed(f"espeak {fmt}")
    ours_size, ours_size_text = size(f"{directory}/ours.{fmt}")
    elapsed, ours_cpu = driver_time(fmt)
    peer_cpu = cpu(f"espeak {fmt}")
    if fmt == "wav":
        encoder_text, encoder_cpu = "–", 0.0
        tool_size_text = size(f"{directory}/espeak.wav")[1] + " (espeak-ng's audio)"
    else:
        encoder, encoder_text = timed(f"encoder {fmt}")
        encoder_cpu = cpu(f"encoder {fmt}")
        encoder_text += f"; CPU {encoder_cpu:.3f} s"
        espeak_text += f" (`{encoders[fmt]}`)"
        tool_size, tool_size_text = size(f"{directory}/encoded.{fmt}")
        tool_size_text += f"; {ours_size / tool_size:.3f} ×"
    limit = espeak_cpu / cores + encoder_cpu
    print(f"| {names[fmt]} | {ours_text} | {espeak_text} | {encoder_text} "
          f"| {ours / espeak:.2f} × "
          f"| {ours_cpu:.3f} s; {peer_cpu:.3f} s; {ours_cpu / peer_cpu:.2f} × "
          f"| {limit:.3f} s; {ours / limit:.2f} × "
          f"| {ours_size_text}; {tool_size_text} "
          f"| {elapsed:.3f} s, {elapsed / ours:.3f} × |")
if "espeak split" in results:
    ours, ours_text = timed("ours wav")
    split, split_text = timed("espeak split")
    print(f"\nBeside the limit, what these cores give espeak-ng itself: the lines in {cores} "
          f"parts, an espeak-ng on each part on a core of its own, all at once (WAV).\n")
    print("| wall: ours | espeak-ng split in parts | ours over it "
          "| its CPU; over espeak-ng's on the whole text | its wall over the limit |")
    print("|---|---|---|---|---|")
    print(f"| {ours_text} | {split_text} | {ours / split:.2f} × "
          f"| {cpu('espeak split'):.3f} s; {cpu('espeak split') / espeak_cpu:.2f} × "
          f"| {split / (espeak_cpu / cores):.2f} × |")
PY
done

echo
first=$work/cores${counts[0]}/recorded.wav
same() { cmp -s "$1" "$2" && echo "byte for byte the same" || echo "DIFFERENT"; }
for count in "${counts[@]}"; do
  recorded=$work/cores$count/recorded.wav
  line="WAV on $count core(s) (cmp): its timed runs' and its first recording"
  line+=" $(same "$work/cores$count/ours.wav" "$recorded")"
  [[ $recorded == "$first" ]] || line+="; against ${counts[0]} core(s) $(same "$recorded" "$first")"
  echo "$line"
done
for count in "${counts[@]}"; do
  [[ " ${formats[*]} " == *" flac "* ]] || break
  dir=$work/cores$count
  flac --silent --force -d -o "$dir/ours-flac.wav" "$dir/ours.flac" 2>/dev/null
  python3 - "$dir/ours-flac.wav" "$dir/ours.wav" "$count" <<'PY'
import sys, wave
frames = [wave.open(path).readframes(1 << 30) for path in sys.argv[1:3]]
verdict = "the same samples" if frames[0] == frames[1] else "DIFFERENT samples"
print(f"FLAC on {sys.argv[3]} core(s), decoded by flac -d, beside our WAV: {verdict}")
PY
done
