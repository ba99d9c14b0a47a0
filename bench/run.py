#!/usr/bin/env python3
"""Times convertBig5, convertBig5UAO and convertBig5HKSCS against their peers on generated files.

    python3 bench/run.py [--programs convertBig5,convertBig5UAO,convertBig5HKSCS]
                         [--bindir DIR] [--binary [NAME=]PATH ...] [--size 256M] [--rounds 5]
                         [--kinds prose,mixed,...] [--cpus all,1,2] [--baseline PATH]
                         [--no-callgrind] [--rss-1g] [--reverse]

Each program is timed on the files of its own Big5 variant (bench/gen_corpus.py
--dialect big5, uao or hkscs), next to its peers:
  convertBig5       iconv -c -f BIG5, uconv -i -f big5, cat
  convertBig5HKSCS  iconv -c -f BIG5-HKSCS, uconv -i -f big5-hkscs (when uconv has
                    it), cat
  convertBig5UAO    convertBig5 on the same bytes and cat (no general converter
                    has the UAO table)
The programs come from build-release/, built first (Release; the targets that the
project does not have yet are left out), or from --bindir DIR, or each from
--binary NAME=PATH (--binary PATH alone names convertBig5). --programs defaults to
the programs found; a program named there and not found shows as n/a.

The corpus is written into bench/corpus/ (kept for the next run; the UAO table
that the uao files need is fetched there with npm), and icu-devtools is installed
when uconv is missing. For each file every program runs with standard input from
the file, with standard output on /dev/null, through a pipe (| cat >/dev/null)
and into a file in a temporary folder, under each CPU set of --cpus (1: taskset
-c 0, 2: taskset -c 0,1, all: unrestricted; the pipe's cat runs on the same
set), all interleaved over the rounds. One table per file and CPU set, naming
the CPUs and the threads the programs use (min(CPUs, 8)), gives the input MB/s
(10^6 bytes per second of wall time: median, min, max), the ratio of the timed
program's median to each peer's median, the program's speed as a ratio of cat's
(in output bytes per second into a pipe or a file, where the output is up to 1.5
times the input; in input bytes per second to /dev/null), and each program's
maximum resident set size. --baseline PATH times another convertBig5 (an older
build, say) on the files of convertBig5 under taskset -c 0, in the 1-CPU tables.
Then each program's instructions per input byte under callgrind (under taskset
-c 0), on a 16 MiB file of each kind of its variant (every instruction of the
run, start-up included), and its figure on prose as a ratio of convertBig5's on
plain prose. --rss-1g adds each program's maximum RSS on a 1 GiB prose file of
its variant, for each CPU set and output.

iconv runs with -c and uconv with -i (skip what cannot be converted): without them
both stop at the first byte sequence they cannot convert, such as a character
whose two bytes are coloured differently, and would not process the whole file.
On valid text they change nothing. A program that is missing or fails shows as n/a.

--reverse times the other direction instead: each program's -r on UTF-8 files
made from the corpus files of its variant by the program itself (kept in a
temporary folder next to the corpus while they are timed), against
  convertBig5       iconv -c -f UTF-8 -t BIG5, cat
  convertBig5HKSCS  iconv -c -f UTF-8 -t BIG5-HKSCS, cat
  convertBig5UAO    cat (no general converter has the UAO table)
in the same tables (MB/s of UTF-8 input; the output is about two thirds of it),
and the instructions per UTF-8 input byte of -r under callgrind on the UTF-8 of
the 16 MiB files. --baseline and --rss-1g are for the forward direction.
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
# Each program and the variant of Big5 it converts (gen_corpus.py --dialect).
PROGRAMS = {"convertBig5": "big5", "convertBig5UAO": "uao", "convertBig5HKSCS": "hkscs"}
CPUS = len(os.sched_getaffinity(0))
MODES = ("null", "pipe", "file")
MODE_LABEL = {"null": ">/dev/null", "pipe": "| cat", "file": "> file"}
MAX_THREADS = 8  # the programs use min(CPUs, 8) threads
OUT_DIR = None  # the temporary folder of the file-to-file runs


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


def build_programs():
    """Builds the Release programs into build-release/ and returns that folder.
    convertBig5 must build; a program whose target the project lacks is left
    out."""
    build = os.path.join(ROOT, "build-release")
    log("building the programs in %s (Release)" % build)
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DCONVERTBIG5_TESTS=OFF",
                    "-DCONVERTBIG5_BENCH=OFF"], check=True, stdout=subprocess.DEVNULL)
    for name in PROGRAMS:
        r = subprocess.run(["cmake", "--build", build, "-j", str(CPUS), "--target", name],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0 and name == "convertBig5":
            sys.stderr.write(r.stderr.decode("utf-8", "replace"))
            raise SystemExit("run.py: building convertBig5 failed")
        if r.returncode != 0:
            log("no %s to build: it shows as n/a" % name)
    return build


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


def corpus_file(corpus_dir, kind, size, dialect="big5"):
    """The cached file of this kind, size and dialect, made first when missing,
    or None when the generator fails (it says why on standard error). The name
    carries a hash of the generator, so a changed generator makes new files.
    ascii is the same in every dialect: its big5 file serves them all."""
    with open(GEN, "rb") as f:
        tag = hashlib.sha256(f.read()).hexdigest()[:8]
    if kind == "ascii":
        dialect = "big5"
    name = kind if dialect == "big5" else "%s-%s" % (kind, dialect)
    path = os.path.join(corpus_dir, "%s-%s-%s.big5" % (name, size_name(size), tag))
    if not os.path.exists(path):
        os.makedirs(corpus_dir, exist_ok=True)
        log("generating %s" % path)
        fd, tmp = tempfile.mkstemp(dir=corpus_dir, suffix=".tmp")
        try:
            with os.fdopen(fd, "wb") as out:
                r = subprocess.run([sys.executable, GEN, "--dialect", dialect, "--cache", corpus_dir, kind,
                                    str(size)], stdout=out)
            if r.returncode != 0:
                os.unlink(tmp)
                log("no %s file: its rows show as n/a" % name)
                return None
            os.chmod(tmp, 0o644)
            os.replace(tmp, path)
        except BaseException:
            if os.path.exists(tmp):
                os.unlink(tmp)
            raise
    return path


def time_command():
    return shutil.which("time", path="/usr/bin:/bin")


TIME = None


def cpu_sets(cpus_arg):
    """[(label, taskset CPU list or None for unrestricted, CPU count)] from a
    comma-separated list of all and counts; a count above the CPUs this run
    may use is left out."""
    sets = []
    for item in [x for x in cpus_arg.split(",") if x]:
        if item == "all":
            sets.append(("all", None, CPUS))
            continue
        n = int(item)
        if n < 1 or n > CPUS:
            log("CPU set %s left out: this run may use %d CPUs" % (item, CPUS))
            continue
        sets.append((item, ",".join(str(i) for i in range(n)), n))
    return sets


def pinned(argv, cpus):
    """argv under taskset -c cpus, or argv itself when cpus is None."""
    return ["taskset", "-c", cpus] + argv if cpus else argv


def run_once(argv, path, mode, cpus=None):
    """Runs argv (under taskset -c cpus, unless None) with stdin from path and
    stdout on /dev/null, into cat or into a file in OUT_DIR. Returns (seconds,
    max RSS of argv in KiB or None, output bytes or None), or None when it
    cannot run or exits with a failure status.

    The maximum RSS comes from /usr/bin/time: a process started from this
    script inherits the script's own peak RSS across fork and exec, so the
    script's getrusage of its children would report that instead."""
    out_path = os.path.join(OUT_DIR or tempfile.gettempdir(), "out")
    with open(path, "rb") as inp, open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile("r") as rep:
        cmd = pinned([TIME, "-f", "%M", "-o", rep.name] + argv if TIME else argv, cpus)
        out_bytes = None
        t0 = time.perf_counter()
        try:
            if mode == "null":
                p = subprocess.Popen(cmd, stdin=inp, stdout=null, stderr=subprocess.DEVNULL)
                ok = p.wait() == 0
            elif mode == "file":
                with open(out_path, "wb") as out:
                    p = subprocess.Popen(cmd, stdin=inp, stdout=out, stderr=subprocess.DEVNULL)
                    ok = p.wait() == 0
            else:
                p = subprocess.Popen(cmd, stdin=inp, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                sink = subprocess.Popen(pinned(["cat"], cpus), stdin=p.stdout, stdout=null)
                p.stdout.close()
                ok = p.wait() == 0
                ok = sink.wait() == 0 and ok
        except OSError:
            return None
        t = time.perf_counter() - t0
        if mode == "file" and os.path.exists(out_path):
            out_bytes = os.path.getsize(out_path)
            os.unlink(out_path)
        if not ok:
            return None
        kib = None
        if TIME:
            try:
                kib = int(rep.read().split()[-1])
            except (ValueError, IndexError):
                pass
    return t, kib, out_bytes


def fmt_rate(x):
    return "%9.1f" % x if x is not None else "      n/a"


def fmt_rss(kib):
    return "%8.1f MiB" % (kib / 1024.0) if kib is not None else "         n/a"


def bench_file(path, programs, rounds, sets, baseline=None):
    """Times programs, a list of (name, argv or None), on the file at path
    under each CPU set of sets, and baseline, (name, argv) or None, under the
    1-CPU set; the first program is the one the others are compared with.
    Prints one table per CPU set."""
    size = os.path.getsize(path)
    one = ("1", "0", 1)
    if baseline and one not in sets:
        sets = sets + [one]
    timed = [(name, argv, sets) for name, argv in programs]
    if baseline:
        timed.append((baseline[0], baseline[1], [one]))
    keys = [(name, mode, cs[0]) for name, _, css in timed for cs in css for mode in MODES]
    argv_of = {name: argv for name, argv, _ in timed}
    cpus_of = {cs[0]: cs[1] for cs in sets}
    times = {k: [] for k in keys}
    rss = {k: None for k in keys}
    out_size = {}
    broken = set()
    # One untimed run each, into a file, which also reads the file into the
    # page cache and measures the output.
    for name, argv, _ in timed:
        res = run_once(argv, path, "file") if argv else None
        if res is None:
            broken.add(name)
        else:
            out_size[name] = res[2]
    failed = {k for k in keys if k[0] in broken}
    for r in range(rounds):
        order = keys[r % len(keys):] + keys[:r % len(keys)]
        for k in order:
            if k in failed:
                continue
            res = run_once(argv_of[k[0]], path, k[1], cpus_of[k[2]])
            if res is None:
                failed.add(k)
                continue
            times[k].append(res[0])
            if res[1] is not None:
                rss[k] = max(rss[k] or 0, res[1])

    def median(k):
        return statistics.median(times[k]) if k not in failed and times[k] else None

    lead = programs[0][0]
    w = max([16] + [len(name) for name, _, _ in timed])  # the width of the program column
    for label, _, ncpu in sets:
        print()
        print("%s  (%d bytes, %d rounds; CPU set %s: %d CPU%s, %d thread%s)" % (
            os.path.basename(path), size, rounds, label, ncpu, "" if ncpu == 1 else "s",
            min(ncpu, MAX_THREADS), "" if min(ncpu, MAX_THREADS) == 1 else "s"))
        print("  %-*s %-11s %9s %9s %9s %9s %18s %8s %12s" % (
            w, "program", "output", "median", "min", "max", "out", lead + "/", "/cat", "max RSS"))
        print("  %-*s %-11s %9s %9s %9s %9s %18s %8s" % (w, "", "", "MB/s", "MB/s", "MB/s", "MB/s", "this", ""))
        for mode in MODES:
            own = median((lead, mode, label))
            cat = median(("cat", mode, label))
            for name, _, css in timed:
                k = (name, mode, label)
                if k not in times:
                    continue
                med = median(k)
                rs = [size / t / 1e6 for t in times[k]] if med else None
                out = out_size.get(name)
                out_rate = out / med / 1e6 if med and out is not None else None
                if name == lead:
                    ratio = "%18s" % "-"
                elif med and own:
                    ratio = "%17.2fx" % (med / own)
                else:
                    ratio = "%18s" % "n/a"
                # Against cat: output bytes per second into a pipe or a file,
                # input bytes per second to /dev/null.
                if med and cat and (mode == "null" or out is not None):
                    vs_cat = "%7.2fx" % ((cat / med) * (1.0 if mode == "null" else out / size))
                else:
                    vs_cat = "%8s" % "n/a"
                print("  %-*s %-11s %s %s %s %s %s %s %s" % (
                    w, name, MODE_LABEL[mode], fmt_rate(rs and statistics.median(rs)), fmt_rate(rs and min(rs)),
                    fmt_rate(rs and max(rs)), fmt_rate(out_rate), ratio, vs_cat, fmt_rss(rss[k])))
    if baseline:
        base = baseline[0]
        print("  speed of %s / speed of %s on 1 CPU (medians):" % (lead, base))
        for mode in MODES:
            b = median((base, mode, "1"))
            row = []
            for label, _, _ in sets:
                own = median((lead, mode, label))
                row.append("%s CPU set %s" % ("%.2fx" % (b / own) if b and own else "n/a", label))
            print("    %-11s %s" % (MODE_LABEL[mode], ", ".join(row)))
    sys.stdout.flush()


def callgrind_ir(binary, path, args=()):
    """Total instructions callgrind counts for one run of binary (with args) on
    path, or None."""
    if not binary or not path or not shutil.which("valgrind"):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        with open(path, "rb") as inp, open(os.devnull, "wb") as null:
            r = subprocess.run(pinned(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, binary]
                                      + list(args), "0"),
                               stdin=inp, stdout=null, stderr=subprocess.DEVNULL)
        if r.returncode != 0 or not os.path.exists(out):
            return None
        with open(out) as f:
            for line in f:
                if line.startswith("totals:") or line.startswith("summary:"):
                    return int(line.split()[1])
    return None


