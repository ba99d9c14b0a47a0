#!/usr/bin/env python3
"""The core's forms of a str against the Python module's own decoder to str, on
real text, so that the module can become a thin binding without slowing.

    python3 bench/forms_vs_module.py [--bench build/bench/bench_forms]
                                     [--sizes 65536,67108864] [--cpu 13] [FILE...]

FILE: Big5 text (default: the zh_TW translations of bench/busy.py, 64 MiB,
made once in build-bench/). The module must be importable (PYTHONPATH, or
python3 -m pip install --target DIR ./python). For each file and size (its
start, cut after a line end) it prints the input MB/s of the module's
convertbig5.decode(data, "big5", "replace", threads=1) (a new str each call,
best of 7 rounds of 0.2 s) and bench_forms' figures of the core (UTF-16, and a
str built Latin-1 first into buffers made once), all pinned to --cpu.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def module_rate(data):
    import convertbig5

    best = 0.0
    for _ in range(7):
        convertbig5.decode(data, "big5", "replace", threads=1)
        calls = 0
        start = time.perf_counter()
        while True:
            convertbig5.decode(data, "big5", "replace", threads=1)
            calls += 1
            elapsed = time.perf_counter() - start
            if elapsed >= 0.2:
                break
        best = max(best, len(data) * calls / elapsed / 1e6)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default=os.path.join(HERE, "..", "build", "bench", "bench_forms"))
    ap.add_argument("--sizes", default="65536,67108864")
    ap.add_argument("--cpu", type=int, default=13)
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    files = args.files
    if not files:
        sys.path.insert(0, HERE)
        import busy

        files = [busy.locale_big5(os.path.join(HERE, "..", "build-bench"), 64 << 20)]
    sizes = [int(s) for s in args.sizes.split(",")]
    for path in files:
        with open(path, "rb") as f:
            whole = f.read()
        core = subprocess.run(["taskset", "-c", str(args.cpu), args.bench, path]
                              + [str(s) for s in sizes], capture_output=True, text=True,
                              check=True).stdout
        print(path)
        print(core, end="")
        for size in sizes:
            data = whole[:size]
            data = data[: data.rfind(b"\n") + 1]
            print("  %d bytes: the module's decode %.0f MB/s" % (len(data), module_rate(data)))


if __name__ == "__main__":
    main()
