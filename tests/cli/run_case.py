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


INPUT_SECTIONS = ("args", "program", "env", "stdin", "file", "hexfile")


def inputs(sections):
    """What a case runs: (program, args, stdin bytes, environment, [(file name, bytes)])."""
    program, args, stdin, env, files = "orvane", [], b"", dict(os.environ), []
    for name, arg, text in sections:
        if name == "args":
            args = shlex.split(text)
        elif name == "program":
            program = text.strip()
        elif name == "env":
            for line in text.splitlines():
                if line.strip():
                    k, v = line.split("=", 1)
                    env[k] = v
        elif name == "stdin":
            stdin = text.encode()
        elif name == "file":
            files.append((arg, text.encode()))
        elif name == "hexfile":
            files.append((arg, bytes.fromhex("".join(text.split()))))
    return program, args, stdin, env, files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("case")
    a = ap.parse_args()
    sections = parse(a.case)
    program, args, stdin, env, files = inputs(sections)
    expect = {}
    checks, setups = [], []
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in files:
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        for name, arg, text in sections:
            if name in INPUT_SECTIONS:
                pass
            elif name in ("stdout", "stderr", "stdout-contains", "status"):
                expect[name] = text
            elif name == "check":
                checks.append(text)
            elif name == "setup":
                setups.append(text)
            else:
                print(f"unknown section '{name}'")
                return 2
        for cmd in setups:
            c = subprocess.run(["bash", "-euo", "pipefail", "-c", cmd], cwd=tmp, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=dict(env, BIN=os.path.abspath(a.bin)))
            if c.returncode != 0:
                print(f"FAIL: setup failed: {cmd.strip()}\n{c.stdout.decode('utf-8', 'replace')}")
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
