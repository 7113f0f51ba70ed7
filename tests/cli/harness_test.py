#!/usr/bin/env python3
"""Checks the case harness itself: a check section fails when any of its lines fails, not only the last.

Each case runs a stand-in program that always succeeds, so only the check section decides.
Exits 0 when every case gets the harness status it should.
"""
import os, stat, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

CASES = [
    # (what, check section, harness status expected)
    ("every line passes", "true\ntest 1 = 1\n", 0),
    ("a failing line before a passing one", "false\ntrue\n", 1),
    ("a failing test before a passing one", "test 1 = 2\ntrue\n", 1),
    ("a failing command at the head of a pipe", "false | true\ntrue\n", 1),
    ("an unset variable", 'test -z "$NO_SUCH_VARIABLE_ANYWHERE"\ntrue\n', 1),
    ("a failing line inside a loop", "for i in 1 2; do test $i = 1; done\ntrue\n", 1),
]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        program = os.path.join(tmp, "orvane")
        with open(program, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR)
        for what, check, want in CASES:
            case = os.path.join(tmp, "c.case")
            with open(case, "w") as f:
                f.write("=== check\n" + check)
            env = {k: v for k, v in os.environ.items() if k != "NO_SUCH_VARIABLE_ANYWHERE"}
            r = subprocess.run([sys.executable, os.path.join(HERE, "run_case.py"), "--bin", tmp, case],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
            if r.returncode != want:
                print(f"FAIL: {what}: harness status {r.returncode}, expected {want}")
                failed += 1
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
