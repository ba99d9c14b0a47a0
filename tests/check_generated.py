#!/usr/bin/env python3
"""Reruns a table generator into the build folder and compares its output with
the committed file byte for byte.

Usage: check_generated.py GENERATOR COMMITTED OUT [SOURCE...]

Exit status: 0 the same, 1 different or the generator failed, 77 (skip) when the
generator cannot obtain its source here (npm registry out of reach, a Debian
package not installed).
"""

import subprocess
import sys

UNAVAILABLE = 77


def main():
    generator, committed, out = sys.argv[1:4]
    run = subprocess.run([sys.executable, generator, out] + sys.argv[4:],
                         capture_output=True, text=True)
    sys.stdout.write(run.stdout + run.stderr)
    if run.returncode == UNAVAILABLE:
        reason = run.stderr.strip().splitlines()[-1:] or ["its source is missing"]
        print("SKIP: %s" % reason[0])
        return UNAVAILABLE
    if run.returncode != 0:
        print("FAIL: %s exited with status %d" % (generator, run.returncode))
        return 1
    with open(out, "rb") as f, open(committed, "rb") as g:
        if f.read() != g.read():
            print("FAIL: %s differs from what %s writes; rerun it" % (committed, generator))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
