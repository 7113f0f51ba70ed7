#!/usr/bin/env python3
"""Live playing and MIDI input through a real JACK server (the dummy driver, no sound card needed).

    live_test.py --bin BUILD --probe LIVE_PROBE TEST

Each test starts its own jackd under a private server name (JACK_DEFAULT_SERVER) and always stops it,
records what orvane plays with live_probe (a JACK client that can also send MIDI), and compares the
recording with the -out file of the same run. Every wait has a timeout.

A busy machine can make the device fall behind: orvane counts what it saw ("Audio output fell behind N
times."), the probe counts the server's late cycles (xruns). Such a run is a condition of its own, not a
fault: its recording may have gaps, repeated or missing cycles, so it is compared with the file stretch
by stretch, and a failure on it is tried again with more latency. A run that did not fall behind must
match the file sample for sample, with its events within the latency of their messages.
"""
import argparse, array, bisect, os, re, signal, struct, subprocess, sys, tempfile, time

RATE = 48000
JACK_PERIOD = 256
LATENCY_MS = 150          # raised for the next try when a loaded machine made the output fall behind
FELL_BEHIND = 0           # this try: the times orvane's output fell behind, and the server's xruns
XRUNS = 0
TRIES = 4

ORC_PLAY = """global { srate 48000; krate 100; outchannels 2; }
instr tone(f) {
  asig p;
  p = p + f / 48000;
  if (p > 1) { p = p - 1; }
  output(sin(6.2831853 * p) * 0.3, p * 0.2);
}
"""
SCO_PLAY = "0 tone 1.2 440\n0.5 tone 0.5 660\n"

# A click marks the start; a MIDI key holds a level of note / 128 scaled by controller 7.
ORC_MIDI = """global { srate 48000; krate 100; outchannels 2; }
instr click() { output(0.5, -0.5); turnoff; }
instr key(note, vel) preset 0 {
  asig a;
  a = note / 128 * MIDIctrl[7] / 127;
  output(a, -a);
}
"""


class Failure(Exception):
    pass


class ServerRefused(Failure):
    """The private server turned a client away ("Cannot create new client" when a client that had just
    ended left it a broken notification pipe): the machine's, not orvane's, and worth another try."""


def check(cond, what):
    if not cond:
        raise Failure(what)


def read_wav_floats(path):
    """The frames of a 32-bit float WAV file, as (channels, flat array)."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", f"{path} is not a WAV file")
    pos, channels, samples = 12, 0, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
        elif cid == b"data":
            samples = array.array("f")
            samples.frombytes(body[:len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    check(samples is not None and channels == 2, f"{path}: no stereo data chunk")
    return samples


def read_raw(path):
    a = array.array("f")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    return a


def first_sound(samples):
    for i, v in enumerate(samples):
        if v != 0.0:
            return i // 2
    return -1


class Jack:
    """A private jackd on the dummy driver; stopped on exit whatever happened.

    The names come from a small fixed set: JACK's machine-wide registry holds only a few servers, and it
    gives back the place of a server that died only to a new server of the same name."""

    NAMES = [f"orvane-test-{i}" for i in range(4)]

    def __init__(self, tmp, rate=RATE):
        self.proc = None
        for name in self.NAMES:
            self.name = name
            self.log_path = os.path.join(tmp, "jackd.log")
            self.env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_AUDIO_RESERVATION="1",
                            ORVANE_TEST_JACK_LOG=self.log_path)
            with open(self.log_path, "wb") as log:
                self.proc = subprocess.Popen(
                    ["jackd", "--no-realtime", "-t", "10000", "-n", name, "-d", "dummy", "-r", str(rate), "-p",
                     str(JACK_PERIOD)], env=self.env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            try:
                self.proc.wait(timeout=1)   # a name in use ends it at once
            except subprocess.TimeoutExpired:
                return
        raise Failure("no JACK server could be started under any of " + ", ".join(self.NAMES))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)


class Probe:
    def __init__(self, jack, tmp, name, messages=()):
        self.raw = os.path.join(tmp, name + ".raw")
        # libjack talks on standard error; a pipe nobody reads would stall the probe.
        self.log = open(os.path.join(tmp, name + ".log"), "wb")
        self.proc = subprocess.Popen([ARGS.probe, name, self.raw] + list(messages), env=jack.env,
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()  # the probe gives up by itself after 10 s without a server
        check(line.strip() == "ready", f"live_probe did not start: {line!r}")

    def finish(self):
        """Stops the recording; returns (samples, mark, sent frames)."""
        self.proc.send_signal(signal.SIGTERM)
        out, err = self.proc.communicate(timeout=30)
        check(self.proc.returncode == 0, "live_probe failed")
        info = {}
        sent = []
        for line in out.splitlines():
            words = line.split()
            if words[0] == "sent":
                sent.append(int(words[1]))
            else:
                info[words[0]] = int(words[1])
        global XRUNS
        XRUNS += info.get("xruns", 0)
        return read_raw(self.raw), info["mark"], sent

    def kill(self):
        # A client killed outright keeps its server waiting for it at the server's stop (30 s and more):
        # it is asked to end first, as finish() does.
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.log.close()


def note_fell_behind(out):
    global FELL_BEHIND
    m = re.search(r"Audio output fell behind (\d+) times", out)
    FELL_BEHIND += int(m.group(1)) if m else 0


def glitches():
    """How often this try's device fell behind, as orvane and the server saw it."""
    return FELL_BEHIND + XRUNS


