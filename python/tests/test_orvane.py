"""The Python module against the command line: the examples give its samples, events sent period by
period land where score lines do, errors come with their lines, bad arguments raise TypeError or
ValueError, and rendering lets other Python threads run."""
import os
import struct
import subprocess
import threading

import numpy as np
import pytest

import orvane

ORVANE = os.environ.get("ORVANE", "orvane")
ENCODER = os.environ.get("ENCODER", "encoder")
EXAMPLES = os.environ.get("ORVANE_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))


@pytest.fixture(autouse=True)
def seed(monkeypatch):
    monkeypatch.setenv("ORVANE_SEED", "11")


def cli_samples(tmp_path, orc, *args):
    """What orvane writes for the piece, as 32-bit floats of (frames, channels)."""
    out = tmp_path / "cli.wav"
    source = ["-orc", str(orc)] if orc else []
    subprocess.run([ORVANE, "-q", *source, *args, "-out", str(out), "-ofmt", "3"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tmp_path)
    b = out.read_bytes()
    at, channels = 12, 0
    while at + 8 <= len(b):
        tag, size = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
        if tag == b"fmt ":
            channels = struct.unpack("<H", b[at + 10:at + 12])[0]
        if tag == b"data":
            return np.frombuffer(b[at + 8:at + 8 + size], dtype="<f4").reshape(-1, channels)
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


@pytest.mark.parametrize("piece", ["sine", "echoes", "hall", "textures"])
def test_examples_give_the_command_lines_samples(tmp_path, piece):
    orc, sco = os.path.join(EXAMPLES, piece + ".saol"), os.path.join(EXAMPLES, piece + ".sasl")
    y, sr = orvane.render(orc, score=sco)
    assert y.dtype == np.float32 and y.ndim == 2
    assert sr == 44100
    want = cli_samples(tmp_path, orc, "-sco", sco)
    assert y.shape == want.shape
    assert y.tobytes() == want.tobytes()


def test_the_file_a_performance_writes_is_the_command_lines(tmp_path):
    orc, sco = os.path.join(EXAMPLES, "echoes.saol"), os.path.join(EXAMPLES, "echoes.sasl")
    cli = tmp_path / "cli.wav"
    subprocess.run([ORVANE, "-q", "-orc", orc, "-sco", sco, "-out", str(cli)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p = orvane.Orchestra(orc).perform(score=sco)
    p.write_file(tmp_path / "py.wav")
    p.render_all()
    got, want = bytearray((tmp_path / "py.wav").read_bytes()), bytearray(cli.read_bytes())
    peak = want.index(b"PEAK") + 12   # its time stamp, the one part that may differ
    got[peak:peak + 4] = want[peak:peak + 4] = bytes(4)
    assert got == want
    with pytest.raises(ValueError):
        p.write_file(tmp_path / "late.wav")


def test_a_midi_file_and_a_bitstream_give_the_command_lines_samples(tmp_path):
    mido = pytest.importorskip("mido")
    f = mido.MidiFile(ticks_per_beat=96)
    t = mido.MidiTrack()
    f.tracks.append(t)
    t += [mido.Message("control_change", control=7, value=100, time=0),
          mido.Message("note_on", note=60, velocity=90, time=0),
          mido.Message("note_on", note=67, velocity=60, time=48),
          mido.Message("note_off", note=60, velocity=0, time=48),
          mido.Message("note_off", note=67, velocity=0, time=96)]
    mid = tmp_path / "two.mid"
    f.save(mid)
    keys = os.path.join(EXAMPLES, "keys.saol")
    y, sr = orvane.render(keys, midi=mid)
    assert sr == 48000 and y.shape[0] > sr // 2
    assert y.tobytes() == cli_samples(tmp_path, keys, "-midi", str(mid)).tobytes()

    orc, sco = os.path.join(EXAMPLES, "sine.saol"), os.path.join(EXAMPLES, "sine.sasl")
    bit = tmp_path / "sine.mp4sa"
    subprocess.run([ENCODER, str(bit)], input=f"1 {orc}\n2 {sco}\n0 0 0\n0\nn\n0\n", text=True, check=True,
                   stdout=subprocess.DEVNULL)
    p = orvane.perform_bitstream(bit, temp_dir=tmp_path)
    assert p.render_all().tobytes() == cli_samples(tmp_path, None, "-bitstream", str(bit)).tobytes()
    del p
    assert sorted(os.listdir(tmp_path)) == ["cli.wav", "sine.mp4sa", "two.mid"]  # the unpacked files are gone


STEPS = """global {
  srate 1000;
  krate 100;
  outchannels 2;
  ksig g;
}
instr tone(x) {
  imports ksig g;
  output(x * (g + 1), x);
}
"""


def test_events_sent_period_by_period_land_on_the_score_lines_period(tmp_path):
    score = "0.25 tone 0.1 0.5\n0.3 control g 2\n0.615 tone 0.2 0.25\n0.9 end\n"
    want, sr = orvane.render(STEPS, score=score)
    (tmp_path / "steps.saol").write_text(STEPS)
    (tmp_path / "steps.sasl").write_text(score)
    assert want.tobytes() == cli_samples(tmp_path, tmp_path / "steps.saol", "-sco", "steps.sasl").tobytes()

    p = orvane.Orchestra(STEPS).perform()
    blocks = []
    for period, block in enumerate(p):
        assert block.shape == (10, 2)
        blocks.append(block)
        # What is sent after period k-1 is due at the start of period k.
        if period == 24:
            p.note("tone", 0.1, 0.5)
        elif period == 29:
            p.control("g", 2)
        elif period == 61:  # 0.615 s is inside period 61: the score line plays from period 62
            p.note("tone", 0.2, 0.25)
        elif period == 89:
            p.end()
    got = np.concatenate(blocks)
    assert got.tobytes() == want.tobytes()
    assert p.ended
    assert p.get_global("g").tolist() == [2.0]


def test_midi_messages_reach_the_instrument():
    orc = "global { srate 1000; krate 100; }\ninstr keys(n, v) preset 0 { output(v / 127); }\n"
    p = orvane.Orchestra(orc).perform()
    p.midi(bytes([0x90, 60, 127]))
    y = p.render(20)
    assert y[0, 0] == 1.0 and y.shape == (20, 1)
    p.midi([0x80, 60, 0])
    assert p.render(20)[-1, 0] == 0.0


def test_compile_errors_come_with_their_lines():
    with pytest.raises(orvane.CompileError) as e:
        orvane.Orchestra("instr a() {\n  ksig x;\n  x = y + 1;\n}\n")
    assert e.value.messages == [(3, "Unknown symbol 'y'.")]
    assert str(e.value) == "Line 3: Unknown symbol 'y'."
    assert e.value.warnings == [(0, "No outchannels given; defaulting to 1 (5.8.5.2.4).")]


def test_a_runtime_error_keeps_the_samples_rendered_before_it():
    orc = "global { srate 1000; krate 100; }\ninstr tone() { output(0.5); }\ninstr bad() { ivar z; z = 1 / z; }\n"
    with pytest.raises(orvane.RenderError) as e:
        orvane.render(orc, score="0 tone 1\n0.5 bad 1\n")
    assert str(e.value) == "Divide by zero."
    assert e.value.samples.shape == (500, 1) and e.value.rate == 1000
    assert (e.value.samples == 0.5).all()


def test_bad_arguments_raise_rather_than_crash(tmp_path):
    p = orvane.Orchestra(STEPS).perform()
    cases = [
        (TypeError, lambda: p.render("many")),
        (TypeError, lambda: p.render(1.5)),
        (ValueError, lambda: p.render(-1)),
        (ValueError, lambda: p.note("nope", 1)),
        (TypeError, lambda: p.note("tone", "long")),
        (ValueError, lambda: p.control("nope", 1)),
        (ValueError, lambda: p.tempo(0)),
        (ValueError, lambda: p.midi(b"\xf0\x01")),
        (ValueError, lambda: p.midi(b"")),
        (ValueError, lambda: p.midi([0x90, 60, 300])),
        (ValueError, lambda: p.set_global("g", [1, 2])),
        (ValueError, lambda: p.get_table("g")),
        (ValueError, lambda: p.close_file()),
        (TypeError, lambda: p.write_file(3)),
        (FileNotFoundError, lambda: p.write_file(str(tmp_path / "no" / "x.wav"))),
        (TypeError, lambda: orvane.Orchestra(42)),
        (FileNotFoundError, lambda: orvane.Orchestra(str(tmp_path / "missing.saol"))),
        (TypeError, lambda: orvane.render(STEPS, seconds="1")),
        (ValueError, lambda: orvane.render(STEPS, seconds=-1)),
        (ValueError, lambda: orvane.render(STEPS)),
        (ValueError, lambda: orvane.Orchestra(STEPS).perform(score="0 tone 1\n", midi="x.mid")),
        (TypeError, lambda: orvane.Orchestra(STEPS).perform(midi=3)),
    ]
    for kind, call in cases:
        with pytest.raises(kind):
            call()
    assert p.render(10).shape == (10, 2) and not p.ended


def test_a_million_frame_render_lets_other_threads_run():
    orc = ("global { srate 48000; krate 100; outchannels 2; }\n"
           "instr hum() { asig p; p = p + 0.01; if (p > 1) { p = p - 1; } output(sin(6.283 * p) * 0.1, p); }\n")
    p = orvane.Orchestra(orc).perform(score="0 hum -1\n")
    result = {}
    rendering = threading.Event()

    def render():
        rendering.set()
        result["y"] = p.render(1_000_000)

    t = threading.Thread(target=render)
    t.start()
    rendering.wait()
    count = 0
    while t.is_alive():
        count += 1
    t.join()
    assert result["y"].shape == (1_000_000, 2)
    # Held, the lock would let this loop run only between the switches the interpreter forces.
    assert count > 100_000
