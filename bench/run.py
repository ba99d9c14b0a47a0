#!/usr/bin/env python3
"""Times convertBig5 against glibc iconv, ICU uconv and cat on generated Big5 files.

    python3 bench/run.py [--binary PATH] [--size 256M] [--rounds 5] [--kinds prose,mixed,...]
                         [--no-callgrind] [--rss-1g]

Builds the Release binary into build-release/ unless --binary is given, writes the
corpus with bench/gen_corpus.py into bench/corpus/ (kept for the next run), and
installs icu-devtools when uconv is missing. For each file it runs every program
with standard input from the file, once with standard output on /dev/null and once
through a pipe (| cat >/dev/null), interleaved over the rounds, and prints the
input MB/s (10^6 bytes per second of wall time: median, min, max), the ratio of
convertBig5's median to each peer's median, and each program's maximum resident
set size. Then convertBig5's instructions per input byte under callgrind, on a
16 MiB file of each kind (every instruction of the run, start-up included).

iconv runs with -c and uconv with -i (skip what cannot be converted): without them
both stop at the first byte sequence they cannot convert, such as a character
whose two bytes are coloured differently, and would not process the whole file.
On valid Big5 they change nothing. A program that is missing or fails shows as n/a.
"""

import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GEN = os.path.join(HERE, "gen_corpus.py")
KINDS = ("prose", "mixed", "ascii", "bbs", "oneline")
MODES = ("null", "pipe")
MODE_LABEL = {"null": ">/dev/null", "pipe": "| cat"}


def log(msg):
    sys.stderr.write(msg + "\n")
    sys.stderr.flush()


def parse_size(s):
    mult = 1
    if s and s[-1] in "kKmMgG":
        mult = 1024 ** ("kmg".index(s[-1].lower()) + 1)
        s = s[:-1]
    return int(s) * mult


def size_name(n):
    for unit, shift in (("G", 30), ("M", 20), ("K", 10)):
        if n % (1 << shift) == 0:
            return "%d%s" % (n >> shift, unit)
    return str(n)


def build_binary():
    build = os.path.join(ROOT, "build-release")
    log("building %s/convertBig5 (Release)" % build)
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DCONVERTBIG5_TESTS=OFF",
                    "-DCONVERTBIG5_BENCH=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count() or 2), "--target", "convertBig5"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "convertBig5")


