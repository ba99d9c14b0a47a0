#!/usr/bin/env python3
"""Times the convertbig5 Python module against Python's own Big5 codecs.

    python3 bench/python_bench.py [--size 64M] [--rounds 5] [--kinds prose,bbs,mixed]

The module must be installed (python3 -m pip install --no-build-isolation ./python).
The files are bench/gen_corpus.py's, kept in bench/corpus/ as bench/run.py keeps
them. Each file is read into memory once; then, interleaved over the rounds,
every way of decoding it is timed on the whole bytes object:

  decode big5/uao/hkscs   convertbig5.decode(data, table): bytes to str, on as
                          many threads as the process has CPUs (inputs of 1 MiB
                          or more)
  decode uao 1 thread     the same on one thread
  to_utf8 uao             convertbig5.to_utf8(data, "uao"): bytes to UTF-8 bytes
                          (threads as decode)
  incremental uao         the big5-uao incremental decoder, fed 1 MiB at a time
  py big5/cp950/big5hkscs data.decode(codec, "replace"), Python's C codecs
  ... 1MiB                the same on each 1 MiB block in turn (a block cut
                          inside a character decodes a little differently)

and the median, min and max input MB/s (10^6 bytes per second) are printed, with
the ratio of each to the fastest of Python's codecs on that file. Python's codecs
run with errors="replace" because the BBS file has two-colour characters, which
they cannot decode; on valid Big5 errors changes nothing.
"""

import argparse
import codecs
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run import corpus_file, parse_size  # noqa: E402

import convertbig5  # noqa: E402
from convertbig5 import _convertbig5  # noqa: E402


def in_blocks(decode, size=1 << 20):
    """decode on each block of size bytes: the steady state of a program that
    handles its text a block at a time (and whose memory is reused)."""

    def run(data):
        view = memoryview(data)
        for k in range(0, len(data), size):
            decode(view[k : k + size])

    return run


def one_thread(decode):
    """decode with the module's threads turned off."""

    def run(data):
        saved = _convertbig5._tune(1, 0, 0, 0)
        try:
            return decode(data)
        finally:
            _convertbig5._tune(*saved)

    return run


def cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count()


def incremental(data):
    d = codecs.getincrementaldecoder("big5-uao")("space")
    step = 1 << 20
    parts = [d.decode(data[k : k + step]) for k in range(0, len(data), step)]
    parts.append(d.decode(b"", final=True))
    return "".join(parts)


WAYS = (
    ("decode big5", lambda data: convertbig5.decode(data, "big5")),
    ("decode uao", lambda data: convertbig5.decode(data, "uao")),
    ("decode hkscs", lambda data: convertbig5.decode(data, "hkscs")),
    ("decode uao 1 thread", one_thread(lambda data: convertbig5.decode(data, "uao"))),
    ("to_utf8 uao", lambda data: convertbig5.to_utf8(data, "uao")),
    ("incremental uao", incremental),
    ("decode uao 1MiB", in_blocks(lambda b: convertbig5.decode(b, "uao"))),
    ("py big5", lambda data: data.decode("big5", "replace")),
    ("py cp950", lambda data: data.decode("cp950", "replace")),
    ("py big5hkscs", lambda data: data.decode("big5hkscs", "replace")),
    ("py big5 1MiB", in_blocks(lambda b: codecs.decode(b, "big5", "replace"))),
)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--size", default="64M", help="bytes per file (K, M, G suffixes)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--kinds", default="prose,bbs,mixed", help="kinds of bench/gen_corpus.py")
    ap.add_argument("--corpus", default=os.path.join(HERE, "corpus"), help="where the files are kept")
    args = ap.parse_args()
    size = parse_size(args.size)
    print(f"Python {sys.version.split()[0]}, convertbig5 from {os.path.dirname(convertbig5.__file__)}")
    print(f"CPUs this process may run on (the module's threads): {cpus()}")
    print("input MB/s: median (min-max); ratio = median / the fastest Python codec's median")
    for kind in args.kinds.split(","):
        path = corpus_file(args.corpus, kind, size)
        with open(path, "rb") as f:
            data = f.read()
        times = {name: [] for name, _ in WAYS}
        for _ in range(args.rounds):
            for name, way in WAYS:
                start = time.perf_counter()
                result = way(data)
                times[name].append(time.perf_counter() - start)
                del result
        rate = {name: [len(data) / t / 1e6 for t in ts] for name, ts in times.items()}
        peer = max(
            statistics.median(r)
            for name, r in rate.items()
            if name.startswith("py ") and not name.endswith("MiB")
        )
        print(f"\n{os.path.basename(path)} ({len(data) / 1e6:.1f} MB)")
        for name, _ in WAYS:
            r = rate[name]
            med = statistics.median(r)
            print(f"  {name:19} {med:8.1f} ({min(r):.1f}-{max(r):.1f})  {med / peer:5.2f}x")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
