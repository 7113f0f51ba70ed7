"""orvane: SAOL orchestras compiled and rendered into NumPy arrays.

    import orvane
    y, sr = orvane.render("examples/sine.saol", score="examples/sine.sasl")
    IPython.display.Audio(y.T, rate=sr)

An orchestra, a score and a MIDI file may each be given as a path (a str ending in its usual suffix,
or a pathlib.Path) or, for the orchestra and the score, as their text.
"""
import numbers
import os

import numpy as np

from . import _orvane

__all__ = ["render", "perform_bitstream", "Orchestra", "Performance", "CompileError", "RenderError"]

_COMPILE_ERROR, _RUNTIME_ERROR, _FAILED = 1, 2, 3
_NONE, _SASL_TEXT, _SASL_FILE, _MIDI_FILE = 0, 1, 2, 3


class CompileError(Exception):
    """The orchestra has errors: .messages lists them as (line, text), line 0 for none."""

    def __init__(self, message, messages, warnings=()):
        super().__init__(message)
        self.messages = list(messages)
        self.warnings = list(warnings)


class RenderError(Exception):
    """A runtime error ended the performance: .samples holds what was rendered before it, .rate its
    sampling rate."""

    def __init__(self, message, samples, rate):
        super().__init__(message)
        self.samples = samples
        self.rate = rate


def _translate(e):
    status, message, diagnostics = e.args
    if status == _COMPILE_ERROR:
        return CompileError(message, [(l, t) for l, t, w in diagnostics if not w],
                            [(l, t) for l, t, w in diagnostics if w])
    if status == _FAILED and "couldn't open" in message:
        return FileNotFoundError(message)
    return RuntimeError(message)


def _is_path(x, suffixes):
    if isinstance(x, os.PathLike):
        return True
    if not isinstance(x, str):
        raise TypeError(f"expected a path or a text, not {type(x).__name__}")
    return "\n" not in x and (x.lower().endswith(suffixes) or (len(x) < 4096 and os.path.isfile(x)))


class Performance:
    """A performance: render it a number of frames at a time (or iterate over it, a control period at a
    time), and send it events, which are due at the start of the next control period."""

    def __init__(self, native):
        self._p = native

    sample_rate = property(lambda self: self._p.sample_rate)
    control_rate = property(lambda self: self._p.control_rate)
    channels = property(lambda self: self._p.channels)
    period_frames = property(lambda self: self._p.period_frames)
    time = property(lambda self: self._p.time, doc="seconds rendered")
    ended = property(lambda self: self._p.ended)
    peaks = property(lambda self: self._p.peaks, doc="per channel: (largest absolute sample, its frame)")

    def _checked(self, y):
        if self._p.failed:
            raise RenderError(self._p.error_message, y, self.sample_rate)
        return y

    def render(self, frames):
        """Up to `frames` frames as a float32 array of (frames, channels): fewer at the end of the piece.
        A runtime error raises RenderError with the frames rendered before it."""
        return self._checked(self._p.render(_count(frames)))

    def render_periods(self, periods):
        return self._checked(self._p.render_periods(_count(periods)))

    def __iter__(self):
        while not self._p.ended:
            y = self.render_periods(1)
            if len(y) == 0:
                break
            yield y

    def note(self, instr, duration, *params, label=""):
        """Starts `instr` for `duration` seconds (negative: until it is turned off) with its p-fields."""
        self._p.note(instr, _number(duration, "duration"), [_number(x, "p-field") for x in params], label)

    def control(self, name, value, label=""):
        """Sets a global variable, or with a label that variable in the notes of that label."""
        self._p.control(name, _number(value, "value"), label)

    def tempo(self, beats_per_minute):
        self._p.tempo(_number(beats_per_minute, "tempo"))

    def midi(self, message):
        """A MIDI channel message: bytes, or a list of ints."""
        if isinstance(message, (bytes, bytearray)):
            self._p.midi(bytes(message))
            return
        if isinstance(message, str) or not hasattr(message, "__iter__"):
            raise TypeError(f"expected the bytes of a MIDI message, not {type(message).__name__}")
        data = list(message)
        if any(isinstance(b, bool) or not isinstance(b, numbers.Integral) for b in data):
            raise TypeError("a MIDI message's bytes are whole numbers")
        if any(not 0 <= b <= 255 for b in data):
            raise ValueError("a MIDI message's bytes go from 0 to 255")
        self._p.midi(bytes(data))

    def end(self):
        self._p.end()

    def write_file(self, path):
        """Writes the sound into a file as the orvane program's -out does: WAV, AIFF or AIFC by the name's
        ending, 16-bit, with its PEAK chunk. The file holds the piece from its first frame, so ask for it
        before rendering. It is finished when the piece ends, at close_file(), or when the performance
        goes."""
        if not isinstance(path, (str, os.PathLike)):
            raise TypeError(f"expected the path of a sound file, not {type(path).__name__}")
        try:
            self._p.write_file(os.fspath(path))
        except _orvane.Error as e:
            raise _translate(e) from None

    def close_file(self):
        """Finishes the file now (for a performance stopped before its end); rendering goes on without it."""
        try:
            self._p.close_file()
        except _orvane.Error as e:
            raise _translate(e) from None

    def get_global(self, name):
        return np.array(self._p.get_global(name), dtype=np.float32)

    def set_global(self, name, values):
        self._p.set_global(name, _numbers(values, "values"))

    def get_table(self, name):
        return np.array(self._p.get_table(name), dtype=np.float32)

    def set_table(self, name, values):
        self._p.set_table(name, _numbers(values, "values"))


