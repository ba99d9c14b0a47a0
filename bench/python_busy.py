#!/usr/bin/env python3
"""Times the Python module's threads on several CPUs of which some are kept busy
by other programs, against one idle CPU.

    python3 bench/python_busy.py [--path DIR] [--baseline DIR] [--cpus 0-5]
                                 [--busy none,5,3-5,1-5] [--size 64M] [--rounds 7]
                                 [--calls decode,encode] [--threads N]

The text is the Traditional Chinese of the translations installed under
/usr/share/locale (msgunfmt of every zh_TW .mo, to Big5 through iconv -c),
repeated to --size bytes of Big5; encode takes the str that decode gives of it.
For each set of --busy CPUs (none: all idle) the script starts one loop
`sh -c 'while :; do :; done'` pinned to each of them (taskset -c, kept by its
process id and killed after), then, for --rounds rounds, runs a pair of
subprocesses: `taskset -c CPUS python3 -c ...` and the same pinned to the first
of --cpus (never busy), each of which reads the file, makes its input, calls
convertbig5.decode (or encode) once untimed and three times timed, and prints
the median of the three. It prints, for each busy set and call, the median time
on all CPUs as a ratio of the median on one idle CPU (below 1: faster), with
min and max of the pairs' ratios.

The module is imported from --path (PYTHONPATH; default: the one installed);
with --baseline, another install of it (an older commit's, with pip install
--target) is timed the same way in the same rounds and printed beside.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from busy import cpu_list, locale_big5, parse_size, start_busy, stop_busy  # noqa: E402

# The child: argv = [file, call, threads]; prints the median seconds of one call.
CHILD = r"""
import statistics, sys, time
import convertbig5
path, call, threads = sys.argv[1], sys.argv[2], sys.argv[3]
with open(path, "rb") as f:
    data = f.read()
kw = {} if threads == "-" else {"threads": int(threads)}
if call == "to_utf8":
    run = lambda: convertbig5.to_utf8(data, "big5", **kw)
elif call == "decode":
    run = lambda: convertbig5.decode(data, "big5", **kw)
else:
    text = convertbig5.decode(data, "big5")
    run = lambda: convertbig5.encode(text, "big5", **kw)
run()
times = []
for _ in range(3):
    start = time.perf_counter()
    run()
    times.append(time.perf_counter() - start)
print(statistics.median(times))
"""


def timed(cpus, path, call, threads, module_path):
    env = dict(os.environ)
    env.pop("CONVERTBIG5_THREADS", None)
    if module_path:
        env["PYTHONPATH"] = module_path
    run = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), sys.executable, "-c", CHILD,
                          path, call, threads], capture_output=True, text=True, env=env)
    if run.returncode != 0:
        sys.exit("python_busy.py: the child failed:\n" + run.stderr)
    return float(run.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--path", help="PYTHONPATH of the module to time")
    ap.add_argument("--baseline", help="PYTHONPATH of another build, timed beside")
    ap.add_argument("--cpus", default="0-5")
    ap.add_argument("--busy", default="none,5,3-5,1-5")
    ap.add_argument("--size", default="64M")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--calls", default="decode,encode")
    ap.add_argument("--threads", default="-", help="threads= of the calls on several CPUs")
    args = ap.parse_args()
    cpus = cpu_list(args.cpus)
    path = locale_big5(os.path.join(HERE, "corpus"), parse_size(args.size))
    builds = [("this", args.path)] + ([("baseline", args.baseline)] if args.baseline else [])
    print("CPUs %s; %s (%d MB of Big5); medians of %d rounds; ratio = time on all / time on CPU %d idle"
          % (args.cpus, os.path.basename(path), os.path.getsize(path) // 10**6, args.rounds, cpus[0]))
    for busy_text in args.busy.split(","):
        busy = [] if busy_text == "none" else cpu_list(busy_text)
        loops = start_busy(busy)
        try:
            time.sleep(0.2)
            for call in args.calls.split(","):
                times = {(n, k): [] for n, _ in builds for k in ("all", "one")}
                for _ in range(args.rounds):
                    for name, module_path in builds:
                        times[(name, "all")].append(timed(cpus, path, call, args.threads, module_path))
                        times[(name, "one")].append(timed(cpus[:1], path, call, "-", module_path))
                cells = []
                for name, _ in builds:
                    every, one = times[(name, "all")], times[(name, "one")]
                    pairs = [a / b for a, b in zip(every, one)]
                    cells.append("%s %.2fx (%.2f-%.2f; %.1f ms vs %.1f ms)" % (
                        name, statistics.median(every) / statistics.median(one), min(pairs),
                        max(pairs), 1000 * statistics.median(every), 1000 * statistics.median(one)))
                print("busy %-5s %-6s | %s" % (busy_text, call, " | ".join(cells)), flush=True)
        finally:
            stop_busy(loops)


if __name__ == "__main__":
    main()
