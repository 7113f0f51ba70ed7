#!/usr/bin/env python3
"""Installs the programs and runs what was installed.

    install_test.py --bin BUILD prefix    cmake --install into a temporary prefix
    install_test.py --bin BUILD deb       the Debian package built by CPack, installed with apt-get

Each renders an installed example with the installed orvane, packs it with the installed encoder and
plays the bitstream back, and reads both manual pages with man -l: every option that orvane --help
names is in orvane.1.
"""
import argparse, glob, os, re, shutil, subprocess, sys, tempfile

EXIT_SKIP = 77


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def run(args, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300, **kw)
    return r.returncode, r.stdout, r.stderr


def help_options(orvane):
    st, out, _ = run([orvane, "--help"])
    check(st == 0, f"{orvane} --help exited {st}")
    names = {"-orc", "-bitstream"}
    for line in out.splitlines():
        if line.startswith("   -"):
            for w in line[3:].split(" : ")[0].replace(",", " ").split():
                if w.startswith("-"):
                    names.add(w)
    return names


def man_text(page):
    env = dict(os.environ, MANWIDTH="200")
    env.pop("MAN_KEEP_FORMATTING", None)
    st, out, err = run(["man", "--warnings", "-l", page], env=env)
    check(st == 0 and out.strip(), f"man -l {page} exited {st}: {err}")
    check("warning" not in err, f"man -l {page}: {err}")
    # The pages' hyphens come out as the ASCII ones or as their Unicode forms.
    return out.replace("\u2010", "-").replace("\u2212", "-")


def try_installed(bindir, docdir, mandir, tmp):
    orvane, encoder = os.path.join(bindir, "orvane"), os.path.join(bindir, "encoder")
    for p in (orvane, encoder):
        check(os.access(p, os.X_OK), f"{p} is not installed")
    examples = os.path.join(docdir, "examples")
    for name in ("sine.saol", "sine.sasl", "keys.saol", "hall.saol"):
        check(os.path.isfile(os.path.join(examples, name)), f"{name} is not in {examples}")
    check(not os.path.exists(os.path.join(examples, "demo.sh")), "demo.sh, which needs a build directory, is installed")
    out_wav = os.path.join(tmp, "sine.wav")
    st, out, err = run([orvane, "-orc", os.path.join(examples, "sine.saol"), "-sco", os.path.join(examples, "sine.sasl"),
                        "-out", out_wav])
    check(st == 0 and "Absolute PEAK values" in err, f"the installed orvane exited {st}:\n{out}{err}")
    st, secs, _ = run(["sox", "--i", "-D", out_wav])
    check(st == 0 and float(secs) > 0.5, f"sox reads {secs!r} seconds from {out_wav}")
    # The installed encoder packs the example; the bitstream sounds like the piece itself.
    answers = f"1 {examples}/sine.saol\n2 {examples}/sine.sasl\n0 0 0\n0\nn\n0\n"
    bit = os.path.join(tmp, "sine.mp4sa")
    r = subprocess.run([encoder, bit], input=answers, stdout=subprocess.PIPE, text=True, timeout=60)
    check(r.returncode == 0 and os.path.getsize(bit) > 0, f"the installed encoder exited {r.returncode}")
    again = os.path.join(tmp, "again.wav")
    st, out, err = run([orvane, "-bitstream", bit, "-temp", tmp, "-out", again])
    check(st == 0, f"orvane -bitstream exited {st}:\n{out}{err}")
    with open(out_wav, "rb") as a, open(again, "rb") as b:
        # The PEAK chunk holds the time of writing; the sound after it must be the same.
        check(a.read()[-100000:] == b.read()[-100000:], "the bitstream of the example renders another sound")

    pages = {}
    for prog in ("orvane", "encoder"):
        found = [p for p in glob.glob(os.path.join(mandir, "man1", prog + ".1*"))]
        check(found, f"no manual page {prog}.1 in {mandir}/man1")
        pages[prog] = man_text(found[0])
    for name in sorted(help_options(orvane)):
        check(re.search(r"(^|[\s,])" + re.escape(name) + r"\b", pages["orvane"], re.M),
              f"orvane.1 does not show {name}, which orvane --help names")
    for word in ("ORVANE_EVAL", "ORVANE_SEED", "SAOL_CPP", "EXIT STATUS", "EXAMPLES"):
        check(word in pages["orvane"], f"orvane.1 has no {word}")
    for word in ("--help", "Usage: encoder [file]", "EXIT STATUS", "EXAMPLES", "start end shift"):
        check(word in pages["encoder"], f"encoder.1 has no {word}")


def test_prefix(tmp):
    prefix = os.path.join(tmp, "prefix")
    st, out, err = run(["cmake", "--install", ARGS.bin, "--prefix", prefix])
    check(st == 0, f"cmake --install exited {st}:\n{out}{err}")
    try_installed(os.path.join(prefix, "bin"), os.path.join(prefix, "share", "doc", "orvane"),
                  os.path.join(prefix, "share", "man"), tmp)


def test_deb(tmp):
    if os.geteuid() != 0:
        print("SKIPPED: installing the Debian package needs root (apt-get install ./orvane_*.deb); "
              "CI runs it as root")
        return EXIT_SKIP
    st, out, err = run(["cpack", "-G", "DEB", "--config", os.path.join(ARGS.bin, "CPackConfig.cmake"), "-B", tmp])
    check(st == 0, f"cpack exited {st}:\n{out}{err}")
    debs = glob.glob(os.path.join(tmp, "orvane_*.deb"))
    check(len(debs) == 1, f"cpack made {debs}")
    deb = debs[0]
    st, depends, _ = run(["dpkg-deb", "-f", deb, "Depends"])
    for lib in ("librtaudio", "librtmidi", "libsoxr", "libstdc++"):
        check(lib in depends, f"the package does not depend on {lib}: {depends!r}")
    st, files, _ = run(["dpkg-deb", "-c", deb])
    for path in ("./usr/bin/orvane", "./usr/bin/encoder", "./usr/share/man/man1/orvane.1",
                 "./usr/share/doc/orvane/examples/sine.saol"):
        check(path in files, f"{path} is not in the package")
    apt = ["apt-get", "-o", "DPkg::Lock::Timeout=300", "-y", "-q"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    st, out, err = run(apt + ["install", "--reinstall", "./" + os.path.basename(deb)], cwd=tmp, env=env)
    check(st == 0, f"apt-get install exited {st}:\n{out}{err}")
    try:
        # A machine whose dpkg leaves out documentation (path-exclude, as slim images have) keeps no
        # manual pages or examples: those are then read from the package itself.
        unpacked = os.path.join(tmp, "unpacked")
        run(["dpkg-deb", "-x", deb, unpacked])
        docdir, mandir = "/usr/share/doc/orvane", "/usr/share/man"
        if not os.path.isdir(os.path.join(docdir, "examples")):
            docdir = unpacked + docdir
        if not glob.glob(os.path.join(mandir, "man1", "orvane.1*")):
            mandir = unpacked + mandir
        try_installed("/usr/bin", docdir, mandir, tmp)
    finally:
        run(apt + ["remove", "orvane"], env=env)
    return 0


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("what", choices=["prefix", "deb"])
    ARGS = ap.parse_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    with tempfile.TemporaryDirectory() as tmp:
        try:
            status = test_prefix(tmp) if ARGS.what == "prefix" else test_deb(tmp)
            return status or 0
        except (Failure, subprocess.TimeoutExpired) as e:
            print(f"FAIL: {e}")
            return 1


if __name__ == "__main__":
    sys.exit(main())
