#!/usr/bin/env python3
"""The C host's floats against the command line's: renders each piece with `orvane -ofmt 3` (32-bit
floats) and with c_api_render, and compares the samples of the WAV file with the C host's, byte for byte.

    c_api_compare.py ORVANE C_API_RENDER SECONDS PIECE.saol...   (each with its .sasl beside it)
"""
import os
import struct
import subprocess
import sys
import tempfile


def wav_data(path):
    with open(path, "rb") as f:
        b = f.read()
    at = 12
    while at + 8 <= len(b):
        tag, size = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
        if tag == b"data":
            return b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise SystemExit(f"{path}: no data chunk")


def main():
    orvane, host, seconds, pieces = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4:]
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for orc in pieces:
            sco = orc[:-5] + ".sasl"
            name = os.path.basename(orc)
            wav, raw = os.path.join(tmp, "cli.wav"), os.path.join(tmp, "c.f32")
            subprocess.run([orvane, "-q", "-orc", orc, "-sco", sco, "-out", wav, "-ofmt", "3"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tmp)
            r = subprocess.run([host, orc, sco, str(seconds), raw], capture_output=True, text=True, cwd=tmp)
            if r.returncode != 0:
                print(f"{name}: c_api_render exited with {r.returncode}: {r.stderr}")
                failed += 1
                continue
            cli = wav_data(wav)
            with open(raw, "rb") as f:
                c = f.read()
            if len(c) == 0 or cli[:len(c)] != c:
                first = next((i for i in range(min(len(c), len(cli))) if c[i] != cli[i]), min(len(c), len(cli)))
                print(f"{name}: the C host's {len(c)} bytes differ from the command line's {len(cli)} at byte {first}")
                failed += 1
            else:
                print(f"{name}: {len(c) // 4} samples as the command line's")
    sys.exit(1 if failed else 0)


main()
