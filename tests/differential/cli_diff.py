#!/usr/bin/env python3
"""Renders orchestras with every evaluator and compares each run with the tree walk's.

Each run happens in a fresh directory of its own with ORVANE_SEED set, so that noise is the same in
every run; the exit status, standard output (line for line) and every file the run leaves (byte for
byte, but for the time stamp of a PEAK chunk) must be the same as the tree walk's. The tree walk is ORVANE_EVAL=tree; the others are listed
in EVALUATORS.

  cli_diff.py --bin BUILD cases DIR...    the orvane cases of tests/cli areas, read and set up as run_case.py
                                          does (their expectations and check sections are not used)
  cli_diff.py --bin BUILD pieces DIR...   every NAME.saol beside a NAME.sasl or NAME.sco in DIR
                                          (--seconds S: the score ends after S seconds)
"""
import argparse, glob, os, re, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import run_case  # noqa: E402

EVALUATORS = ["fast", "block", "native"]
SEED = "12345"


def built_evaluators(bin_dir):
    """EVALUATORS without native when the build has none (it then refuses ORVANE_EVAL=native)."""
    exe = os.path.join(os.path.abspath(bin_dir), "orvane")
    d = tempfile.mkdtemp(prefix="orvane-diff-")
    try:
        orc = os.path.join(d, "probe.saol")
        with open(orc, "w") as f:
            f.write("instr a() { }\n")
        r = subprocess.run([exe, "-orc", orc, "-sco", os.devnull], cwd=d, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=dict(os.environ, ORVANE_EVAL="native"), timeout=60)
        native = b"without the native evaluator" not in r.stdout
    finally:
        shutil.rmtree(d, ignore_errors=True)
    return [e for e in EVALUATORS if e != "native" or native]


class SetupFailed(Exception):
    pass


def run(bin_dir, case, evaluator):
    """Runs the case's program in a new directory prepared as run_case.py prepares it; returns
    (directory, status, stdout lines). A setup command that fails raises SetupFailed."""
    d = tempfile.mkdtemp(prefix="orvane-diff-")
    failure = run_case.prepare(case, d, bin_dir)
    if failure:
        shutil.rmtree(d, ignore_errors=True)
        raise SetupFailed(failure)
    env = dict(case.env, ORVANE_EVAL=evaluator, ORVANE_SEED=SEED)
    exe = os.path.join(os.path.abspath(bin_dir), case.program)
    try:
        r = subprocess.run([exe] + case.args, cwd=d, input=case.stdin, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        status, out = r.returncode, r.stdout
    except subprocess.TimeoutExpired:
        status, out = "timed out", b""
    # The run's own directory may show in what it prints, and so may the private folder it makes for
    # temporary files (a random name); they are the only things allowed to differ.
    out = out.replace(d.encode(), b"<dir>")
    out = RUN_FOLDER.sub(b"orvane-XXXXXX", out)
    return d, status, out.decode("utf-8", "replace").splitlines()


RUN_FOLDER = re.compile(rb"orvane-[A-Za-z0-9]{6}")


def peak_masked(path):
    """The file's bytes with the time stamp of a PEAK chunk zeroed: it tells when the file was written.

    A link a case's setup made is compared by where it points: it may lead to a device (/dev/full)
    that reads without end."""
    if os.path.islink(path):
        return os.readlink(path).encode()
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = data.find(b"PEAK")
    while at >= 0:
        data[at + 12:at + 16] = bytes(len(data[at + 12:at + 16]))
        at = data.find(b"PEAK", at + 4)
    return bytes(data)


def tree_files(d):
    """The files left in d, by their paths with the private folders' names masked, and where each is."""
    found = {}
    for root, _, fs in os.walk(d):
        for f in fs:
            path = os.path.join(root, f)
            found[RUN_FOLDER.sub(b"orvane-XXXXXX", os.path.relpath(path, d).encode()).decode()] = path
    return found


def compare(name, bin_dir, case):
    """Runs once per evaluator; prints each difference from the tree walk. Returns their count."""
    try:
        ref_dir, ref_status, ref_out = run(bin_dir, case, "tree")
    except SetupFailed as e:
        print(f"FAILS {name}: {e}")
        return 1
    faults = 0
    try:
        for ev in built_evaluators(bin_dir):
            try:
                d, status, out = run(bin_dir, case, ev)
            except SetupFailed as e:
                print(f"FAILS {name} ({ev}): {e}")
                faults += 1
                continue
            try:
                problems = []
                if status != ref_status:
                    problems.append(f"exit status {status}, tree walk {ref_status}")
                for i in range(max(len(out), len(ref_out))):
                    a = ref_out[i] if i < len(ref_out) else "(none)"
                    b = out[i] if i < len(out) else "(none)"
                    if a != b:
                        problems.append(f"stdout line {i + 1}: tree walk {a!r}, {ev} {b!r}")
                        break
                fa, fb = tree_files(ref_dir), tree_files(d)
                if sorted(fa) != sorted(fb):
                    problems.append(f"files: tree walk {sorted(fa)}, {ev} {sorted(fb)}")
                for f in sorted(set(fa) & set(fb)):
                    if peak_masked(fa[f]) != peak_masked(fb[f]):
                        problems.append(f"file {f} differs")
                for p in problems:
                    print(f"DIFFERS {name} ({ev}): {p}")
                faults += len(problems)
            finally:
                shutil.rmtree(d, ignore_errors=True)
    finally:
        shutil.rmtree(ref_dir, ignore_errors=True)
    return faults


def cases(bin_dir, dirs):
    count = faults = 0
    for area in dirs:
        for path in sorted(glob.glob(os.path.join(area, "*.case"))):
            case = run_case.load(path)
            if case.program != "orvane":
                continue
            count += 1
            faults += compare(os.path.relpath(path, os.path.dirname(area)), bin_dir, case)
    return count, faults


def pieces(bin_dir, dirs, seconds):
    count = faults = 0
    for d in dirs:
        for orc in sorted(glob.glob(os.path.join(d, "*.saol"))):
            base = orc[:-5]
            score = next((base + e for e in (".sasl", ".sco") if os.path.exists(base + e)), None)
            if not score:
                continue
            with open(orc, "rb") as f:
                orc_text = f.read()
            with open(score, "rb") as f:
                sco_text = f.read()
            if seconds is not None:
                sco_text = sco_text.rstrip(b"\n") + f"\n{seconds} end\n".encode()
            name = os.path.basename(base)
            files = [(name + ".saol", orc_text), (name + ".sasl", sco_text)]
            # The folder's other files (samples, included scores) go along, as the piece may name them.
            for other in sorted(os.listdir(d)):
                p = os.path.join(d, other)
                if os.path.isfile(p) and not other.endswith((".saol", ".sasl", ".sco", ".cpp", ".h")):
                    with open(p, "rb") as f:
                        files.append((other, f.read()))
            case = run_case.Case()
            case.files = files
            case.args = ["-orc", name + ".saol", "-sco", name + ".sasl", "-out", name + ".wav"]
            count += 1
            faults += compare(os.path.relpath(orc), bin_dir, case)
    return count, faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--seconds", type=float)
    ap.add_argument("what", choices=["cases", "pieces"])
    ap.add_argument("dirs", nargs="+")
    a = ap.parse_args()
    if a.what == "cases":
        count, faults = cases(a.bin, a.dirs)
    else:
        count, faults = pieces(a.bin, a.dirs, a.seconds)
    print(f"{count} runs compared with the tree walk, {faults} differences")
    if count == 0 and a.what == "pieces":
        print("FAIL: nothing was compared")
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
