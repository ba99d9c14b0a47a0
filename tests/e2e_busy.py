#!/usr/bin/env python3
"""The output of a program on threads is the same bytes, standard error and exit
status as on one thread while other programs keep the machine's CPUs busy: the
test starts a loop `sh -c 'while :; do :; done'` pinned to each CPU the process
may use but the first (one loop on a machine of one CPU), and kills them at the
end. Texts of some megabytes with every kind of unit, both directions, from a
regular file (read at offsets) and from a pipe, into a file and into a pipe.

Usage: e2e_busy.py PATH-TO-PROGRAM
"""

import os
import random
import subprocess
import sys
import tempfile

BIN = sys.argv[1]
TIMEOUT = 120


def big5_text(seed, size):
    """Lines of ASCII, pairs of common rows, colour sequences, two-colour
    characters, control bytes, bytes 0x80 and FF, lead bytes alone."""
    rng = random.Random(seed)
    pieces = []
    total = 0
    while total < size:
        kind = rng.random()
        if kind < 0.5:
            line = bytes(rng.randrange(0x20, 0x7F) for _ in range(rng.randrange(0, 80)))
        elif kind < 0.85:
            line = b"".join(bytes([rng.randrange(0xA4, 0xC7), rng.choice(
                (rng.randrange(0x40, 0x7F), rng.randrange(0xA1, 0xFF)))])
                for _ in range(rng.randrange(1, 60)))
        else:
            line = rng.choice((b"\x1b[1;31m\xa4\x1b[1;33m\xa4\x1b[m", b"\x1b[1;3",
                               b"\x80x\xff", b"\xa4", b"\xa4\t", b"\x1b[0m\xa4\xa4", b"\r"))
        pieces.append(line + b"\n" * rng.randrange(0, 3))
        total += len(pieces[-1])
    return b"".join(pieces)


def start_busy():
    cpus = sorted(os.sched_getaffinity(0))
    return [subprocess.Popen(["taskset", "-c", str(c), "sh", "-c", "while :; do :; done"])
            for c in (cpus[1:] or cpus)]


def run(args, path, source, output, folder):
    """(stdout, stderr, status) of BIN args on path's bytes."""
    out = os.path.join(folder, "out")
    env = dict(os.environ)
    env.pop("CONVERTBIG5_THREADS", None)
    with open(path, "rb") as f:
        # From a file the program reads the file itself; from a pipe, what
        # subprocess writes into it.
        source_kw = {"stdin": f} if source == "file" else {"input": f.read()}
        if output == "file":
            with open(out, "wb") as g:
                p = subprocess.run([BIN, *args], stdout=g, stderr=subprocess.PIPE,
                                   timeout=TIMEOUT, env=env, **source_kw)
            with open(out, "rb") as g:
                return g.read(), p.stderr, p.returncode
        p = subprocess.run([BIN, *args], capture_output=True, timeout=TIMEOUT, env=env,
                           **source_kw)
        return p.stdout, p.stderr, p.returncode


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        big5 = os.path.join(folder, "text.big5")
        with open(big5, "wb") as f:
            f.write(big5_text(7, 6 << 20))
        # The reverse direction reads the program's own UTF-8 with a few bytes
        # that are not UTF-8 and characters with no code among it.
        utf8 = os.path.join(folder, "text.utf8")
        with open(big5, "rb") as f:
            forward = subprocess.run([BIN], stdin=f, capture_output=True, timeout=TIMEOUT).stdout
        cut = len(forward) // 3
        with open(utf8, "wb") as f:
            f.write(forward[:cut] + b"\xe4\xb8 \xc0\x80 \xf0\x9f\x98\x80\n" + forward[cut:])
        loops = start_busy()
        try:
            for flags, path in (([], big5), (["-r"], utf8)):
                for source in ("file", "pipe"):
                    for output in ("file", "pipe"):
                        one = run(flags + ["--threads", "1"], path, source, output, folder)
                        for threads in (["--threads", "4"], []):
                            got = run(flags + threads, path, source, output, folder)
                            if got != one:
                                failures.append("%s from a %s into a %s: %s differs from one thread"
                                                % (" ".join(flags + threads) or "(no options)",
                                                   source, output,
                                                   "stdout" if got[0] != one[0] else
                                                   "stderr %r vs %r" % (got[1], one[1])
                                                   if got[1] != one[1] else
                                                   "status %d vs %d" % (got[2], one[2])))
        finally:
            for p in loops:
                p.kill()
            for p in loops:
                p.wait()
    for f in failures:
        print("FAIL", f)
    print("%s: %d failures" % (os.path.basename(sys.argv[0]), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
