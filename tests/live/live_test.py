#!/usr/bin/env python3
"""Live playing and MIDI input through a real JACK server (the dummy driver, no sound card needed).

    live_test.py --bin BUILD --probe LIVE_PROBE TEST

Each test starts its own jackd under a private server name (JACK_DEFAULT_SERVER) and always stops it,
records what orvane plays with live_probe (a JACK client that can also send MIDI), and compares the
recording with the -out file of the same run. Every wait has a timeout.
"""
import argparse, array, os, signal, struct, subprocess, sys, tempfile, time

RATE = 48000
JACK_PERIOD = 256
LATENCY_MS = 150          # raised for a second try when a loaded machine made the output fall behind
FELL_BEHIND = False       # set when a run reported "Audio output fell behind"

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
            self.env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_AUDIO_RESERVATION="1")
            self.log_path = os.path.join(tmp, "jackd.log")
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


def orvane(args, env, cwd, timeout=60):
    global FELL_BEHIND
    r = subprocess.run([os.path.join(os.path.abspath(ARGS.bin), "orvane")] + args, env=env, cwd=cwd, timeout=timeout,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    FELL_BEHIND = FELL_BEHIND or "Audio output fell behind" in r.stdout
    return r.returncode, r.stdout, r.stderr


def write(tmp, name, text):
    with open(os.path.join(tmp, name), "w") as f:
        f.write(text)


def aligned_equal(rec, mark, file_samples, out, frames=None):
    """The recording from its first sound equals the file from its first sound, sample for sample
    (`out`, what orvane printed, goes with a failure)."""
    f0 = first_sound(file_samples)
    check(f0 >= 0 and mark >= 0, f"no sound (file from {f0}, recording from {mark})")
    n = len(file_samples) // 2 - f0 if frames is None else frames
    got = rec[2 * mark:2 * (mark + n)]
    want = file_samples[2 * f0:2 * (f0 + n)]
    check(len(got) == len(want), f"the recording holds {len(got) // 2} frames of the {n} in the file")
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            raise Failure(f"recording and file differ at frame {i // 2} (channel {i % 2 + 1}): {a} != {b}\n{out[-500:]}")


def test_play_matches_file(tmp, jack):
    write(tmp, "t.saol", ORC_PLAY)
    write(tmp, "t.sco", SCO_PLAY)
    probe = Probe(jack, tmp, "rec")
    try:
        st, out, err = orvane(["-orc", "t.saol", "-sco", "t.sco", "-out", "play.wav", "-ofmt", "3", "-play",
                               "-audiodev", "rec", "-latency", str(LATENCY_MS)], jack.env, tmp)
        check(st == 0, f"orvane -play exited {st}:\n{out}{err}")
        check("Playing on 'rec'." in out, f"not played on the probe:\n{out}")
        time.sleep(0.3)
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
        time.sleep(0.3)
        rec, mark, sent = probe.finish()
    finally:
        probe.kill()
    live = read_wav_floats(os.path.join(tmp, "live.wav"))
    frames = len(live) // 2
    check(RATE * 22 // 10 <= frames <= RATE * 22 // 10 + 3 * RATE // 100, f"{frames} frames: the end line did not end it")
    aligned_equal(rec, mark, live, out)
    # The click, silence, the key at 64/127, at 127/127, silence again; each change on a period's start,
    # after the message was sent and no later than the latency allows.
    period = RATE // 100
    low, high = 60 / 128 * 64 / 127, 60 / 128 * 127 / 127
    got = levels(live)
    values = [round(v, 5) for _, v in got]
    check(values == [0.5, 0.0, round(low, 5), round(high, 5), 0.0], f"levels of the performance: {got}")
    slack = LATENCY_MS * RATE // 1000 + 4 * JACK_PERIOD + 2 * period
    for (frame, _), s in zip(got[2:], sent):
        played_at = s - mark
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
            time.sleep(1.5)
            check(p.poll() is None, "the live run ended by itself")
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=20)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=10)
        global FELL_BEHIND
        FELL_BEHIND = FELL_BEHIND or "Audio output fell behind" in out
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
        check("fell behind" not in out, f"drop-outs:\n{out}")
        time.sleep(0.3)
        rec, mark, _ = probe.finish()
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


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("test", choices=sorted(TESTS))
    ARGS = ap.parse_args()
    global LATENCY_MS, FELL_BEHIND
    for attempt in (1, 2):
        with tempfile.TemporaryDirectory() as tmp:
            jack = None
            try:
                jack = Jack(tmp, SERVER_RATE.get(ARGS.test, RATE))
                TESTS[ARGS.test](tmp, jack)
                return 0
            except (Failure, subprocess.TimeoutExpired) as e:
                # A recording with gaps cannot match the file; a machine too busy to keep up gets one more
                # try with more room, and a failure that was not about keeping up fails at once.
                if attempt == 1 and FELL_BEHIND:
                    print(f"first try fell behind ({e}); again with more latency")
                    LATENCY_MS, FELL_BEHIND = 600, False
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
