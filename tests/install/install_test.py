#!/usr/bin/env python3
"""Installs the programs and the library and runs what was installed.

    install_test.py --bin BUILD prefix    cmake --install into a temporary prefix
    install_test.py --bin BUILD deb       the Debian package built by CPack, installed with apt-get

Each renders an installed example with the installed orvane, packs it with the installed encoder and
plays the bitstream back, lists the live devices through the installed live module, and reads both
manual pages with man -l: every option that orvane --help names is in orvane.1.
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
    if ARGS.live:
        # The installed orvane finds its live module where it was installed beside it; with no server and
        # no card answering, the listings are empty.
        env = dict(os.environ, JACK_DEFAULT_SERVER="orvane-no-such-server", PULSE_SERVER="unix:/nonexistent",
                   ALSA_CONFIG_PATH="/dev/null")
        st, out, err = run([orvane, "-audiodev", "list", "-midiin", "list"], env=env, cwd=tmp)
        check(st == 0 and "Audio output devices:" in out and "MIDI input ports:" in out,
              f"the installed orvane lists no devices (exit {st}):\n{out}{err}")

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


C_HOST = r"""
#include <stdio.h>
#include <orvane/orvane.h>
int main(int argc, char** argv) {
  orvane_orchestra* orc = NULL;
  orvane_performance* p = NULL;
  float buf[2 * 44100];
  size_t n = 0;
  if (orvane_compile_file(argv[1], NULL, &orc) != ORVANE_OK) return 1;
  if (orvane_perform(orc, ORVANE_SCORE_SASL_FILE, argv[2], &p) != ORVANE_OK) return 2;
  if (orvane_render(p, buf, 44100 / orvane_channels(p), &n) != ORVANE_OK) return 3;
  printf("%d %zu\n", orvane_sample_rate(p), n);
  orvane_performance_free(p);
  orvane_orchestra_free(orc);
  return 0;
}
"""

CXX_HOST = r"""
#include <orvane/orvane.hpp>
#include <cstdio>
int main(int, char** argv) {
  auto p = orvane::orchestra::compile_file(argv[1]).perform(orvane::score::sasl_file(argv[2]));
  std::vector<float> buf(441 * p->channels());
  std::printf("%zu\n", p->render(buf.data(), 441));
}
"""


def try_library(prefix, examples, tmp):
    """A C host built with pkg-config, a C++ host with find_package(orvane), and the Python module."""
    orc, sco = os.path.join(examples, "sine.saol"), os.path.join(examples, "sine.sasl")
    libdir = os.path.join(prefix, "lib")
    for f in ("liborvane.a", "liborvane.so", "pkgconfig/orvane.pc", "cmake/orvane/orvaneConfig.cmake"):
        check(os.path.exists(os.path.join(libdir, f)), f"{f} is not installed in {libdir}")
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
    src = os.path.join(tmp, "host.c")
    with open(src, "w") as f:
        f.write(C_HOST)
    st, flags, err = run(["pkg-config", "--cflags", "--libs", "orvane"], env=env)
    check(st == 0, f"pkg-config --libs orvane exited {st}: {err}")
    exe = os.path.join(tmp, "host")
    st, out, err = run(["cc", src, "-o", exe] + flags.split())
    check(st == 0, f"the C host does not build with {flags.strip()}:\n{err}")
    st, out, err = run([exe, orc, sco])
    check(st == 0 and out.split() == ["44100", "44100"], f"the C host exited {st}: {out}{err}")

    proj = os.path.join(tmp, "cxxhost")
    os.makedirs(proj)
    with open(os.path.join(proj, "host.cpp"), "w") as f:
        f.write(CXX_HOST)
    with open(os.path.join(proj, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.20)\nproject(host CXX)\nset(CMAKE_CXX_STANDARD 20)\n"
                "find_package(orvane 0.9 REQUIRED)\nadd_executable(host host.cpp)\n"
                "target_link_libraries(host PRIVATE orvane::orvane_static)\n")
    st, out, err = run(["cmake", "-S", proj, "-B", os.path.join(proj, "b"), f"-DCMAKE_PREFIX_PATH={prefix}"])
    check(st == 0, f"find_package(orvane) fails:\n{out}{err}")
    st, out, err = run(["cmake", "--build", os.path.join(proj, "b")])
    check(st == 0, f"the C++ host does not build:\n{out}{err}")
    st, out, err = run([os.path.join(proj, "b", "host"), orc, sco])
    check(st == 0 and out.strip() == "441", f"the C++ host exited {st}: {out}{err}")

    site = glob.glob(os.path.join(libdir, "python3*", "dist-packages"))
    check(site and os.path.isfile(os.path.join(site[0], "orvane", "__init__.py")), "the Python module is not installed")
    code = f"import orvane\ny, sr = orvane.render({orc!r}, score={sco!r})\nprint(y.shape[1], sr, y.dtype)\n"
    st, out, err = run(["/usr/bin/python3", "-c", code], env=dict(os.environ, PYTHONPATH=site[0]), cwd=tmp)
    check(st == 0 and out.split() == ["1", "44100", "float32"], f"the installed module exited {st}: {out}{err}")


def test_prefix(tmp):
    prefix = os.path.join(tmp, "prefix")
    st, out, err = run(["cmake", "--install", ARGS.bin, "--prefix", prefix])
    check(st == 0, f"cmake --install exited {st}:\n{out}{err}")
    try_installed(os.path.join(prefix, "bin"), os.path.join(prefix, "share", "doc", "orvane"),
                  os.path.join(prefix, "share", "man"), tmp)
    if ARGS.library_hosts:
        try_library(prefix, os.path.join(prefix, "share", "doc", "orvane", "examples"), tmp)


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
    for lib in ("librtaudio", "librtmidi", "libsoxr", "libstdc++") if ARGS.live else ("libstdc++",):
        check(lib in depends, f"the package does not depend on {lib}: {depends!r}")
    st, files, _ = run(["dpkg-deb", "-c", deb])
    if ARGS.live:
        check(re.search(r"\./usr/lib/\S*orvane/liborvane_live\.so$", files, re.M),
              f"the live module is not in the package:\n{files}")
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
    ap.add_argument("--no-library-hosts", dest="library_hosts", action="store_false")
    ap.add_argument("--no-live", dest="live", action="store_false", help="a build without the live module")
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