def probe(argv):
    """argv when it runs and succeeds on empty input (the converter knows the
    encoding), else None."""
    try:
        r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError:
        return None
    return argv if r.returncode == 0 else None


def peers(name, binaries):
    """The programs that name is timed against: (label, argv or None)."""
    cat = ("cat", probe(["cat"]))
    if name == "convertBig5":
        return [("iconv -c", probe(["iconv", "-c", "-f", "BIG5", "-t", "UTF-8"])),
                ("uconv -i", probe(["uconv", "-i", "-f", "big5", "-t", "utf-8"])), cat]
    if name == "convertBig5HKSCS":
        return [("iconv -c", probe(["iconv", "-c", "-f", "BIG5-HKSCS", "-t", "UTF-8"])),
                ("uconv -i", probe(["uconv", "-i", "-f", "big5-hkscs", "-t", "utf-8"])), cat]
    return [("convertBig5", [binaries["convertBig5"]] if binaries.get("convertBig5") else None), cat]


PEER_TEXT = {
    "convertBig5": "iconv -c -f BIG5 -t UTF-8; uconv -i -f big5 -t utf-8; cat",
    "convertBig5HKSCS": "iconv -c -f BIG5-HKSCS -t UTF-8; uconv -i -f big5-hkscs -t utf-8; cat",
    "convertBig5UAO": "convertBig5 on the same bytes; cat",
}


