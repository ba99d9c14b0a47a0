#!/usr/bin/env python3
"""Times a program on several CPUs of which some are kept busy by other programs,
against the same program on one idle CPU.

    python3 bench/busy.py [--binary PATH] [--baseline PATH] [--cpus 0-5]
                          [--busy none,5,3-5,1-5] [--size 256M] [--rounds 5]
                          [--outputs null,file,pipe] [--directions forward,reverse]
                          [--threads N]

The text is the Traditional Chinese of the translations installed under
/usr/share/locale (msgunfmt of every zh_TW .mo, Big5 through iconv -c), repeated
to --size; the reverse direction reads the program's own UTF-8 of it. For each
set of --busy CPUs (none: all idle) the script starts one loop
`sh -c 'while :; do :; done'` pinned to each of them (taskset -c, kept by its
process id and killed after), then times, in turn for --rounds rounds,
`taskset -c CPUS PROGRAM [-r] < text > OUTPUT` and `taskset -c FIRST PROGRAM ...`,
FIRST being the first of --cpus (never busy); OUTPUT is /dev/null, a file in a
temporary folder, or a pipe into cat (on the same CPUs). It prints, for each busy
set, direction and output, the median time on all CPUs as a ratio of the median
on one idle CPU (below 1: faster), with min and max of the pairs' ratios. With
--baseline, another build (an older commit, say) is timed the same way in the
same rounds, and its ratios are printed beside.
"""

import argparse
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def cpu_list(text):
    cpus = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            cpus += range(int(a), int(b) + 1)
        elif part:
            cpus.append(int(part))
    return cpus


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


def locale_big5(folder, size):
    """The Big5 file of size bytes or so of the zh_TW translations, ending with a
    whole line, made once in folder."""
    big5 = os.path.join(folder, "locale-%d.big5" % size)
    if os.path.exists(big5):
        return big5
    text = b""
    for mo in sorted(glob.glob("/usr/share/locale/zh_TW/LC_MESSAGES/*.mo")):
        text += subprocess.run(["msgunfmt", mo], capture_output=True).stdout
    if not text:
        sys.exit("%s: no zh_TW translations under /usr/share/locale (msgunfmt)"
                 % os.path.basename(sys.argv[0]))
    one = subprocess.run(["iconv", "-c", "-f", "UTF-8", "-t", "BIG5"], input=text,
                         capture_output=True).stdout
    whole = (one * (size // len(one) + 1))[:size]
    whole = whole[: whole.rfind(b"\n") + 1]
    os.makedirs(folder, exist_ok=True)
    with open(big5 + ".tmp", "wb") as f:
        f.write(whole)
    os.replace(big5 + ".tmp", big5)
    return big5


def real_text(folder, size, binary):
    """(Big5 file, UTF-8 file) of size bytes or so, made once in folder; the
    UTF-8 is binary's output of the Big5."""
    big5 = locale_big5(folder, size)
    utf8 = big5[: -len(".big5")] + ".utf8"
    if not os.path.exists(utf8):
        with open(big5, "rb") as f, open(utf8 + ".tmp", "wb") as g:
            subprocess.run([binary], stdin=f, stdout=g, stderr=subprocess.DEVNULL, check=False)
        os.replace(utf8 + ".tmp", utf8)
    return big5, utf8


def start_busy(cpus):
    return [subprocess.Popen(["taskset", "-c", str(c), "sh", "-c", "while :; do :; done"])
            for c in cpus]


def stop_busy(loops):
    for p in loops:
        p.kill()
    for p in loops:
        p.wait()


def timed(cpus, command, path, output, folder):
    cpu = ",".join(map(str, cpus))
    out = os.path.join(folder, "out")
    if os.path.exists(out):
        # Freeing the last run's output (its pages in the cache) is not this run's work.
        os.unlink(out)
    start = time.monotonic()
    with open(path, "rb") as f:
        if output == "null":
            subprocess.run(["taskset", "-c", cpu] + command, stdin=f, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        elif output == "file":
            with open(out, "wb") as g:
                subprocess.run(["taskset", "-c", cpu] + command, stdin=f, stdout=g,
                               stderr=subprocess.DEVNULL)
        else:
            p = subprocess.Popen(["taskset", "-c", cpu] + command, stdin=f, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
            subprocess.run(["taskset", "-c", cpu, "cat"], stdin=p.stdout, stdout=subprocess.DEVNULL)
            p.stdout.close()
            p.wait()
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "convertBig5"))
    ap.add_argument("--baseline")
    ap.add_argument("--cpus", default="0-5")
    ap.add_argument("--busy", default="none,5,3-5,1-5")
    ap.add_argument("--size", default="256M")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--outputs", default="null,file")
    ap.add_argument("--directions", default="forward,reverse")
    ap.add_argument("--threads", help="--threads for the runs on several CPUs")
    args = ap.parse_args()
    cpus = cpu_list(args.cpus)
    folder = os.path.join(HERE, "corpus")
    big5, utf8 = real_text(folder, parse_size(args.size), args.binary)
    builds = [("this", args.binary)] + ([("baseline", args.baseline)] if args.baseline else [])
    extra = ["--threads", args.threads] if args.threads else []
    print("CPUs %s; text %s (%d MB); medians of %d rounds; ratio = time on all / time on CPU %d idle"
          % (args.cpus, os.path.basename(big5), os.path.getsize(big5) // 10**6, args.rounds, cpus[0]))
    with tempfile.TemporaryDirectory(prefix="busy-", dir=folder) as tmp:
        for busy_text in args.busy.split(","):
            busy = [] if busy_text == "none" else cpu_list(busy_text)
            loops = start_busy(busy)
            try:
                time.sleep(0.2)
                for direction in args.directions.split(","):
                    path = big5 if direction == "forward" else utf8
                    flag = [] if direction == "forward" else ["-r"]
                    for output in args.outputs.split(","):
                        times = {(n, k): [] for n, _ in builds for k in ("all", "one")}
                        for _ in range(args.rounds):
                            for name, binary in builds:
                                times[(name, "all")].append(
                                    timed(cpus, [binary] + flag + extra, path, output, tmp))
                                times[(name, "one")].append(
                                    timed(cpus[:1], [binary] + flag, path, output, tmp))
                        cells = []
                        for name, _ in builds:
                            pairs = [a / b for a, b in zip(times[(name, "all")], times[(name, "one")])]
                            cells.append("%s %.2fx (%.2f-%.2f; %.3f s vs %.3f s)" % (
                                name, statistics.median(times[(name, "all")]) /
                                statistics.median(times[(name, "one")]), min(pairs), max(pairs),
                                statistics.median(times[(name, "all")]),
                                statistics.median(times[(name, "one")])))
                        print("busy %-5s %-7s %-4s | %s" % (busy_text, direction, output,
                                                           " | ".join(cells)), flush=True)
            finally:
                stop_busy(loops)


if __name__ == "__main__":
    main()
