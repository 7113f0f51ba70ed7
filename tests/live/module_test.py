#!/usr/bin/env python3
"""orvane and its live module (liborvane_live.so): no JACK server needed.

    module_test.py --bin BUILD --other OTHER_BUILD_MODULE

The program links none of the sound libraries and loads the module only for a live option; a copy of
the program beside no module, or beside one it cannot use, refuses every live option with a message
that names the module's path and the reason, and still renders.
"""
import argparse, os, shutil, subprocess, sys, tempfile

ORC = "instr a() { output(0); }\n"
SCO = "0 a 1\n"
# No server and no card answers, wherever the test runs: the listings are quick and empty.
QUIET = {"JACK_DEFAULT_SERVER": "orvane-no-such-server", "PULSE_SERVER": "unix:/nonexistent",
         "ALSA_CONFIG_PATH": "/dev/null"}
AUDIO_STACK = ("librtaudio", "librtmidi", "libsoxr", "libjack", "libasound", "libpulse")
MODULE = "liborvane_live.so"


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def run(args, cwd, extra_env=None):
    env = dict(os.environ, **QUIET, **(extra_env or {}))
    r = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=60)
    return r.returncode, r.stdout, r.stderr


def live_runs(orvane):
    """Every way into the module: the two listings, playing, and taking MIDI."""
    return {
        "-audiodev list": [orvane, "-audiodev", "list"],
        "-midiin list": [orvane, "-midiin", "list"],
        "-play": [orvane, "-orc", "a.saol", "-sco", "a.sco", "-out", "live.wav", "-play"],
        "-midiin": [orvane, "-orc", "a.saol", "-sco", "a.sco", "-out", "live.wav", "-midiin", "0"],
    }


def test_links_no_audio_stack(tmp):
    st, out, err = run(["ldd", os.path.join(ARGS.bin, "orvane")], tmp)
    check(st == 0, f"ldd orvane exited {st}: {err}")
    found = [lib for lib in AUDIO_STACK if lib in out]
    check(not found, f"orvane links {found}:\n{out}")
    st, out, err = run(["ldd", os.path.join(ARGS.bin, MODULE)], tmp)
    check(st == 0 and "librtaudio" in out and "librtmidi" in out, f"the module does not link the live libraries:\n{out}")


def test_loaded_only_when_live(tmp):
    """The dynamic loader's own log: a render, -h and a bad option never open the module; each live option
    does, once."""
    orvane = os.path.join(ARGS.bin, "orvane")
    debug = {"LD_DEBUG": "files"}
    for what, args in (("a render", [orvane, "-orc", "a.saol", "-sco", "a.sco", "-out", "a.wav"]),
                       ("-h", [orvane, "-h"]), ("an unknown option", [orvane, "-orc", "a.saol", "-playy"])):
        st, out, err = run(args, tmp, debug)
        check(MODULE not in err and "libjack" not in err, f"{what} loads the live module")
    for what, args in live_runs(orvane).items():
        st, out, err = run(args, tmp, debug)
        opened = [line for line in err.splitlines() if "file=" in line and MODULE in line and "dynamically loaded" in line]
        check(len(opened) == 1, f"{what} opens the live module {len(opened)} times (exit {st}):\n{out}")


def test_refused(tmp):
    """A copy of the program with no module, or one it cannot use, at the module's place."""
    with open(os.path.join(ARGS.bin, "orvane"), "rb") as f:
        program = f.read()
    cases = [
        ("no module", None, "cannot open shared object file: No such file or directory"),
        ("a file that is no library", b"not a library\n" * 100, "invalid ELF header"),
        ("a library without the table", os.path.join(ARGS.bin, "liborvane.so"),
         "undefined symbol: orvane_live_module_table"),
        ("a module of another build", ARGS.other, "it is of another build (orvane 0.0.0 live other; this orvane is orvane "),
    ]
    for what, content, reason in cases:
        top = tempfile.mkdtemp(dir=tmp)
        bindir = os.path.join(top, "bin")
        os.makedirs(bindir)
        orvane = os.path.join(bindir, "orvane")
        with open(orvane, "wb") as f:
            f.write(program)
        os.chmod(orvane, 0o755)
        for name, text in (("a.saol", ORC), ("a.sco", SCO)):
            with open(os.path.join(top, name), "w") as f:
                f.write(text)
        if content is None:
            # The installed program's place: what a copy beside no module names.
            path = None
        elif isinstance(content, bytes):
            path = os.path.join(bindir, MODULE)
            with open(path, "wb") as f:
                f.write(content)
        else:
            path = os.path.join(bindir, MODULE)
            shutil.copyfile(content, path)
        for run_what, args in live_runs(orvane).items():
            st, out, err = run(args, top)
            line = next((l for l in out.splitlines() if l.startswith("Couldn't load orvane's live module '")), "")
            named = line[len("Couldn't load orvane's live module '"):].split("'")[0]
            check(st == 1 and line and reason in line and line.endswith("."),
                  f"{what}, {run_what}: exit {st}, expected a message with {reason!r}:\n{out}{err}")
            check(named == path if path else
                  named == os.path.normpath(named) and named.endswith("/orvane/" + MODULE) and
                  os.path.dirname(named) != bindir,
                  f"{what}, {run_what}: the message names {named!r}")
            check(not os.path.exists(os.path.join(top, "live.wav")), f"{what}, {run_what}: a file was written")
        # What needs no module still works.
        st, out, err = run([orvane, "-orc", "a.saol", "-sco", "a.sco", "-out", "a.wav"], top)
        check(st == 0 and os.path.getsize(os.path.join(top, "a.wav")) > 44, f"{what}: a render exited {st}:\n{out}{err}")

    # With the module itself in the place of the last one, the copy lists the devices.
    shutil.copyfile(os.path.join(ARGS.bin, MODULE), os.path.join(bindir, MODULE))
    st, out, err = run([orvane, "-audiodev", "list", "-midiin", "list"], top)
    check(st == 0 and "Audio output devices:" in out and "MIDI input ports:" in out,
          f"a copy beside the module lists no devices (exit {st}):\n{out}{err}")


TESTS = {"links_no_audio_stack": test_links_no_audio_stack, "loaded_only_when_live": test_loaded_only_when_live,
         "refused": test_refused}


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--other", required=True)
    ap.add_argument("test", choices=sorted(TESTS))
    ARGS = ap.parse_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in (("a.saol", ORC), ("a.sco", SCO)):
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        try:
            TESTS[ARGS.test](tmp)
        except (Failure, subprocess.TimeoutExpired) as e:
            print(f"FAIL: {e}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