# The peers of each program's -r (UTF-8 to its Big5), besides cat.
REVERSE_PEERS = {
    "convertBig5": ("iconv -c", ["iconv", "-c", "-f", "UTF-8", "-t", "BIG5"]),
    "convertBig5HKSCS": ("iconv -c", ["iconv", "-c", "-f", "UTF-8", "-t", "BIG5-HKSCS"]),
    "convertBig5UAO": None,
}
REVERSE_PEER_TEXT = {
    "convertBig5": "iconv -c -f UTF-8 -t BIG5; cat",
    "convertBig5HKSCS": "iconv -c -f UTF-8 -t BIG5-HKSCS; cat",
    "convertBig5UAO": "cat (no general converter has the UAO table)",
}


def utf8_file(binary, big5_path, folder):
    """The UTF-8 that binary writes for the Big5 file big5_path, written into
    folder once; None when there is no program or it fails."""
    if not binary or not big5_path:
        return None
    path = os.path.join(folder, "%s.%s.utf8" % (os.path.basename(big5_path), os.path.basename(binary)))
    if not os.path.exists(path):
        with open(big5_path, "rb") as inp, open(path + ".tmp", "wb") as out:
            r = subprocess.run([binary], stdin=inp, stdout=out)
        if r.returncode != 0:
            os.unlink(path + ".tmp")
            log("%s failed on %s: its -r rows show as n/a" % (binary, big5_path))
            return None
        os.replace(path + ".tmp", path)
    return path


