#!/usr/bin/env python3
"""Renders orchestras with every evaluator and compares each run with the tree walk's.

Each run happens in a fresh directory of its own with ORVANE_SEED set, so that noise is the same in
every run; the exit status, standard output (line for line) and every file the run leaves (byte for
byte, but for the time stamp of a PEAK chunk) must be the same as the tree walk's. The tree walk is ORVANE_EVAL=tree; the others are listed
in EVALUATORS.

  cli_diff.py --bin BUILD cases DIR...    the orvane cases of tests/cli areas (their check sections are not run)
  cli_diff.py --bin BUILD pieces DIR...   every NAME.saol beside a NAME.sasl or NAME.sco in DIR
                                          (--seconds S: the score ends after S seconds)
"""
import argparse, glob, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import run_case  # noqa: E402

EVALUATORS = ["fast", "block"]
SEED = "12345"


def run(exe, args, files, stdin, env, evaluator):
    """Runs orvane in a new directory; returns (directory, status, stdout lines)."""
    d = tempfile.mkdtemp(prefix="orvane-diff-")
    for name, data in files:
        path = os.path.join(d, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    env = dict(env, ORVANE_EVAL=evaluator, ORVANE_SEED=SEED)
    try:
        r = subprocess.run([exe] + args, cwd=d, input=stdin, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        status, out = r.returncode, r.stdout
    except subprocess.TimeoutExpired:
        status, out = "timed out", b""
    # The run's own directory may show in what it prints; it is the one thing allowed to differ.
    out = out.replace(d.encode(), b"<dir>")
    return d, status, out.decode("utf-8", "replace").splitlines()


def peak_masked(path):
    """The file's bytes with the time stamp of a PEAK chunk zeroed: it tells when the file was written."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = data.find(b"PEAK")
    while at >= 0:
        data[at + 12:at + 16] = bytes(len(data[at + 12:at + 16]))
        at = data.find(b"PEAK", at + 4)
    return bytes(data)


def tree_files(d):
    return sorted(os.path.relpath(os.path.join(root, f), d) for root, _, fs in os.walk(d) for f in fs)


def compare(name, exe, args, files, stdin=b"", env=None):
    """Runs once per evaluator; prints each difference from the tree walk. Returns their count."""
    env = dict(os.environ if env is None else env)
    ref_dir, ref_status, ref_out = run(exe, args, files, stdin, env, "tree")
    faults = 0
    try:
        for ev in EVALUATORS:
            d, status, out = run(exe, args, files, stdin, env, ev)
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
                if fa != fb:
                    problems.append(f"files: tree walk {fa}, {ev} {fb}")
                for f in sorted(set(fa) & set(fb)):
                    if peak_masked(os.path.join(ref_dir, f)) != peak_masked(os.path.join(d, f)):
                        problems.append(f"file {f} differs")
                for p in problems:
                    print(f"DIFFERS {name} ({ev}): {p}")
                faults += len(problems)
            finally:
                shutil.rmtree(d, ignore_errors=True)
    finally:
        shutil.rmtree(ref_dir, ignore_errors=True)
    return faults


def cases(exe, dirs):
    count = faults = 0
    for area in dirs:
        for path in sorted(glob.glob(os.path.join(area, "*.case"))):
            program, args, stdin, env, files = run_case.inputs(run_case.parse(path))
            if program != "orvane":
                continue
            count += 1
            faults += compare(os.path.relpath(path, os.path.dirname(area)), exe, args, files, stdin, env)
    return count, faults


def pieces(exe, dirs, seconds):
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
            count += 1
            faults += compare(os.path.relpath(orc), exe,
                              ["-orc", name + ".saol", "-sco", name + ".sasl", "-out", name + ".wav"], files)
    return count, faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--seconds", type=float)
    ap.add_argument("what", choices=["cases", "pieces"])
    ap.add_argument("dirs", nargs="+")
    a = ap.parse_args()
    exe = os.path.join(os.path.abspath(a.bin), "orvane")
    if a.what == "cases":
        count, faults = cases(exe, a.dirs)
    else:
        count, faults = pieces(exe, a.dirs, a.seconds)
    print(f"{count} runs compared with the tree walk, {faults} differences")
    if count == 0 and a.what == "pieces":
        print("FAIL: nothing was compared")
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
