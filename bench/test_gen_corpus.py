#!/usr/bin/env python3
"""Checks the corpus generator: exact sizes, no cut character, same bytes every
run, smaller files are prefixes of larger ones, and each kind is the text it
claims to be. Exits 1 on the first failure."""

import os
import re
import subprocess
import sys

GEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_corpus.py")
COLOUR = re.compile(rb"\x1b\[[0-9;]*m")
TWO_COLOUR = re.compile(rb"([\xa1-\xfe])(?:\x1b\[[0-9;]*m)+([\x40-\xfe])")

failures = []


def gen(kind, size):
    return subprocess.run([sys.executable, GEN, kind, str(size)], stdout=subprocess.PIPE, check=True).stdout


def check(cond, what):
    if not cond:
        failures.append(what)


def bbs_plain(data):
    """data with two-colour characters joined and colour sequences removed."""
    return COLOUR.sub(b"", TWO_COLOUR.sub(lambda m: m.group(1) + m.group(2), data))


# kind: (how many bytes short of SIZE a file may be, how its text must decode)
KINDS = {
    "prose": (1, lambda d: d.decode("big5")),
    "mixed": (1, lambda d: d.decode("big5")),
    "ascii": (0, lambda d: d.decode("ascii")),
    "oneline": (1, lambda d: d.decode("big5")),
    "bbs": (40, lambda d: bbs_plain(d).decode("cp950")),
}

for kind, (slack, decode) in KINDS.items():
    big = gen(kind, "300K")
    check(big == gen(kind, 300 * 1024), kind + ": not the same bytes twice")
    for size in (1, 2, 3, 999, 1000, 1001, 65537, 300 * 1024):
        data = gen(kind, size) if size != 300 * 1024 else big
        check(size - slack <= len(data) <= size, "%s %d: %d bytes" % (kind, size, len(data)))
        check(big.startswith(data), "%s %d: not a prefix of the larger file" % (kind, size))
        try:
            decode(data)
        except UnicodeDecodeError as e:
            failures.append("%s %d: %s" % (kind, size, e))

    if kind == "oneline":
        check(b"\n" not in big, "oneline: has a newline")
    if kind == "prose":
        lines = big.decode("big5").split("\n")[:-1]
        check(all(20 <= len(s) <= 80 for s in lines if s), "prose: a line not 20..80 characters")
    if kind == "mixed":
        text = big.decode("big5")
        share = sum(1 for c in text if ord(c) >= 0x80) / len(text)
        check(0.10 <= share <= 0.20, "mixed: %.1f %% Chinese" % (100 * share))
    if kind == "bbs":
        check(TWO_COLOUR.search(big) is not None, "bbs: no two-colour character")
        check(re.search(rb"\xf9[\xdd-\xfe]", bbs_plain(big)) is not None, "bbs: no code page 950 box drawing")

# Past the text that is generated once: the repeated passes are whole too.
data = gen("prose", "9M")
check(len(data) in (9 << 20, (9 << 20) - 1), "prose 9M: %d bytes" % len(data))
try:
    data.decode("big5")
except UnicodeDecodeError as e:
    failures.append("prose 9M: %s" % e)

for bad in (["prose"], ["nonsense", "1K"], ["prose", "12X"], ["prose", ""]):
    r = subprocess.run([sys.executable, GEN] + bad, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(r.returncode == 2 and r.stdout == b"" and r.stderr, "bad arguments %r accepted" % bad)

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