def run_reverse(args, names, binaries, kinds, size, sets):
    """The tables of --reverse: each program's -r on the UTF-8 of its variant's
    files, against its peers, then the instructions per byte."""
    print("-r: UTF-8 to each program's Big5, on the program's own UTF-8 output for the corpus files "
          "of its variant")
    for name in names:
        print("peers of %s -r: %s" % (name, REVERSE_PEER_TEXT[name]))
    print("iconv -c skips what it cannot convert (without it, it stops at the first such character).")
    print("MB/s = 10^6 UTF-8 input bytes per second; out MB/s = 10^6 Big5 output bytes per second.")
    print("PROGRAM/this = the speed of the table's first program / the program's (medians).")
    print("/cat = the program's speed / cat's, in output bytes for '| cat' and '> file', input bytes "
          "for >/dev/null.")
    if not TIME:
        print("max RSS n/a: /usr/bin/time is missing (package time)")
    os.makedirs(args.corpus, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="utf8-", dir=args.corpus) as folder:
        for name in names:
            binary = binaries.get(name)
            own = probe([binary, "-r"]) if binary else None
            if binary and not own:
                log("%s -r does not run: its rows show as n/a" % name)
            peer = REVERSE_PEERS[name]
            programs = [(name + " -r", own)]
            if peer:
                programs.append((peer[0], probe(peer[1])))
            programs.append(("cat", probe(["cat"])))
            for kind in kinds:
                path = utf8_file(binary, corpus_file(args.corpus, kind, size, PROGRAMS[name]), folder)
                if path is None:
                    print()
                    print("%s -r on %s (%s): n/a, no file" % (name, kind, PROGRAMS[name]))
                    continue
                bench_file(path, programs, args.rounds, sets)
                os.unlink(path)

        if not args.no_callgrind:
            print()
            print("instructions per UTF-8 input byte of -r (callgrind, the UTF-8 of 16 MiB files of each "
                  "program's variant, whole run, taskset -c 0)")
            print("  %-20s %-6s" % ("program", "files") + "".join(" %8s" % k for k in kinds))
            for name in names:
                row = ""
                for kind in kinds:
                    path = utf8_file(binaries.get(name), corpus_file(args.corpus, kind, 16 << 20, PROGRAMS[name]),
                                     folder)
                    ir = callgrind_ir(binaries.get(name), path, ["-r"])
                    row += " %8s" % ("%.2f" % (ir / os.path.getsize(path)) if ir else "n/a")
                    if path:
                        os.unlink(path)
                print("  %-20s %-6s%s" % (name + " -r", PROGRAMS[name], row))
    sys.stdout.flush()
    return 0


