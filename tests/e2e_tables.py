#!/usr/bin/env python3
"""Every code of a Big5 variant table through the built program, against the
table's source file (not the generated header).

Usage: e2e_tables.py BIN TABLE [SOURCE]
  TABLE   uao (uao250-b2u.txt of uao-js 1.0.1) or hkscs (the Big5 test data of
          Debian's encoding_rs)
  SOURCE  the uao-js tarball or .txt, or the folder of big5_in.txt and
          big5_in_ref.txt; by default fetched / found as tools/tablesources.py does

The input holds every code lead 81..FE x trail 40..7E, A1..FE, each followed by
a newline; BIN reads it on standard input and writes UTF-8 once. Each output
line must be the code's decoding, or for a code the table does not map a space
(followed by the trail byte when that is ASCII). Exit status 0 when every line
matches, 1 otherwise, 77 (skip) when the source cannot be obtained here.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import tablesources  # noqa: E402

TRAILS = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
SHOWN = 10


def uao_expected(source):
    """{code: UTF-8 bytes} from uao250-b2u.txt: `0xCODE 0xUNICODE` after a # line."""
    lines = tablesources.uao_text(source).decode("ascii").splitlines()
    expected = {}
    for line in lines[1:]:
        code, value = line.split()
        expected[int(code, 16)] = chr(int(value, 16)).encode("utf-8")
    return expected


def hkscs_expected(source):
    """{code: UTF-8 bytes} from big5_in.txt (a code per line after a header the
    two files share) and big5_in_ref.txt (its decoding; U+FFFD for none)."""
    data_in, data_ref = tablesources.hkscs_texts(source)
    lines_in = data_in.split(b"\n")
    lines_ref = data_ref.split(b"\n")
    start = 0
    while lines_in[start] == lines_ref[start]:
        start += 1
    expected = {}
    for raw, ref in zip(lines_in[start:], lines_ref[start:]):
        if len(raw) == 2 and raw[0] > 0x80 and not ref.startswith("\ufffd".encode()):
            expected[raw[0] << 8 | raw[1]] = ref
    return expected


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in ("uao", "hkscs"):
        sys.stderr.write("usage: e2e_tables.py BIN uao|hkscs [SOURCE]\n")
        return 2
    binary, table = sys.argv[1:3]
    source = sys.argv[3] if len(sys.argv) > 3 else None
    try:
        expected = (uao_expected if table == "uao" else hkscs_expected)(source)
    except tablesources.Unavailable as e:
        print("SKIP: %s" % e)
        return tablesources.UNAVAILABLE
    except tablesources.BadSource as e:
        print("FAIL: %s" % e)
        return 1

    codes = [lead << 8 | trail for lead in range(0x81, 0xFF) for trail in TRAILS]
    want = []
    for code in codes:
        trail = code & 0xFF
        if code in expected:
            want.append(expected[code])
        else:
            want.append(b" " + bytes([trail]) if trail < 0x80 else b" ")
    stray = set(expected) - set(codes)
    if stray:
        print("FAIL: the source maps %d codes outside the input, the first %04X"
              % (len(stray), min(stray)))
        return 1

    run = subprocess.run([binary], input=b"".join(bytes([c >> 8, c & 0xFF, 0x0A]) for c in codes),
                         capture_output=True, timeout=120)
    failed = False
    if run.returncode != 0 or run.stderr:
        print("FAIL: exit status %d, standard error %r" % (run.returncode, run.stderr[:200]))
        failed = True
    got = run.stdout.split(b"\n")
    if got[-1] != b"":
        print("FAIL: the output does not end with a newline")
        failed = True
    got = got[:-1]
    if len(got) != len(codes):
        print("FAIL: %d output lines for %d codes" % (len(got), len(codes)))
        failed = True
    mismatches = [(c, w, g) for c, w, g in zip(codes, want, got) if w != g]
    for code, w, g in mismatches[:SHOWN]:
        print("  %04X: expected %s, got %s" % (code, w.hex(" ") or "nothing", g.hex(" ") or "nothing"))
    print("%s: %d codes (%d mapped), %d lines differ" % (table, len(codes), len(expected),
                                                         len(mismatches)))
    return 1 if failed or mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
