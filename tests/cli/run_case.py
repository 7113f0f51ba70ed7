#!/usr/bin/env python3
"""Runs one end-to-end case file against the built programs.

A case file is a list of sections, each opened by a line "=== NAME [ARG] [-n]":
  args            the command line (split like a shell would), run in a fresh temporary directory
  program         which program to run: orvane (default) or encoder
  env             KEY=VALUE lines added to the environment
  stdin           text fed to standard input (default: nothing)
  file NAME       a file created in the temporary directory before the run
  hexfile NAME    the same, written from whitespace-separated hex bytes
  setup           shell commands run in the directory before the program (bash -euo pipefail), after
                  the files are written: input files made by real tools (abc2midi, mido, sox)
  stdout          the exact standard output expected
  stderr          the exact standard error expected
  stdout-contains lines that must each appear in standard output
  status          the expected exit status (default 0)
  check           shell commands run in the directory afterwards (bash -euo pipefail); each must exit 0
Every line of a section ends with a newline; "-n" after the name drops the last one.
Lines before the first section are comments.
"""
import argparse, os, shlex, subprocess, sys, tempfile


def parse(path):
    sections, cur = [], None
    with open(path, encoding="utf-8", newline="\n") as f:
        for line in f:
            if line.startswith("=== "):
                words = line[4:].split()
                strip = "-n" in words
                words = [w for w in words if w != "-n"]
                cur = [words[0], words[1] if len(words) > 1 else None, [], strip]
                sections.append(cur)
            elif cur is not None:
                cur[2].append(line if line.endswith("\n") else line + "\n")
    out = []
    for name, arg, lines, strip in sections:
        text = "".join(lines)
        if strip and text.endswith("\n"):
            text = text[:-1]
        out.append((name, arg, text))
    return out


class Case:
    """What a case file asks for: the run with its inputs, and what is expected of it."""

    def __init__(self):
        self.program = "orvane"
        self.args = []
        self.stdin = b""
        self.env = dict(os.environ)
        self.files = []      # (name, bytes), in the order of the file
        self.setups = []
        self.expect = {}     # section name -> text, for stdout, stderr, stdout-contains and status
        self.checks = []


def load(path):
    """Reads a case file; an unknown section raises ValueError."""
    case = Case()
    for name, arg, text in parse(path):
        if name == "args":
            case.args = shlex.split(text)
        elif name == "program":
            case.program = text.strip()
        elif name == "env":
            for line in text.splitlines():
                if line.strip():
                    k, v = line.split("=", 1)
                    case.env[k] = v
        elif name == "stdin":
            case.stdin = text.encode()
        elif name == "file":
            case.files.append((arg, text.encode()))
        elif name == "hexfile":
            case.files.append((arg, bytes.fromhex("".join(text.split()))))
        elif name in ("stdout", "stderr", "stdout-contains", "status"):
            case.expect[name] = text
        elif name == "check":
            case.checks.append(text)
        elif name == "setup":
            case.setups.append(text)
        else:
            raise ValueError(f"unknown section '{name}'")
    return case


def prepare(case, directory, bin_dir):
    """Writes the case's files into `directory`, then runs its setup commands there.

    Returns None, or the message of the setup command that failed."""
    for name, data in case.files:
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    for cmd in case.setups:
        c = subprocess.run(["bash", "-euo", "pipefail", "-c", cmd], cwd=directory, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=dict(case.env, BIN=os.path.abspath(bin_dir)))
        if c.returncode != 0:
            return f"setup failed: {cmd.strip()}\n{c.stdout.decode('utf-8', 'replace')}"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("case")
    a = ap.parse_args()
    try:
        case = load(a.case)
    except ValueError as e:
        print(e)
        return 2
    program, args, stdin, env = case.program, case.args, case.stdin, case.env
    expect, checks = case.expect, case.checks
    with tempfile.TemporaryDirectory() as tmp:
        failure = prepare(case, tmp, a.bin)
        if failure:
            print(f"FAIL: {failure}")
            return 1
        exe = os.path.join(os.path.abspath(a.bin), program)
        try:
            r = subprocess.run([exe] + args, cwd=tmp, input=stdin, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        except subprocess.TimeoutExpired:
            print("FAIL: timed out")
            return 1
        out = r.stdout.decode("utf-8", "replace")
        err = r.stderr.decode("utf-8", "replace")
        ok = True
        want_status = int(expect.get("status", "0").strip())
        if r.returncode != want_status:
            print(f"FAIL: exit status {r.returncode}, expected {want_status}")
            ok = False
        if "stdout" in expect and out != expect["stdout"]:
            print("FAIL: standard output differs")
            ok = False
        if "stderr" in expect and err != expect["stderr"]:
            print("FAIL: standard error differs")
            ok = False
        for line in expect.get("stdout-contains", "").splitlines():
            if line not in out:
                print(f"FAIL: standard output lacks: {line!r}")
                ok = False
        for cmd in checks:
            # bash with -e, -u and pipefail: every line of the section must succeed, not only the last.
            c = subprocess.run(["bash", "-euo", "pipefail", "-c", cmd], cwd=tmp, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=dict(env, BIN=os.path.abspath(a.bin)))
            if c.returncode != 0:
                print(f"FAIL: check failed: {cmd.strip()}\n{c.stdout.decode('utf-8', 'replace')}")
                ok = False
        if not ok:
            print("--- command: " + " ".join([program] + args))
            print("--- stdout (got) ---\n" + out + "--- stderr (got) ---\n" + err)
            if "stdout" in expect:
                print("--- stdout (expected) ---\n" + expect["stdout"])
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