def ensure_command(cmd, package):
    """Installs package with apt-get when cmd is missing; on failure cmd shows as n/a."""
    if shutil.which(cmd):
        return
    log("%s missing: installing %s" % (cmd, package))
    sudo = [] if os.geteuid() == 0 else ["sudo", "-n"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "--no-install-recommends", package]
    for step in (install, ["apt-get", "update"], install):
        try:
            subprocess.run(sudo + step, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        except OSError:
            break
        if shutil.which(cmd):
            return
    log("could not install %s: %s shows as n/a" % (package, cmd))


def corpus_file(corpus_dir, kind, size):
    """The cached file of this kind and size, made first when missing. The name
    carries a hash of the generator, so a changed generator makes new files."""
    with open(GEN, "rb") as f:
        tag = hashlib.sha256(f.read()).hexdigest()[:8]
    path = os.path.join(corpus_dir, "%s-%s-%s.big5" % (kind, size_name(size), tag))
    if not os.path.exists(path):
        os.makedirs(corpus_dir, exist_ok=True)
        log("generating %s" % path)
        fd, tmp = tempfile.mkstemp(dir=corpus_dir, suffix=".tmp")
        try:
            with os.fdopen(fd, "wb") as out:
                subprocess.run([sys.executable, GEN, kind, str(size)], stdout=out, check=True)
            os.chmod(tmp, 0o644)
            os.replace(tmp, path)
        except BaseException:
            os.unlink(tmp)
            raise
    return path


def time_command():
    return shutil.which("time", path="/usr/bin:/bin")


TIME = None


def run_once(argv, path, mode):
    """Runs argv with stdin from path and stdout on /dev/null or into cat.
    Returns (seconds, max RSS of argv in KiB or None), or None when it cannot
    run or exits with a failure status.

    The maximum RSS comes from /usr/bin/time: a process started from this
    script inherits the script's own peak RSS across fork and exec, so the
    script's getrusage of its children would report that instead."""
    with open(path, "rb") as inp, open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile("r") as rep:
        cmd = [TIME, "-f", "%M", "-o", rep.name] + argv if TIME else argv
        t0 = time.perf_counter()
        try:
            if mode == "null":
                p = subprocess.Popen(cmd, stdin=inp, stdout=null, stderr=subprocess.DEVNULL)
                ok = p.wait() == 0
            else:
                p = subprocess.Popen(cmd, stdin=inp, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                sink = subprocess.Popen(["cat"], stdin=p.stdout, stdout=null)
                p.stdout.close()
                ok = p.wait() == 0
                ok = sink.wait() == 0 and ok
        except OSError:
            return None
        t = time.perf_counter() - t0
        if not ok:
            return None
        kib = None
        if TIME:
            try:
                kib = int(rep.read().split()[-1])
            except (ValueError, IndexError):
                pass
    return t, kib


def fmt_rate(x):
    return "%9.1f" % x if x is not None else "      n/a"


def fmt_rss(kib):
    return "%8.1f MiB" % (kib / 1024.0) if kib is not None else "         n/a"


def bench_file(path, programs, rounds):
    size = os.path.getsize(path)
    keys = [(name, mode) for name, _ in programs for mode in MODES]
    argv_of = dict(programs)
    times = {k: [] for k in keys}
    rss = {k: None for k in keys}
    failed = set()
    # One untimed run each, which also reads the file into the page cache.
    for k in keys:
        if argv_of[k[0]] is None or run_once(argv_of[k[0]], path, k[1]) is None:
            failed.add(k)
    for r in range(rounds):
        order = keys[r % len(keys):] + keys[:r % len(keys)]
        for k in order:
            if k in failed:
                continue
            res = run_once(argv_of[k[0]], path, k[1])
            if res is None:
                failed.add(k)
                continue
            times[k].append(res[0])
            if res[1] is not None:
                rss[k] = max(rss[k] or 0, res[1])

    def rates(k):
        if k in failed or not times[k]:
            return None
        return [size / t / 1e6 for t in times[k]]

    print()
    print("%s  (%d bytes, %d rounds)" % (os.path.basename(path), size, rounds))
    print("  %-12s %-11s %9s %9s %9s %13s %12s" % ("program", "output", "median", "min", "max",
                                                    "convertBig5/", "max RSS"))
    print("  %-12s %-11s %9s %9s %9s %13s" % ("", "", "MB/s", "MB/s", "MB/s", "this"))
    for mode in MODES:
        own = rates(("convertBig5", mode))
        own_median = statistics.median(own) if own else None
        for name, _ in programs:
            k = (name, mode)
            rs = rates(k)
            med = statistics.median(rs) if rs else None
            if name == "convertBig5":
                ratio = "            -"
            elif med and own_median:
                ratio = "%12.2fx" % (own_median / med)
            else:
                ratio = "          n/a"
            print("  %-12s %-11s %s %s %s %s %s" % (
                name, MODE_LABEL[mode], fmt_rate(med), fmt_rate(min(rs) if rs else None),
                fmt_rate(max(rs) if rs else None), ratio, fmt_rss(rss[k])))
    sys.stdout.flush()


def callgrind_ir(binary, path):
    """Total instructions callgrind counts for one run of binary on path, or None."""
    if not shutil.which("valgrind"):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        with open(path, "rb") as inp, open(os.devnull, "wb") as null:
            r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, binary],
                               stdin=inp, stdout=null, stderr=subprocess.DEVNULL)
        if r.returncode != 0 or not os.path.exists(out):
            return None
        with open(out) as f:
            for line in f:
                if line.startswith("totals:") or line.startswith("summary:"):
                    return int(line.split()[1])
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--binary", help="convertBig5 to time (default: build the Release binary)")
    ap.add_argument("--size", default="256M", help="bytes per file, suffix K, M or G (default 256M)")
    ap.add_argument("--rounds", type=int, default=5, help="timed runs of each program per file (default 5)")
    ap.add_argument("--kinds", default=",".join(KINDS), help="comma-separated kinds (default: all)")
    ap.add_argument("--corpus", default=os.path.join(HERE, "corpus"), help="where the files are kept")
    ap.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    ap.add_argument("--rss-1g", action="store_true", help="also check convertBig5's max RSS on a 1 GiB input")
    args = ap.parse_args()

    kinds = [k for k in args.kinds.split(",") if k]
    for k in kinds:
        if k not in KINDS:
            ap.error("unknown kind %s (known: %s)" % (k, ", ".join(KINDS)))
    size = parse_size(args.size)
    binary = os.path.abspath(args.binary) if args.binary else build_binary()
    ensure_command("uconv", "icu-devtools")
    ensure_command("/usr/bin/time", "time")
    global TIME
    TIME = time_command()

    def tool(argv):
        return argv if shutil.which(argv[0]) else None

    programs = [
        ("convertBig5", [binary]),
        ("iconv -c", tool(["iconv", "-c", "-f", "BIG5", "-t", "UTF-8"])),
        ("uconv -i", tool(["uconv", "-i", "-f", "big5", "-t", "utf-8"])),
        ("cat", tool(["cat"])),
    ]
    print("convertBig5: %s" % binary)
    print("peers: iconv -c -f BIG5 -t UTF-8; uconv -i -f big5 -t utf-8 (-c and -i skip what they cannot")
    print("convert, so that they go on to the end of the file); cat. MB/s = 10^6 input bytes per second.")
    if not TIME:
        print("max RSS n/a: /usr/bin/time is missing (package time)")
    print("'| cat' = output through a pipe into cat >/dev/null. Ratio = convertBig5 median / program median.")
    for kind in kinds:
        bench_file(corpus_file(args.corpus, kind, size), programs, args.rounds)

    if not args.no_callgrind:
        print()
        print("convertBig5 instructions per input byte (callgrind, 16 MiB files, whole run)")
        for kind in kinds:
            path = corpus_file(args.corpus, kind, 16 << 20)
            ir = callgrind_ir(binary, path)
            n = os.path.getsize(path)
            print("  %-8s %s" % (kind, "%8.2f  (%d Ir / %d bytes)" % (ir / n, ir, n) if ir else "     n/a"))
        sys.stdout.flush()

    if args.rss_1g:
        path = corpus_file(args.corpus, "prose", 1 << 30)
        print()
        print("convertBig5 on a 1 GiB input (%s)" % os.path.basename(path))
        for mode in MODES:
            res = run_once([binary], path, mode)
            if res is None:
                print("  %-11s n/a" % MODE_LABEL[mode])
            else:
                print("  %-11s max RSS %s, %.1f MB/s" % (MODE_LABEL[mode], fmt_rss(res[1]).strip(),
                                                        os.path.getsize(path) / res[0] / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
