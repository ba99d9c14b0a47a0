#!/usr/bin/env python3
"""Times the conversion in place of a tree of many small Big5 files: the
README's old loop with mv, one file at a time, against
`find DIR -type f -exec convertBig5 -i {} +`.

The files are pieces of 2-8 KiB of real text, the zh_TW translations under
/usr/share/locale (msgunfmt of every .mo, Big5 through iconv -c, as busy.py
reads them), each cut after a line, in folders of 100. Each round writes the
tree afresh (synced, outside the timing) and times the loop and -i on it, in
turn, the first of the two changing from round to round; it prints each
round's times and the median of the rounds' ratios. --binary given more than
once times each build in the same rounds (before and after a change: the loop,
the slowest to time, once a round for all of them).

Usage: tree.py [--binary PATH]... [--files N] [--rounds N] [--cpus LIST] [--folder DIR]
(defaults: build-release/convertBig5 built as run.py does, 10000 files, 5
rounds, taskset -c 0-6, a temporary folder in bench/corpus/).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import busy  # noqa: E402  (the Big5 text of the translations)

# The README's recipe for a file in place, run over each file.
LOOP = 'for f; do "$0" < "$f" > "$f.tmp" && mv "$f.tmp" "$f"; done'


def pieces(text, count, rng):
    """count pieces of text, 2-8 KiB each, each ending with a whole line."""
    out = []
    at = 0
    for _ in range(count):
        size = rng.randint(2048, 8192)
        if at + size > len(text):
            at = 0
        end = text.rfind(b"\n", at, at + size) + 1
        end = end if end > at else at + size
        out.append(text[at:end])
        at = end
    return out


def make_tree(root, files):
    shutil.rmtree(root, ignore_errors=True)
    for k, text in enumerate(files):
        folder = os.path.join(root, "d%03d" % (k // 100))
        if k % 100 == 0:
            os.makedirs(folder)
        with open(os.path.join(folder, "f%03d.txt" % (k % 100)), "wb") as f:
            f.write(text)
    os.sync()


def timed(cpus, command):
    start = time.monotonic()
    subprocess.run(["taskset", "-c", cpus, *command], check=True, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--binary", action="append",
                    help="a convertBig5 to time, again for more (default: build-release's)")
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpus", default="0-6", help="taskset's CPU list for both (default 0-6)")
    ap.add_argument("--folder", help="where the tree is written (default: bench/corpus/)")
    args = ap.parse_args()
    binaries = [os.path.abspath(b) for b in args.binary or []]
    if not binaries:
        build = os.path.join(HERE, "..", "build-release")
        subprocess.run(["cmake", "-S", os.path.join(HERE, ".."), "-B", build, "-DCMAKE_BUILD_TYPE=Release"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j2", "--target", "convertBig5"], check=True,
                       stdout=subprocess.DEVNULL)
        binaries = [os.path.abspath(os.path.join(build, "convertBig5"))]
    corpus = os.path.join(HERE, "corpus")
    with open(busy.locale_big5(corpus, 8 << 20), "rb") as f:
        text = f.read()
    files = pieces(text, args.files, random.Random(35))
    os.makedirs(args.folder or corpus, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tree-", dir=args.folder or corpus)
    root = os.path.join(work, "tree")
    print("%d files of %d-%d bytes (%.1f MiB), CPUs %s, %s" % (
        len(files), min(map(len, files)), max(map(len, files)), sum(map(len, files)) / 2**20,
        args.cpus, " ".join(binaries)))
    ratios = [[] for _ in binaries]
    try:
        for r in range(args.rounds):
            times = {}
            order = ["loop"] + list(range(len(binaries)))
            shift = r % len(order)
            for which in order[shift:] + order[:shift]:
                make_tree(root, files)
                if which == "loop":
                    command = ["find", root, "-type", "f", "-exec", "sh", "-c", LOOP, binaries[0], "{}",
                               "+"]
                else:
                    command = ["find", root, "-type", "f", "-exec", binaries[which], "-i", "{}", "+"]
                times[which] = timed(args.cpus, command)
                if which != "loop":
                    with open(os.path.join(root, "d000", "f000.txt"), "rb") as f:
                        f.read().decode()  # converted: UTF-8
            line = []
            for k in range(len(binaries)):
                ratios[k].append(times["loop"] / times[k])
                line.append("-i %.3f s, %.1fx" % (times[k], ratios[k][-1]))
            print("round %d: loop %.3f s, %s" % (r + 1, times["loop"], "; ".join(line)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for k, b in enumerate(binaries):
        print("median of the rounds: -i %.1fx faster than the loop (%s)" % (
            statistics.median(ratios[k]), b))


if __name__ == "__main__":
    main()
