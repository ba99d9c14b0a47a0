#!/usr/bin/env python3
"""Times the convertbig5 Python module against Python's own Big5 codecs.

    python3 bench/python_bench.py [--sizes 64K,1M,4M,64M] [--cpus 1] [--rounds 5]
                                  [--kinds prose,bbs,mixed] [--dialects big5,uao,hkscs]
                                  [--directions decode,encode]

The module must be installed (python3 -m pip install --no-build-isolation ./python).
The files are bench/gen_corpus.py's (one of the largest size for each kind and
dialect, kept in bench/corpus/ as bench/run.py keeps them); each smaller size is
the start of it, cut after a line end. The process is pinned to --cpus CPUs
(os.sched_setaffinity; 1 by default, 0: all it may use), so the module's threads
(inputs of 1 MiB or more) use that many. Each file is read into memory once;
then, interleaved over the rounds, every way of decoding it is timed (a small
input over and over, for at least --least seconds a round):

  decode              convertbig5.decode(data, table): bytes to str
  to_utf8             convertbig5.to_utf8(data, table): bytes to UTF-8 bytes
  to_utf8 64K pieces  the same on each 64 KiB piece in turn (a piece cut
                      inside a character converts a little differently)
  incremental         the codec's incremental decoder, fed 1 MiB at a time
  py CODEC            data.decode(CODEC, "replace"), Python's C codecs: big5
                      and cp950 for the big5 and uao files, big5hkscs for the
                      hkscs ones (Python has no UAO codec)

and for encode, on the str that decode gives of the file (MB/s counted in
bytes of the Big5 file, so both directions compare):

  encode              convertbig5.encode(text, table): str to Big5 bytes
  via UTF-8           convertbig5.from_utf8(text.encode("utf-8"), table): the
                      way without the module's encoder, through the C library
  incremental         the codec's incremental encoder, fed 1 Mi characters at
                      a time
  py CODEC            text.encode(CODEC, "replace"), Python's C codecs

and the median, min and max input MB/s (10^6 bytes per second) are printed, with
the ratio of each to each of Python's codecs on that input. Python's codecs run
with errors="replace" because the BBS file has two-colour characters, which they
cannot decode; on valid Big5 errors changes nothing.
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

PIECE = 1 << 16
PEERS = {"big5": ("big5", "cp950"), "uao": ("big5", "cp950"), "hkscs": ("big5hkscs",)}
CODEC = {"big5": "big5-convertbig5", "uao": "big5-uao", "hkscs": "big5hkscs-whatwg"}


def pieces(convert, size=PIECE):
    def run(data):
        view = memoryview(data)
        for k in range(0, len(data), size):
            convert(view[k : k + size])

    return run


def incremental(codec):
    def run(data):
        d = codecs.getincrementaldecoder(codec)("space")
        step = 1 << 20
        parts = [d.decode(data[k : k + step]) for k in range(0, len(data), step)]
        parts.append(d.decode(b"", final=True))
        return "".join(parts)

    return run


def incremental_encode(codec):
    def run(text):
        e = codecs.getincrementalencoder(codec)("replace")
        step = 1 << 20
        parts = [e.encode(text[k : k + step]) for k in range(0, len(text), step)]
        parts.append(e.encode("", final=True))
        return b"".join(parts)

    return run


def encode_ways(dialect):
    table = dialect
    out = [
        ("encode", lambda text: convertbig5.encode(text, table)),
        ("via UTF-8", lambda text: convertbig5.from_utf8(text.encode("utf-8"), table)),
        ("incremental", incremental_encode(CODEC[dialect])),
    ]
    for peer in PEERS[dialect]:
        out.append(("py " + peer, lambda text, peer=peer: text.encode(peer, "replace")))
    return out


def ways(dialect):
    table = dialect
    out = [
        ("decode", lambda data: convertbig5.decode(data, table)),
        ("to_utf8", lambda data: convertbig5.to_utf8(data, table)),
        ("to_utf8 64K pieces", pieces(lambda b: convertbig5.to_utf8(b, table))),
        ("incremental", incremental(CODEC[dialect])),
    ]
    for peer in PEERS[dialect]:
        out.append(("py " + peer, lambda data, peer=peer: data.decode(peer, "replace")))
    return out


def timed(way, data, least):
    """Seconds per call of way on data: calls repeated for least seconds,
    after one untimed call, so that each timed call finds memory as a process
    that converts one input after another does (the pages the last output gave
    back). On a virtual machine that reports free memory to its host, memory
    left free for a few seconds faults in again from the host, slower than
    converting it: a first call there is slower (see the README)."""
    way(data)
    calls = 0
    start = time.perf_counter()
    while True:
        result = way(data)
        del result
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= least:
            return elapsed / calls


def prefix(data, size):
    if size >= len(data):
        return data
    cut = data.rfind(b"\n", 0, size)
    return data[: cut + 1 if cut > 0 else size]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sizes", default="64K,1M,4M,64M", help="input sizes (K, M, G suffixes)")
    ap.add_argument("--cpus", type=int, default=1, help="CPUs to run on (0: all the process may use)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--least", type=float, default=0.2, help="seconds of calls in a round")
    ap.add_argument("--kinds", default="prose,bbs,mixed", help="kinds of bench/gen_corpus.py")
    ap.add_argument("--dialects", default="big5,uao,hkscs")
    ap.add_argument("--directions", default="decode,encode", help="decode, encode or both")
    ap.add_argument("--corpus", default=os.path.join(HERE, "corpus"), help="where the files are kept")
    args = ap.parse_args()
    sizes = [parse_size(s) for s in args.sizes.split(",")]
    allowed = sorted(os.sched_getaffinity(0))
    if args.cpus:
        os.sched_setaffinity(0, allowed[-args.cpus :])
    print(f"Python {sys.version.split()[0]}, convertbig5 from {os.path.dirname(convertbig5.__file__)}")
    print(f"CPUs: {sorted(os.sched_getaffinity(0))}")
    print("input MB/s: median (min-max); then median / each Python codec's median")
    for dialect in args.dialects.split(","):
        for kind in args.kinds.split(","):
            path = corpus_file(args.corpus, kind, max(sizes), dialect)
            if path is None:
                continue
            with open(path, "rb") as f:
                whole = f.read()
            for size in sizes:
                for direction in args.directions.split(","):
                    data = prefix(whole, size)
                    if direction == "encode":
                        table, subject = encode_ways(dialect), convertbig5.decode(data, dialect)
                    else:
                        table, subject = ways(dialect), data
                    times = {name: [] for name, _ in table}
                    for _ in range(args.rounds):
                        for name, way in table:
                            times[name].append(timed(way, subject, args.least))
                    rate = {name: [len(data) / t / 1e6 for t in ts] for name, ts in times.items()}
                    peers = [name for name, _ in table if name.startswith("py ")]
                    print(f"\n{dialect} {kind} {len(data) / 1e6:.3f} MB {direction}")
                    for name, _ in table:
                        r = rate[name]
                        med = statistics.median(r)
                        ratios = "  ".join(
                            f"{med / statistics.median(rate[p]):5.2f}x {p[3:]}" for p in peers
                        )
                        print(f"  {name:19} {med:8.1f} ({min(r):.1f}-{max(r):.1f})  {ratios}")
                    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