def find_programs(args, ap):
    """{name: path} of the programs found: --binary, then --bindir, or the
    build-release/ folder, built first when neither option is given."""
    given = {}
    for b in args.binary:
        name, sep, path = b.partition("=")
        if not sep:
            name, path = "convertBig5", b
        if name not in PROGRAMS:
            ap.error("unknown program %s in --binary (known: %s)" % (name, ", ".join(PROGRAMS)))
        given[name] = os.path.abspath(path)
    bindir = args.bindir
    if bindir is None and not given:
        bindir = build_programs()
    found = {}
    for name in PROGRAMS:
        path = given.get(name) or (os.path.join(os.path.abspath(bindir), name) if bindir else None)
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            found[name] = path
        elif name in given:
            log("no program at %s: %s shows as n/a" % (path, name))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--programs", help="comma-separated programs to time (default: those found), of "
                    + ", ".join(PROGRAMS))
    ap.add_argument("--bindir", help="folder of the programs (default: build the Release programs)")
    ap.add_argument("--binary", action="append", default=[], metavar="[NAME=]PATH",
                    help="the program NAME (default convertBig5) to time; may be given for each")
    ap.add_argument("--size", default="256M", help="bytes per file, suffix K, M or G (default 256M)")
    ap.add_argument("--rounds", type=int, default=5, help="timed runs of each program per file (default 5)")
    ap.add_argument("--kinds", default=",".join(KINDS), help="comma-separated kinds (default: all)")
    ap.add_argument("--corpus", default=os.path.join(HERE, "corpus"), help="where the files are kept")
    ap.add_argument("--cpus", default="all,1,2",
                    help="comma-separated CPU sets: all (unrestricted) or a count N (taskset -c 0..N-1); "
                    "default all,1,2")
    ap.add_argument("--baseline", metavar="PATH",
                    help="another convertBig5 to time on convertBig5's files under taskset -c 0")
    ap.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    ap.add_argument("--rss-1g", action="store_true", help="also check each program's max RSS on a 1 GiB input")
    ap.add_argument("--reverse", action="store_true",
                    help="time each program's -r (UTF-8 to Big5) on the UTF-8 of its files instead")
    args = ap.parse_args()

    kinds = [k for k in args.kinds.split(",") if k]
    for k in kinds:
        if k not in KINDS:
            ap.error("unknown kind %s (known: %s)" % (k, ", ".join(KINDS)))
    if args.programs is not None:
        names = [n for n in args.programs.split(",") if n]
        for n in names:
            if n not in PROGRAMS:
                ap.error("unknown program %s (known: %s)" % (n, ", ".join(PROGRAMS)))
    size = parse_size(args.size)
    try:
        sets = cpu_sets(args.cpus)
    except ValueError:
        ap.error("bad --cpus %s (all, or counts of CPUs)" % args.cpus)
    if not sets:
        ap.error("no CPU set to run on")
    if args.reverse and (args.baseline or args.rss_1g):
        ap.error("--baseline and --rss-1g are for the forward direction, not with --reverse")
    baseline = None
    if args.baseline:
        if not (os.path.isfile(args.baseline) and os.access(args.baseline, os.X_OK)):
            ap.error("no program at %s" % args.baseline)
        baseline = ("baseline", [os.path.abspath(args.baseline)])
    binaries = find_programs(args, ap)
    if args.programs is None:
        names = list(binaries)
    if not names:
        ap.error("no program to time (build one, or give --binary or --bindir)")
    ensure_command("uconv", "icu-devtools")
    ensure_command("/usr/bin/time", "time")
    global TIME, OUT_DIR
    TIME = time_command()
    with tempfile.TemporaryDirectory(prefix="run-py-") as tmp:
        OUT_DIR = tmp
        return run_all(args, names, binaries, kinds, size, sets, baseline)


