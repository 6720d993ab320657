#!/usr/bin/env python3
"""The sessions of bench/session_pace.sh, and their figures (run by it, not by hand).

Each session: IDLE seconds with the driver idle (from the last reader's end), then
talkron in its own tmux screen: the question is heard, the file name typed, Enter;
0.5 s into a line a V is pressed (line 1 in the first session, 2 in the next, up to
4, then 1 again); the reading runs to the end of the file. espeak-ng reads the same
file from the moment of Enter to the private PulseAudio's second sink. Both sinks'
monitors are recorded all along, and every line of the driver's --log file is
stamped with the time it appeared.

  session_pace.py WORK TALKRON RUNTIME LOG FILE SESSIONS IDLE TALKRON_WAV ESPEAK_WAV

All times are CLOCK_REALTIME (Python's time.time(), bash's EPOCHREALTIME), the one
clock that both the tmux shell and this script can read.
"""
import array
import os
import statistics
import subprocess
import sys
import threading
import time
import wave

RATE = 22050
QUIET = 164  # 0.5 % of full scale, as bench/line_gaps.py
MIN_GAP_S = 0.2  # a silence this long or longer parts two lines
SINKS = {"talkron": "talkron", "espeak": "peer"}
V_LINES = 4  # V is pressed during line 1, 2, .. V_LINES, one session after the other
V_AFTER_S = 0.5  # how long into that line
# Cross-check tolerances: what the two measures of one figure may differ by.
# A line's call logged -> its first sound heard: the engine's first samples and the
# sink's latency for line 1, the rest of the text before it (the answer's lead) for
# the others.
CALL_TO_SOUND_MAX_S = 0.15
TOTAL_DIFF_MAX_S = 0.15  # wall clock over audio against the recording's delays
WALL_OVER_AUDIO_MAX_S = 1.0


