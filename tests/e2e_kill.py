#!/usr/bin/env python3
"""Stops `-i` with SIGKILL at random moments of a large conversion, many
times, and checks that each file is then its old text or its new text, whole,
and that the next run over the files converts the rest and leaves no new file
behind. Half the runs keep the old text (--in-place=.orig), whose copy must
then be the old text or missing.

Usage: e2e_kill.py PATH-TO-convertBig5 [RUNS]   (RUNS: 40 when not given)
"""

import os
import random
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 40
rng = random.Random(35)
failures = []

# One large file, on the threads, and small ones side by side.
LINE = b"\xa4\xa4\xa4\xe5 line \xa6\x72\n"
OLD = {"large": LINE * 400000}
OLD.update({"small%02d" % k: LINE * (200 + 50 * k) for k in range(24)})
NEW = {name: text.decode("big5").encode() for name, text in OLD.items()}


def write_old(folder):
    for name, text in OLD.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        whole = None  # the shortest of three whole runs
        for _ in range(3):
            write_old(tmp)
            start = time.monotonic()
            subprocess.run([BIN, "-i", *OLD], cwd=tmp, check=True)
            whole = min(whole or 1e9, time.monotonic() - start)
        killed = 0
        for run in range(RUNS):
            write_old(tmp)
            for name in os.listdir(tmp):
                if name.endswith(".orig"):
                    os.unlink(os.path.join(tmp, name))
            args = ["--in-place=.orig"] if run % 2 else ["-i"]
            p = subprocess.Popen([BIN, *args, *OLD], cwd=tmp, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, whole))
            p.send_signal(signal.SIGKILL)
            killed += p.wait() == -signal.SIGKILL
            for name in OLD:
                got = open(os.path.join(tmp, name), "rb").read()
                if got != OLD[name] and got != NEW[name]:
                    failures.append("run %d: %s is neither old nor new (%d bytes)" % (run, name, len(got)))
                kept = os.path.join(tmp, name + ".orig")
                if run % 2 and os.path.exists(kept) and open(kept, "rb").read() != OLD[name]:
                    failures.append("run %d: %s.orig is not the old text" % (run, name))
            # The next run finishes the work and removes what the stop left.
            r = subprocess.run([BIN, *args, *OLD], cwd=tmp, capture_output=True)
            for name in OLD:
                if open(os.path.join(tmp, name), "rb").read() != NEW[name]:
                    failures.append("run %d: %s not converted by the next run: %r" % (run, name, r.stderr))
            left = [f for f in os.listdir(tmp) if ".convertBig5" in f]
            if left:
                failures.append("run %d: left behind: %s" % (run, left))
        print("%d runs, %d stopped by SIGKILL before the end (one run: %.3f s)" % (RUNS, killed, whole))


main()
for f in failures[:20]:
    print("FAIL", f)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