def orvane(args, env, cwd, timeout=60):
    r = subprocess.run([os.path.join(os.path.abspath(ARGS.bin), "orvane")] + args, env=env, cwd=cwd, timeout=timeout,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    note_fell_behind(r.stdout)
    if "No audio output device found." in r.stdout and server_refused(env):
        raise ServerRefused(f"the JACK server turned orvane away:\n{r.stdout}")
    return r.returncode, r.stdout, r.stderr


def server_refused(env):
    """Whether this try's server log shows it refusing a client."""
    log = env.get("ORVANE_TEST_JACK_LOG")
    try:
        with open(log, "rb") as f:
            return b"Cannot create new client" in f.read()
    except (OSError, TypeError):
        return False


def write(tmp, name, text):
    with open(os.path.join(tmp, name), "w") as f:
        f.write(text)


def aligned_equal(rec, mark, file_samples, out, frames=None):
    """The recording from its first sound equals the file from its first sound, sample for sample
    (`out`, what orvane printed, goes with a failure); after a glitch, stretch by stretch. Returns the
    frame of the file that a frame of the recording (counted from the mark) played."""
    f0 = first_sound(file_samples)
    check(f0 >= 0 and mark >= 0, f"no sound (file from {f0}, recording from {mark})")
    n = len(file_samples) // 2 - f0 if frames is None else frames
    want = file_samples[2 * f0:2 * (f0 + n)]
    if glitches():
        return stretches_equal(rec[2 * mark:], want, out)
    got = rec[2 * mark:2 * (mark + n)]
    check(len(got) == len(want), f"the recording holds {len(got) // 2} frames of the {n} in the file")
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            raise Failure(f"recording and file differ at frame {i // 2} (channel {i % 2 + 1}): {a} != {b}\n{out[-500:]}")
    return lambda r: r


WINDOW = 32        # frames that place a stretch of the recording in the file
SETTLE = 4096      # frames a stretch must match for: more than a gap or a repeat could hide


def stretches_equal(got, want, out):
    """For a run whose device fell behind: the recording is the file in order, cut at no more places than
    twice the times the device fell behind (and once more). At a cut the recording may hold silence or a
    cycle again, and lose cycles of the file; every stretch between the cuts equals the file there, and
    the file's end is heard. Returns the frame of the file that a frame of the recording played."""
    frame = 8
    g, w = got.tobytes(), want.tobytes()
    ng, nw = len(g) // frame, len(w) // frame
    at = lambda b, t: b[frame * t:frame * (t + 1)]
    where = {}
    for j in range(nw - WINDOW + 1):
        where.setdefault(w[frame * j:frame * (j + WINDOW)], []).append(j)

    def late_cycle(t):   # what a late cycle leaves: silence, or the cycle before again
        return at(g, t) == bytes(frame) or (t >= JACK_PERIOD and at(g, t) == at(g, t - JACK_PERIOD))

    def matched(k, q):
        """How many frames from k in the recording equal those from q in the file (at most SETTLE)."""
        n = 0
        for step in (256, 16, 1):
            while n + step <= min(SETTLE, ng - k, nw - q) and \
                    g[frame * (k + n):frame * (k + n + step)] == w[frame * (q + n):frame * (q + n + step)]:
                n += step
        return n

    def resume(i, j):
        """Where the recording (from i on) and the file (near j) go on together for longest, or None."""
        after = i
        while after < ng and late_cycle(after):
            after += 1
        best = None
        for k in dict.fromkeys((i, after)):
            places = where.get(g[frame * k:frame * (k + WINDOW)], []) if k + WINDOW <= ng else []
            lo = bisect.bisect_left(places, j - 8 * JACK_PERIOD)
            hi = bisect.bisect_right(places, j + RATE)
            for q in sorted(places[lo:hi], key=lambda q: abs(q - j))[:2000]:
                n = matched(k, q)
                if best is None or n > best[0]:
                    best = (n, k, q)
        return best[1:] if best else None

    i = j = cuts = 0
    budget = 2 * glitches() + 1
    cut_at = []   # (recording, file) where a stretch ended, and where the next began
    while j < nw:
        if i < ng and at(g, i) == at(w, j):
            i, j = i + 1, j + 1
            continue
        cuts += 1
        check(cuts <= budget, f"the recording leaves the file at {cuts} places (frame {j} of the file), "
                              f"with the device behind {glitches()} times\n{out[-500:]}")
        nxt = resume(i, j)
        check(nxt is not None, f"the recording does not go on with the file after frame {j} of it\n{out[-500:]}")
        # Frames of the recording passed over are only what late cycles leave.
        check(all(late_cycle(t) for t in range(i, nxt[0])),
              f"the recording and the file differ at frame {j} of the file, not by a gap or a repeat\n{out[-500:]}")
        cut_at.append(((i, j), nxt))
        i, j = nxt
    print(f"the device fell behind (orvane {FELL_BEHIND} times, {XRUNS} server xruns); "
          f"the recording matches the file in {cuts + 1} stretches")

    def file_frame(r):
        start = (0, 0)
        for (ei, ej), nxt in cut_at:
            if r < ei:
                break
            if r < nxt[0]:
                return ej   # in a gap: the file's next frame was still to come
            start = nxt
        return start[1] + r - start[0]
    return file_frame


def test_play_matches_file(tmp, jack):
    write(tmp, "t.saol", ORC_PLAY)
    write(tmp, "t.sco", SCO_PLAY)
    probe = Probe(jack, tmp, "rec")
    try:
        st, out, err = orvane(["-orc", "t.saol", "-sco", "t.sco", "-out", "play.wav", "-ofmt", "3", "-play",
                               "-audiodev", "rec", "-latency", str(LATENCY_MS)], jack.env, tmp)
        check(st == 0, f"orvane -play exited {st}:\n{out}{err}")
        check("Playing on 'rec'." in out, f"not played on the probe:\n{out}")
        rec, mark, _ = probe.finish()
    finally:
        probe.kill()
    st, out2, err2 = orvane(["-orc", "t.saol", "-sco", "t.sco", "-out", "file.wav", "-ofmt", "3"], jack.env, tmp)
    check(st == 0, f"orvane exited {st}:\n{out2}{err2}")
    played, rendered = read_wav_floats(os.path.join(tmp, "play.wav")), read_wav_floats(os.path.join(tmp, "file.wav"))
    check(played == rendered, "the -out file of the -play run differs from the one written without -play")
    check(len(rendered) == 2 * RATE * 12 // 10, f"{len(rendered) // 2} frames rendered")
    aligned_equal(rec, mark, played, out)


MIDI_MESSAGES = ["0.5:903c64", "1.0:b0077f", "1.5:803c00"]   # note 60 on, controller 7 to 127, note off


def levels(samples):
    """(frame, value) at every change of the left channel."""
    out, last = [], None
    for i in range(0, len(samples), 2):
        if samples[i] != last:
            out.append((i // 2, samples[i]))
            last = samples[i]
    return out


def test_midi_in_performance(tmp, jack):
    write(tmp, "k.saol", ORC_MIDI)
    write(tmp, "k.sco", "0 click 0.01\n2.2 end\n")
    probe = Probe(jack, tmp, "keys", MIDI_MESSAGES)
    try:
        st, out, err = orvane(["-orc", "k.saol", "-sco", "k.sco", "-out", "live.wav", "-ofmt", "3", "-play",
                               "-audiodev", "keys", "-midiin", "keys", "-latency", str(LATENCY_MS)], jack.env, tmp)
        check(st == 0, f"orvane exited {st}:\n{out}{err}")
        check("MIDI input from 'keys:midi_out'." in out, f"MIDI not taken from the probe:\n{out}")
        rec, mark, sent = probe.finish()
    finally:
        probe.kill()
    live = read_wav_floats(os.path.join(tmp, "live.wav"))
    frames = len(live) // 2
    check(RATE * 22 // 10 <= frames <= RATE * 22 // 10 + 3 * RATE // 100, f"{frames} frames: the end line did not end it")
    file_frame = aligned_equal(rec, mark, live, out)
    # The click, silence, the key at 64/127, at 127/127, silence again; each change on a period's start,
    # after the message was sent and no later than the latency allows.
    period = RATE // 100
    low, high = 60 / 128 * 64 / 127, 60 / 128 * 127 / 127
    got = levels(live)
    values = [round(v, 5) for _, v in got]
    check(values == [0.5, 0.0, round(low, 5), round(high, 5), 0.0], f"levels of the performance: {got}")
    slack = LATENCY_MS * RATE // 1000 + 4 * JACK_PERIOD + 2 * period
    for (frame, _), s in zip(got[2:], sent):
        # The frame of the file that was playing when the message was sent (the device's frames and the
        # file's part where the device fell behind).
        played_at = file_frame(s - mark)
        check(frame % period == 0, f"a change inside a period: frame {frame}")
        check(played_at - period <= frame <= played_at + slack,
              f"MIDI sent at frame {played_at} of the output took effect at frame {frame} (latency {slack})")


def test_midi_in_records_without_play(tmp, jack):
    # Without a device the wall clock paces the run: the key lasts as long as it was held.
    write(tmp, "k.saol", ORC_MIDI)
    write(tmp, "k.sco", "2 end\n")
    probe = Probe(jack, tmp, "keys", ["-connected", "0.5:903c64", "1.5:803c00"])
    try:
        st, out, err = orvane(["-orc", "k.saol", "-sco", "k.sco", "-out", "take.wav", "-ofmt", "3", "-midiin", "keys"],
                              jack.env, tmp)
        check(st == 0, f"orvane exited {st}:\n{out}{err}")
        rec, mark, sent = probe.finish()
    finally:
        probe.kill()
    take = read_wav_floats(os.path.join(tmp, "take.wav"))
    got = levels(take)
    check([round(v, 5) for _, v in got] == [0.0, round(60 / 128 * 64 / 127, 5), 0.0], f"levels of the take: {got}")
    period = RATE // 100
    on, off = got[1][0], got[2][0]
    check(on % period == 0 and off % period == 0, f"key changes inside a period: {on}, {off}")
    check(abs(on - RATE // 2) <= RATE // 10, f"the key starts at frame {on}, sent at {RATE // 2}")
    # JACK's clock (which timed the messages) and the wall clock (which paces the run) drift apart on a
    # busy machine by a few periods; a run that was not paced would have no key at all.
    check(abs((off - on) - RATE) <= RATE // 10, f"the key lasts {off - on} frames, held for {RATE}")


def test_interrupt_live_run(tmp, jack):
    # No end line: with -midiin the run lasts until it is interrupted.
    write(tmp, "k.saol", ORC_MIDI)
    write(tmp, "k.sco", "0 click 0.01\n")
    probe = Probe(jack, tmp, "keys", MIDI_MESSAGES[:1])
    try:
        p = subprocess.Popen([os.path.join(os.path.abspath(ARGS.bin), "orvane"), "-orc", "k.saol", "-sco", "k.sco", "-out", "cut.wav",
                              "-ofmt", "3", "-play", "-audiodev", "keys", "-midiin", "keys", "-latency",
                              str(LATENCY_MS)], env=jack.env, cwd=tmp, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        try:
            # Interrupted once it has played for more than a second: by the file, not by the clock.
            deadline = time.time() + 30
            cut_path = os.path.join(tmp, "cut.wav")
            while time.time() < deadline and p.poll() is None and not (
                    os.path.exists(cut_path) and os.path.getsize(cut_path) > 8 * RATE * 12 // 10 + 4096):
                time.sleep(0.05)
            check(p.poll() is None, "the live run ended by itself")
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=20)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=10)
        note_fell_behind(out)
        check(p.returncode == 130, f"exit status {p.returncode} after SIGINT:\n{out}{err}")
        check("Absolute PEAK values" in err, f"no PEAK report:\n{err}")
        rec, mark, sent = probe.finish()
    finally:
        probe.kill()
    # A finished file: sox reads as many frames as the header says, and they are what was played.
    r = subprocess.run(["sox", "--i", "-s", os.path.join(tmp, "cut.wav")], stdout=subprocess.PIPE, text=True,
                       timeout=30)
    cut = read_wav_floats(os.path.join(tmp, "cut.wav"))
    check(r.returncode == 0 and int(r.stdout) == len(cut) // 2, f"sox reads {r.stdout!r} frames")
    check(len(cut) // 2 >= RATE, f"only {len(cut) // 2} frames kept")
    check(sent and sent[0] >= 0, "the note was not sent")
    check(any(v != 0 for v in cut[2 * RATE // 2 + 2 * RATE // 5:]), "the note played before SIGINT is not in the file")
    aligned_equal(rec, mark, cut, out, frames=RATE)


def test_unknown_device(tmp, jack):
    write(tmp, "t.saol", ORC_PLAY)
    write(tmp, "t.sco", SCO_PLAY)
    probe = Probe(jack, tmp, "rec")
    try:
        st, out, _ = orvane(["-audiodev", "list", "-midiin", "list"], jack.env, tmp)
        check(st == 0 and "rec (Jack, 2 channels)" in out and "system (Jack, 2 channels) [default]" in out,
              f"listing:\n{out}")
        for args, message in [
            (["-play", "-audiodev", "nosuchdevice"], "No audio output device matches 'nosuchdevice' (see -audiodev list)."),
            (["-play", "-audiodev", "99"], "No audio output device number 99 (see -audiodev list)."),
            (["-midiin", "nosuchport"], "No MIDI input port matches 'nosuchport' (see -midiin list)."),
            (["-midiin", "5"], "No MIDI input port number 5 (see -midiin list)."),
        ]:
            st, out, err = orvane(["-orc", "t.saol", "-sco", "t.sco", "-out", "x.wav"] + args, jack.env, tmp)
            check(st == 1 and message in out, f"{args}: status {st}:\n{out}{err}")
            check(not os.path.exists(os.path.join(tmp, "x.wav")), f"{args}: an output file was made")
        # The rate is the server's: an orchestra at another rate is resampled for it.
        write(tmp, "r.saol", ORC_PLAY.replace("srate 48000", "srate 44100"))
        st, out, _ = orvane(["-orc", "r.saol", "-sco", "t.sco", "-play"], jack.env, tmp)
        check(st == 0 and "Resampling from 44100 Hz to 48000 Hz for the device." in out, f"rate: status {st}:\n{out}")
    finally:
        probe.kill()


# A 48 kHz orchestra on a 44.1 kHz server: two steady tones, so that pitch and level can be compared.
ORC_RATE = """global { srate 48000; krate 100; outchannels 2; }
instr tones() {
  asig p, q;
  p = p + 440 / 48000;
  if (p > 1) { p = p - 1; }
  q = q + 1000 / 48000;
  if (q > 1) { q = q - 1; }
  output(sin(6.2831853 * p) * 0.5, sin(6.2831853 * q) * 0.25);
}
"""
SERVER_RATE = {"play_resampled": 44100}


def crossings(x):
    return sum(1 for a, b in zip(x, x[1:]) if a < 0 <= b)


def test_play_resampled(tmp, jack):
    write(tmp, "t.saol", ORC_RATE)
    write(tmp, "t.sco", "0 tones 2\n")
    probe = Probe(jack, tmp, "rec")
    try:
        st, out, err = orvane(["-orc", "t.saol", "-sco", "t.sco", "-out", "play.wav", "-ofmt", "3", "-play",
                               "-audiodev", "rec", "-latency", str(LATENCY_MS)], jack.env, tmp)
        check(st == 0, f"orvane -play exited {st}:\n{out}{err}")
        check("Resampling from 48000 Hz to 44100 Hz for the device." in out, f"no resampling message:\n{out}")
        rec, mark, _ = probe.finish()
        # A device that fell behind leaves gaps a resampled stream cannot be lined up across: the try is
        # told apart as one that fell behind and made again with more room.
        note_fell_behind(out)
        check(not glitches(), f"the device fell behind:\n{out}")
    finally:
        probe.kill()
    # The file keeps the orchestra's rate and bytes.
    st, out2, err2 = orvane(["-orc", "t.saol", "-sco", "t.sco", "-out", "file.wav", "-ofmt", "3"], jack.env, tmp)
    check(st == 0, f"orvane exited {st}:\n{out2}{err2}")
    played = read_wav_floats(os.path.join(tmp, "play.wav"))
    check(played == read_wav_floats(os.path.join(tmp, "file.wav")), "the -out file of the -play run differs")
    r = subprocess.run(["sox", "--i", "-r", os.path.join(tmp, "play.wav")], stdout=subprocess.PIPE, text=True, timeout=30)
    check(r.stdout.strip() == "48000", f"the -out file is at {r.stdout!r} Hz")
    # What the device got is the file as sox resamples it: aligned on the best lag near the mark, the
    # same tones at the same level, and nowhere a gap.
    r = subprocess.run(["sox", os.path.join(tmp, "play.wav"), "-e", "floating-point", "-b", "32",
                        os.path.join(tmp, "ref.wav"), "rate", "-h", "44100"], timeout=30)
    check(r.returncode == 0, "sox could not resample the file")
    ref = read_wav_floats(os.path.join(tmp, "ref.wav"))
    check(mark >= 0, "nothing was recorded")
    n = len(ref) // 2 - 200
    ref_l, ref_r = ref[0:2 * n:2], ref[1:2 * n:2]

    def error_at(lag):
        start = mark + lag
        if start < 0 or 2 * (start + n) > len(rec):
            return float("inf")
        return max(abs(rec[2 * (start + i)] - ref_l[i]) for i in range(0, n, 7))

    lag = min(range(-100, 101), key=error_at)
    start = mark + lag
    rec_l, rec_r = rec[2 * start:2 * (start + n):2], rec[2 * start + 1:2 * (start + n):2]
    check(len(rec_l) == n, f"the recording holds {len(rec_l)} frames of the {n} sox makes")
    for name, got, want in (("left", rec_l, ref_l), ("right", rec_r, ref_r)):
        check(crossings(got) == crossings(want), f"{name}: {crossings(got)} cycles recorded, {crossings(want)} in the file")
        level_got = (sum(v * v for v in got) / n) ** 0.5
        level_want = (sum(v * v for v in want) / n) ** 0.5
        check(abs(level_got / level_want - 1) < 0.01, f"{name}: level {level_got:.4f}, the file's {level_want:.4f}")
        worst = max(range(n), key=lambda i: abs(got[i] - want[i]))
        check(abs(got[worst] - want[worst]) < 1e-3,
              f"{name}: the recording differs from the file at frame {worst}: {got[worst]} != {want[worst]}")


TESTS = {
    "play_resampled": test_play_resampled,
    "play_matches_file": test_play_matches_file,
    "midi_in_performance": test_midi_in_performance,
    "midi_in_records_without_play": test_midi_in_records_without_play,
    "interrupt_live_run": test_interrupt_live_run,
    "unknown_device": test_unknown_device,
}


def test_recording_comparison():
    """The comparison of a run that fell behind passes what late cycles do to a recording and nothing
    else: no JACK needed, the recordings are made here from a file like the ones the tests play."""
    global FELL_BEHIND, XRUNS
    FELL_BEHIND, XRUNS = 1, 0
    f = array.array("f")
    for i in range(30000):   # a tone, then a steady level, then silence
        v = 0.3 * ((i * 7919) % 1000) / 1000 if i < 12000 else 0.25 if i < 24000 else 0.0
        f.extend([v, -v])
    part = lambda i, j: f[2 * i:2 * j]
    zeros = lambda n: array.array("f", [0.0] * 2 * n)
    ok = {
        "a gap": part(0, 5100) + zeros(156) + part(5100, 30000),
        "a cycle again": part(0, 5120) + part(4864, 5120) + part(5120, 30000),
        "a cycle lost": part(0, 5120) + part(5376, 30000),
        "a cycle again inside the level, seen where it ends": part(0, 15000) + part(14744, 15000) + part(15000, 30000),
        "a gap inside the level": part(0, 15000) + zeros(700) + part(15000, 30000),
        "a cycle lost inside the level": part(0, 15000) + part(15256, 30000),
    }
    changed = part(0, 30000)
    changed[2 * 7000] += 0.001
    level = part(0, 30000)
    level[2 * 20000 + 1] = -0.2
    bad = {"a changed sample": changed, "a changed level": level, "the end missing": part(0, 29000)}
    for what, rec in ok.items():
        try:
            stretches_equal(rec + zeros(2000), f, "")
        except Failure as e:
            raise Failure(f"{what}: {e}")
    for what, rec in bad.items():
        try:
            stretches_equal(rec + zeros(2000), f, "")
        except Failure:
            continue
        raise Failure(f"{what}: taken for what a late cycle does")


def server_answers(jack):
    """Whether this try's JACK server is still there: the registry is the machine's, and a server of the
    same name started and stopped by another run at the same moment can take this one's place."""
    if jack is None or jack.proc is None or jack.proc.poll() is not None:
        return False
    try:
        r = subprocess.run(["jack_lsp"], env=dict(jack.env, JACK_NO_START_SERVER="1"), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=10)
    except subprocess.TimeoutExpired:
        return False
    return r.returncode == 0


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin")
    ap.add_argument("--probe")
    ap.add_argument("test", choices=sorted(TESTS) + ["recording_comparison"])
    ARGS = ap.parse_args()
    if ARGS.test == "recording_comparison":
        try:
            test_recording_comparison()
        except Failure as e:
            print(f"FAIL: {e}")
            return 1
        return 0
    if not ARGS.bin or not ARGS.probe:
        ap.error("--bin and --probe are needed")
    global LATENCY_MS, FELL_BEHIND, XRUNS
    for attempt in range(1, TRIES + 1):
        FELL_BEHIND = XRUNS = 0
        with tempfile.TemporaryDirectory() as tmp:
            jack = None
            try:
                jack = Jack(tmp, SERVER_RATE.get(ARGS.test, RATE))
                TESTS[ARGS.test](tmp, jack)
                return 0
            except (Failure, subprocess.TimeoutExpired) as e:
                # A machine too busy to keep up gets more tries with more room, and a server that went away
                # another try with a server of its own; a failure of a try that did neither is a fault, and
                # fails at once.
                if attempt < TRIES and glitches():
                    print(f"try {attempt} fell behind (orvane {FELL_BEHIND} times, {XRUNS} server xruns): {e}; "
                          "again with more latency")
                    LATENCY_MS = 600
                    continue
                if attempt < TRIES and isinstance(e, ServerRefused):
                    print(f"try {attempt}: {e}; again with a new server")
                    continue
                if attempt < TRIES and not server_answers(jack):
                    print(f"try {attempt} lost its JACK server ({e}); again")
                    time.sleep(5)
                    continue
                print(f"FAIL: {e}")
                with open(os.path.join(tmp, "jackd.log"), "rb") as f:
                    print("--- jackd ---\n" + f.read().decode("utf-8", "replace")[-2000:])
                return 1
            finally:
                if jack:
                    jack.stop()
    return 1


if __name__ == "__main__":
    sys.exit(main())