class Recorder:
    """A sink's monitor as raw samples, with the time each piece arrived."""

    def __init__(self, sink):
        self.samples = bytearray()
        self.stamps = []  # (time, total samples so far)
        self.lock = threading.Lock()
        self.process = subprocess.Popen(
            ["parec", "-d", f"{sink}.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=10"], stdout=subprocess.PIPE, bufsize=0)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            data = self.process.stdout.read(441 * 2)  # 20 ms
            if not data:
                return
            now = time.time()
            with self.lock:
                self.samples += data
                self.stamps.append((now, len(self.samples) // 2))

    def stop(self):
        self.process.terminate()
        self.process.wait()

    def clock(self, start, end):
        """(offset, rate): sample s was made at offset + s / rate, from the pieces
        that arrived between start and end. The null sink's clock is not the wall
        clock, so the rate is a least-squares fit; the offset is the earliest
        arrival against that rate (a piece is read at the earliest when made)."""
        with self.lock:
            points = [(t, s) for t, s in self.stamps if start <= t <= end]
        n = len(points)
        if n < 2:
            raise SystemExit("the monitor's recording does not cover the session")
        mean_t = sum(t for t, _ in points) / n
        mean_s = sum(s for _, s in points) / n
        cov = sum((t - mean_t) * (s - mean_s) for t, s in points)
        var = sum((s - mean_s) ** 2 for _, s in points)
        seconds_per_sample = cov / var
        offset = min(t - s * seconds_per_sample for t, s in points)
        return offset, 1.0 / seconds_per_sample

    def between(self, first, last):
        with self.lock:
            data = bytes(self.samples[2 * max(first, 0):2 * last])
        return array.array("h", data)

    def heard_since(self, seconds):
        """Whether anything above the quiet level came in the last SECONDS."""
        with self.lock:
            data = bytes(self.samples[-2 * int(seconds * RATE):])
        return any(not -QUIET < x < QUIET for x in array.array("h", data))


class LogWatch:
    """The driver's --log file, each new line stamped with when it appeared."""

    def __init__(self, path):
        self.path = path
        self.lines = []  # (time, line)
        self.lock = threading.Lock()
        threading.Thread(target=self._follow, daemon=True).start()

    def _follow(self):
        while not os.path.exists(self.path):
            time.sleep(0.002)
        with open(self.path, "rb") as log:
            pending = b""
            while True:
                data = log.read()
                if not data:
                    time.sleep(0.002)
                    continue
                now = time.time()
                pending += data
                *whole, pending = pending.split(b"\n")
                with self.lock:
                    self.lines += [(now, line.decode(errors="replace")) for line in whole]

    def since(self, start):
        with self.lock:
            return [(t, line) for t, line in self.lines if t >= start]

    def wait_for(self, start, text, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for t, line in self.since(start):
                if text in line:
                    return t
            time.sleep(0.002)
        return None


def segments(samples, first=0):
    """(start, end) sample indexes of each sound, parted by silences of MIN_GAP_S."""
    min_gap = int(MIN_GAP_S * RATE)
    found = []
    start = last_loud = None
    for i, x in enumerate(samples):
        if -QUIET < x < QUIET:
            continue
        if start is None:
            start = i
        elif i - last_loud > min_gap:
            found.append((start + first, last_loud + 1 + first))
            start = i
        last_loud = i
    if start is not None:
        found.append((start + first, last_loud + 1 + first))
    return found


def wav_segments(path):
    with wave.open(path) as w:
        samples = array.array("h", w.readframes(w.getnframes()))
    return segments(samples), len(samples)


class Tmux:
    def __init__(self, work):
        self.env = dict(os.environ, TMUX_TMPDIR=work)

    def __call__(self, *args):
        subprocess.run(["tmux", "-f", "/dev/null", "-L", "session-pace", *args], env=self.env,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def keys(self, *keys):
        """Sends the keys; the time they reached the screen's terminal is taken as
        the middle of the call (a few ms)."""
        before = time.time()
        self("send-keys", "-t", "reader", *keys)
        return (before + time.time()) / 2


def wait_heard_and_over(recorder, timeout):
    """Waits until a sound has come and then 0.4 s of silence."""
    deadline = time.time() + timeout
    while time.time() < deadline and not recorder.heard_since(0.1):
        time.sleep(0.02)
    while time.time() < deadline and recorder.heard_since(0.4):
        time.sleep(0.02)


def v_line(number):
    return (number - 1) % V_LINES + 1


def session(number, args, tmux, recorders, log):
    work, talkron, runtime, _, name = args[:5]
    end_file = f"{work}/end.{number}"
    script = (f"cd '{work}' && XDG_RUNTIME_DIR='{runtime}' '{talkron}' /Q; status=$?; "
              f"echo \"$EPOCHREALTIME $status\" >'{end_file}'")
    begin = time.time()
    tmux("new-session", "-d", "-s", "reader", "-x", "80", "-y", "25", "bash", "-c", script)
    if log.wait_for(begin, "Enter the Name", 10) is None:
        raise SystemExit(f"session {number}: the question never came to the driver")
    wait_heard_and_over(recorders["talkron"], 10)
    tmux.keys("-l", name)
    time.sleep(0.2)
    peer_env = dict(os.environ, PULSE_SINK=SINKS["espeak"])
    peer_start = time.time()
    peer = subprocess.Popen(["espeak-ng", "-f", f"{work}/{name}"], env=peer_env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    enter = tmux.keys("Enter")
    line_call = log.wait_for(enter, f"This is line {v_line(number)} ", 15)
    if line_call is not None:
        time.sleep(max(0.0, line_call + V_AFTER_S - time.time()))
        tmux.keys("-l", "V")
    deadline = time.time() + 120
    peer_end = None
    while (peer_end is None or not os.path.exists(end_file)) and time.time() < deadline:
        if peer_end is None and peer.poll() is not None:
            peer_end = time.time()
        time.sleep(0.002)
    if peer_end is None:
        peer.wait()
        peer_end = time.time()
    time.sleep(0.5)  # the last pieces of both recordings
    # A reader that never ended counts as ending now.
    end_text = open(end_file).read().split() if os.path.exists(end_file) else [
        str(time.time()), "none (it did not end)"]
    try:
        tmux("kill-session", "-t", "reader")
    except subprocess.CalledProcessError:
        pass  # it ended with the reader
    return {"begin": begin, "enter": enter, "end": float(end_text[0]), "status": end_text[1],
            "peer_start": peer_start, "peer_end": peer_end, "log": log.since(begin)}


def heard(recorder, start, end, reference, skip):
    """The sounds recorded between START and END against the reference file's
    (less its first SKIP sounds): first sound, added silence at each line end,
    line starts, and the wall time over the audio's length."""
    offset, rate = recorder.clock(start - 10, end + 0.5)
    at = lambda t: int((t - offset) * rate)
    when = lambda s: offset + s / rate
    got = segments(recorder.between(at(start), at(end + 0.3)), at(start))
    ref, ref_total = reference
    ref = ref[skip:]
    result = {"rate": rate, "count": len(got), "expected": len(ref)}
    result["first"] = when(got[0][0]) - start if got else float("nan")
    result["starts"] = [when(s) for s, _ in got]
    audio = (ref_total - ref[0][0]) / rate
    result["over"] = (end - start) - audio
    if len(got) == len(ref):
        result["added"] = [((b[0] - a[1]) - (d[0] - c[1])) / rate
                           for a, b, c, d in zip(got, got[1:], ref, ref[1:])]
    return result


def worst_gap(result):
    """The most silence added at a line end, in ms, and the line it followed."""
    if "added" not in result:
        return "-"
    worst = max(range(len(result["added"])), key=lambda i: result["added"][i])
    return f"{result['added'][worst] * 1000:.0f}@{worst + 1}"


def spread(values, unit=1000.0):
    if not values:
        return "-"
    values = sorted(v * unit for v in values)
    p10, p90 = (values[0], values[-1]) if len(values) < 3 else (
        statistics.quantiles(values, n=10, method="inclusive")[0],
        statistics.quantiles(values, n=10, method="inclusive")[-1])
    return (f"median {statistics.median(values):8.1f}  worst {values[-1]:8.1f}  "
            f"p10..p90 {p10:7.1f}..{p90:7.1f}  min {values[0]:7.1f}  (n={len(values)})")


def main():
    args = sys.argv[1:]
    work, _, _, log_path, name, sessions, idle, talkron_wav, espeak_wav = args
    sessions, idle = int(sessions), float(idle)
    lines = sum(1 for _ in open(f"{work}/{name}"))
    references = {"talkron": wav_segments(talkron_wav), "espeak": wav_segments(espeak_wav)}
    # The talkron reference holds the question before the lines.
    skips = {"talkron": len(references["talkron"][0]) - lines, "espeak": 0}
    for program, (found, _) in references.items():
        if len(found) - skips[program] != lines:
            raise SystemExit(f"{program}'s reference file has {len(found)} sounds for {lines} lines")
    recorders = {program: Recorder(sink) for program, sink in SINKS.items()}
    log = LogWatch(log_path)
    tmux = Tmux(work)
    time.sleep(1)  # the recorders running
    print(f"{sessions} sessions of {lines} lines, {idle:g} s idle before each, V during line "
          f"1..{V_LINES} in turn; times in ms, 'over' = wall time over the audio's length in s")
    print("'worst gap@N': the most silence added, after line N; V: the line V was pressed in")
    print("sess V | talkron first worst gap@N  over  lost | espeak first worst gap@N  over | "
          "call->sound line 1  worst  total diff | notes")
    rows = []
    last_end = time.time()
    for number in range(1, sessions + 1):
        # Idle from the last reader's end, the driver's last call.
        time.sleep(max(0.0, last_end + idle - time.time()))
        s = session(number, args, tmux, recorders, log)
        last_end = s["end"]
        t = heard(recorders["talkron"], s["enter"], s["end"], references["talkron"],
                  skips["talkron"])
        e = heard(recorders["espeak"], s["peer_start"], s["peer_end"], references["espeak"], 0)
        calls = [stamp for stamp, line in s["log"]
                 if line.startswith("code 7") and "This is line " in line]
        lost = [line for _, line in s["log"] if not line.startswith("code ") and "lost" in line]
        notes = []
        if s["status"] != "0":
            notes.append(f"exit {s['status']}")
        # Independent measures: the driver's call log against the recording.
        call_to_sound = []
        if len(calls) == lines and t["count"] == lines:
            call_to_sound = [sound - call for sound, call in zip(t["starts"], calls)]
        else:
            notes.append(f"{len(calls)} calls, {t['count']} sounds heard for {lines} lines")
        for program, r in (("talkron", t), ("espeak-ng", e)):
            r["total_diff"] = float("nan")
            if "added" in r:
                # The wall clock over the audio is what the recording says was added,
                # less the answer's lead at the end and the process's own exit.
                r["total_diff"] = r["over"] - (r["first"] + sum(r["added"]))
            elif program != "talkron":
                notes.append(f"{program}: {r['count']} sounds heard for {r['expected']}")
        agrees = (call_to_sound and 0 <= min(call_to_sound)
                  and max(call_to_sound) <= CALL_TO_SOUND_MAX_S
                  and abs(t["total_diff"]) <= TOTAL_DIFF_MAX_S)
        peer_agrees = abs(e["total_diff"]) <= TOTAL_DIFF_MAX_S
        if not agrees:
            notes.append("talkron's measures disagree")
        if not peer_agrees:
            notes.append("espeak-ng's measures disagree")
        notes += [line.split(";")[0] for line in lost]
        print(f"{number:4} {v_line(number)} | {t['first'] * 1000:13.0f} {worst_gap(t):>11} "
              f"{t['over']:5.2f} {len(lost):5} | {e['first'] * 1000:12.0f} {worst_gap(e):>11} "
              f"{e['over']:5.2f} | "
              f"{call_to_sound[0] * 1000 if call_to_sound else float('nan'):12.0f} "
              f"{max(call_to_sound, default=float('nan')) * 1000:11.0f} "
              f"{t['total_diff'] * 1000:10.0f} | {'; '.join(notes)}", flush=True)
        log_first = calls[0] - s["enter"] if calls else float("nan")
        rows.append({"number": number, "log_first": log_first, "t": t, "e": e, "lost": len(lost), "agrees": agrees,
                     "peer_agrees": peer_agrees, "call_to_sound": call_to_sound})
    for recorder in recorders.values():
        recorder.stop()
    summary(rows, sessions)


def summary(rows, sessions):
    counted = [r for r in rows if r["agrees"]]
    peer_counted = [r for r in rows if r["peer_agrees"]]
    print()
    left_out = lambda key: [i + 1 for i, r in enumerate(rows) if not r[key]] or ""
    print(f"Figures over the sessions whose independent measures agree: talkron "
          f"{len(counted)} of {sessions} {left_out('agrees')}, espeak-ng {len(peer_counted)} "
          f"of {sessions} {left_out('peer_agrees')}")
    for what, key in (("Enter (espeak-ng: its start) -> first sound, ms", "first"),):
        print(what)
        print(f"  talkron   {spread([r['t'][key] for r in counted])}")
        print(f"  espeak-ng {spread([r['e'][key] for r in peer_counted])}")
    print("added silence at a line end (heard minus in the program's own WAV output), ms")
    print(f"  talkron   {spread([g for r in counted for g in r['t']['added']])}")
    print(f"  espeak-ng {spread([g for r in peer_counted for g in r['e']['added']])}")
    print(f"  talkron, the line end after V: "
          f"{spread([r['t']['added'][v_line(r['number']) - 1] for r in counted])}")
    print("wall time over the audio's length (every session), ms")
    print(f"  talkron   {spread([r['t']['over'] for r in rows])}")
    print(f"  espeak-ng {spread([r['e']['over'] for r in rows])}")
    late = [i + 1 for i, r in enumerate(rows) if not r["t"]["over"] <= WALL_OVER_AUDIO_MAX_S]
    peer_late = [i + 1 for i, r in enumerate(rows) if not r["e"]["over"] <= WALL_OVER_AUDIO_MAX_S]
    print(f"readings more than {WALL_OVER_AUDIO_MAX_S:g} s over their audio: talkron {len(late)} "
          f"{late or ''}, espeak-ng {len(peer_late)} {peer_late or ''}")
    lost_sessions = [i + 1 for i, r in enumerate(rows) if r["lost"]]
    print(f"false losses (\"lost\" lines in the driver's log; its sound server worked all "
          f"along): {sum(r['lost'] for r in rows)} in {len(lost_sessions)} of {sessions} "
          f"sessions {lost_sessions or ''}")
    print("independent measures, talkron (every session)")
    print(f"  Enter -> line 1's call in the driver's log, ms: "
          f"{spread([r['log_first'] for r in rows])}")
    print(f"  driver's call of line 1 logged -> its first sound heard: "
          f"{spread([r['call_to_sound'][0] for r in rows if r['call_to_sound']])}")
    print(f"  the same for lines 2 on (the answer's lead is still to play): "
          f"{spread([d for r in rows for d in r['call_to_sound'][1:]])}")
    print(f"  wall over audio against first sound + added silences, difference: "
          f"{spread([r['t']['total_diff'] for r in rows if r['t']['total_diff'] == r['t']['total_diff']])}")
    print(f"  espeak-ng, the same: "
          f"{spread([r['e']['total_diff'] for r in rows if r['e']['total_diff'] == r['e']['total_diff']])}")


if __name__ == "__main__":
    main()