def _number(x, what):
    if isinstance(x, bool) or not isinstance(x, numbers.Real):
        raise TypeError(f"{what}: expected a number, not {type(x).__name__}")
    return float(x)


def _numbers(xs, what):
    return [_number(x, what) for x in np.atleast_1d(xs).tolist()]


def _count(n):
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)):
        raise TypeError(f"expected a whole number, not {type(n).__name__}")
    if n < 0:
        raise ValueError("cannot render a negative number of frames")
    return int(n)


class Orchestra:
    """A compiled orchestra, from its text or its file. Options as the command line's: iq, rescale,
    verbose, temp_dir and inputs (sound files for the input bus); messages, a callable(text, to_stderr)
    that gets what the orvane program would print."""

    def __init__(self, text_or_path, *, iq=0, rescale=False, verbose=False, temp_dir=".", inputs=(),
                 messages=None):
        from_file = _is_path(text_or_path, (".saol", ".sao"))
        try:
            self._o = _orvane.Orchestra.compile(os.fspath(text_or_path), from_file, iq, rescale, verbose,
                                                os.fspath(temp_dir), [os.fspath(i) for i in inputs], messages)
        except _orvane.Error as e:
            raise _translate(e) from None

    @property
    def warnings(self):
        return [(l, t) for l, t, _ in self._o.warnings]

    def perform(self, score=None, midi=None):
        """A performance driven by a SASL score (text or path), a MIDI file (path), or nothing: then it
        plays until end() is sent."""
        if score is not None and midi is not None:
            raise ValueError("give a score or a MIDI file, not both")
        if score is not None:
            kind = _SASL_FILE if _is_path(score, (".sasl", ".sas", ".sco")) else _SASL_TEXT
            what = os.fspath(score)
        elif midi is not None:
            if not isinstance(midi, (str, os.PathLike)):
                raise TypeError(f"expected the path of a MIDI file, not {type(midi).__name__}")
            kind, what = _MIDI_FILE, os.fspath(midi)
        else:
            kind, what = _NONE, ""
        try:
            return Performance(self._o.perform(kind, what))
        except _orvane.Error as e:
            raise _translate(e) from None


def perform_bitstream(path, *, iq=0, rescale=False, verbose=False, temp_dir=".", inputs=(), messages=None):
    """A performance of an SA bitstream, which brings its own orchestra and score."""
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"expected the path of a bitstream, not {type(path).__name__}")
    try:
        return Performance(_orvane.perform_bitstream(os.fspath(path), iq, rescale, verbose, os.fspath(temp_dir),
                                                     [os.fspath(i) for i in inputs], messages))
    except _orvane.Error as e:
        raise _translate(e) from None


def render(orchestra, score=None, midi=None, seconds=None, **options):
    """Renders an orchestra driven by a score or a MIDI file, to its end or for `seconds` seconds.
    Returns (samples, sampling rate), the samples a float32 array of (frames, channels)."""
    if seconds is not None:
        if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
            raise TypeError(f"seconds: expected a number, not {type(seconds).__name__}")
        if not seconds >= 0:
            raise ValueError("seconds cannot be negative")
    elif score is None and midi is None:
        raise ValueError("without a score or a MIDI file, give the seconds to render")
    orc = orchestra if isinstance(orchestra, Orchestra) else Orchestra(orchestra, **options)
    p = orc.perform(score=score, midi=midi)
    sr = p.sample_rate
    if seconds is not None:
        return p.render(int(round(seconds * sr))), sr
    return p.render_all(), sr


def _render_all(p):
    sr = p.sample_rate
    parts = []
    while not p.ended:
        try:
            parts.append(p.render(sr * 10))
        except RenderError as e:
            raise RenderError(str(e), np.concatenate(parts + [e.samples]), sr) from None
    return np.concatenate(parts) if parts else np.zeros((0, p.channels), dtype=np.float32)


Performance.render_all = _render_all
Performance.render_all.__doc__ = "Every frame to the end of the piece (RenderError keeps them all)."


Performance.__module__ = Orchestra.__module__ = __name__