def run_all(args, names, binaries, kinds, size, sets, baseline):
    """Prints the tables of main."""

    for name in names:
        print("%-17s %s" % (name + ":", binaries.get(name, "n/a (missing)")))
    if baseline:
        print("%-17s %s (on convertBig5's files, under taskset -c 0)" % ("baseline:", baseline[1][0]))
    print("CPUs: %d (os.sched_getaffinity); CPU sets: %s; threads = min(CPUs, %d)" % (
        CPUS, ", ".join("%s (%s)" % (l, "taskset -c " + c if c else "unrestricted") for l, c, _ in sets),
        MAX_THREADS))
    if args.reverse:
        return run_reverse(args, names, binaries, kinds, size, sets)
    for name in names:
        print("peers of %s: %s" % (name, PEER_TEXT[name]))
    print("iconv -c and uconv -i skip what they cannot convert, so that they go on to the end of the file.")
    print("MB/s = 10^6 input bytes per second; out MB/s = 10^6 output bytes per second.")
    print("'| cat' = output through a pipe into cat >/dev/null; '> file' = into a file in %s." % OUT_DIR)
    print("PROGRAM/this = the speed of the table's first program / the program's (medians).")
    print("/cat = the program's speed / cat's, in output bytes for '| cat' and '> file', input bytes "
          "for >/dev/null.")
    if not TIME:
        print("max RSS n/a: /usr/bin/time is missing (package time)")
    for name in names:
        programs = [(name, [binaries[name]] if name in binaries else None)] + peers(name, binaries)
        for kind in kinds:
            path = corpus_file(args.corpus, kind, size, PROGRAMS[name])
            if path is None:
                print()
                print("%s on %s (%s): n/a, no file" % (name, kind, PROGRAMS[name]))
                continue
            bench_file(path, programs, args.rounds, sets, baseline if name == "convertBig5" else None)

    if not args.no_callgrind:
        print()
        print("instructions per input byte (callgrind, 16 MiB files of each program's variant, whole run, "
              "taskset -c 0)")
        print("  %-16s %-6s" % ("program", "files") + "".join(" %8s" % k for k in kinds)
              + "  prose / convertBig5 on big5 prose")
        ipb = {}
        for name in dict.fromkeys(["convertBig5"] + names):
            for kind in kinds if name in names else ["prose"]:
                path = corpus_file(args.corpus, kind, 16 << 20, PROGRAMS[name])
                ir = callgrind_ir(binaries.get(name), path)
                ipb[name, kind] = ir / os.path.getsize(path) if ir else None
        base = ipb.get(("convertBig5", "prose"))
        for name in names:
            row = "".join(" %8s" % ("%.2f" % ipb[name, k] if ipb[name, k] else "n/a") for k in kinds)
            own = ipb.get((name, "prose"))
            ratio = "%.2fx" % (own / base) if own and base else "n/a"
            print("  %-16s %-6s%s  %s" % (name, PROGRAMS[name], row, ratio))
        sys.stdout.flush()

    if args.rss_1g:
        print()
        print("max RSS on a 1 GiB prose input (one run each)")
        print("  %-16s %-8s %-11s %12s %9s" % ("program", "CPU set", "output", "max RSS", "MB/s"))
        for name in names:
            path = corpus_file(args.corpus, "prose", 1 << 30, PROGRAMS[name])
            for label, cpus, _ in sets:
                for mode in MODES:
                    res = run_once([binaries[name]], path, mode, cpus) if name in binaries and path else None
                    print("  %-16s %-8s %-11s %s %s" % (name, label, MODE_LABEL[mode],
                                                       fmt_rss(res[1] if res else None),
                                                       fmt_rate(os.path.getsize(path) / res[0] / 1e6 if res
                                                                else None)))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
