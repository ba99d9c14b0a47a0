#!/usr/bin/env python3
"""End-to-end tests of file arguments and of -i (conversion in place): a table
of rows, each run in a fresh folder with its files, then a tree of files of
every kind converted in place.

Usage: e2e_files.py PATH-TO-PROGRAM
"""

import os
import re
import resource
import shutil
import stat
import subprocess
import sys
import tempfile

BIN = os.path.abspath(sys.argv[1])
PROG = os.path.basename(BIN).encode()
VARIANT = {b"convertBig5": b"Big5", b"convertBig5UAO": b"Big5-UAO",
           b"convertBig5HKSCS": b"Big5-HKSCS"}[PROG]
TIMEOUT = 20
failures = []


def check(name, got, want):
    if got != want:
        failures.append("%s: got %.600r, want %.600r" % (name, got, want))


def run(args, cwd, data=b""):
    return subprocess.run([BIN, *args], input=data, capture_output=True, timeout=TIMEOUT, cwd=cwd)


def contents(folder):
    """Every entry of folder: a file's bytes, a symlink's target as "-> T"."""
    out = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        out[name] = "-> " + os.readlink(path) if os.path.islink(path) else open(path, "rb").read()
    return out


BIG5 = b"\xa4\xa4\xa4\xe5\n"  # 中文
UTF8 = "中文\n".encode()
BAD = b"ab\xa4\nx"  # a lead byte before an LF: no character
# UTF-8 given to the forward direction: E4 B8 AD E6 96 87 ... reads as pairs
# up to 96 87, which is none; with three characters or more it looks like UTF-8.
MORE_UTF8 = "中文字\n".encode()
SMILE = "x\U0001F600\n".encode()
LEFT = b"%s: %f: left as it was: "

# Rows: name, arguments, files before, standard input, standard output,
# status, standard error ("%s": the program's name, "%v": its variant's),
# files after (None: as before). Each file is a text of its own: a unit cut
# by the end of one file is not joined to the next file's bytes.
ROWS = [
    ("two_files", ["a", "b"], {"a": BIG5, "b": b"\xa4\xe5"}, b"", UTF8 + "文".encode(), 0, b"", None),
    ("dash_is_standard_input", ["a", "-", "a"], {"a": b"\xa4\xa4"}, b"\xa4\xe5", "中文中".encode(), 0,
     b"", None),
    ("double_dash", ["--", "-r"], {"-r": BIG5}, b"", UTF8, 0, b"", None),
    ("missing_others_converted", ["nope", "a"], {"a": BIG5}, b"", UTF8, 1,
     b"%s: nope: No such file or directory\n", None),
    ("directory", [".", "a"], {"a": BIG5}, b"", UTF8, 1, b"%s: .: Is a directory\n", None),
    ("unit_not_joined", ["--report", "a", "b"], {"a": b"x\xa4", "b": b"\xa4\n"}, b"", b"x  \n", 3,
     b"%s: a: 1 byte sequence has no character, written as a space (first at line 1, column 2: A4)\n"
     b"%s: b: 1 byte sequence has no character, written as a space (first at line 1, column 1: A4 0A)\n",
     None),
    ("report_all_names_file", ["--report=all", "bad"], {"bad": BAD}, b"", b"ab \nx", 3,
     b"%s: bad: 1:3: byte 3: A4 0A has no character, written as a space\n"
     b"%s: bad: 1 byte sequence has no character, written as a space (first at line 1, column 3: A4 0A)\n",
     None),
    ("strict_ends_run", ["--strict", "a", "bad", "a"], {"a": BIG5, "bad": BAD}, b"", UTF8 + b"ab", 3,
     b"%s: bad: no character for A4 0A at line 1, column 3 (byte 3)\n", None),
    ("looks_names_file", ["u"], {"u": MORE_UTF8}, b"", None, 0,
     b"%s: u: warning: the input looks like UTF-8 already; the output is probably not what you want\n",
     None),
    ("reverse_files", ["-r", "u", "u"], {"u": UTF8}, b"", BIG5 + BIG5, 0, b"", None),
    ("reverse_no_code_names_file", ["-r", "u", "s"], {"u": UTF8, "s": SMILE}, b"", BIG5 + b"x?\n", 3,
     b"%s: s: 1 character has no %v code, written as '?' (first at line 1, column 2: U+1F600)\n", None),

    # --detect: one line a file, its name first; standard input named "-".
    ("detect_files", ["--detect", "a", "nope", "-", "u"], {"a": BIG5, "u": MORE_UTF8},
     b"\xa4\xa4\x87\x40",
     b"a: convertBig5 (the three programs read all 2 codes alike; 0 units without a character)\n"
     b"-: convertBig5UAO (1 code only convertBig5UAO reads as common text: simplified Chinese; "
     b"0 units without a character, 1 under convertBig5)\n"
     b"u: utf-8 (3 UTF-8 characters, every byte 80..FF in one)\n", 1,
     b"%s: nope: No such file or directory\n", None),
    ("detect_not_with_in_place", ["--detect", "-i", "a"], {"a": BIG5}, b"", b"", 2,
     b"%s: --detect takes no other option than --threads\nUsage: %s --detect [FILE...]\n"
     b"Try '%s --help' for more information.\n", None),

    # In place: nothing on standard output; the file converted, or left with one line.
    ("in_place", ["-i", "a", "b"], {"a": BIG5, "b": b""}, b"", b"", 0, b"", {"a": UTF8, "b": b""}),
    ("in_place_long", ["--in-place", "a"], {"a": BIG5}, b"", b"", 0, b"", {"a": UTF8}),
    ("in_place_suffix", ["--in-place=.orig", "a"], {"a": BIG5}, b"", b"", 0, b"",
     {"a": UTF8, "a.orig": BIG5}),
    # The old copy replaced; one a stopped run left (the same file) taken as it is.
    ("in_place_suffix_replaces_old_copy", ["--in-place=.orig", "a"], {"a": BIG5, "a.orig": b"old"},
     b"", b"", 0, b"", {"a": UTF8, "a.orig": BIG5}),
    ("in_place_not_exact", ["-i", "bad", "a"], {"bad": BAD, "a": BIG5}, b"", b"", 3,
     LEFT.replace(b"%f", b"bad") + b"no character for A4 0A at line 1, column 3 (byte 3)\n",
     {"bad": BAD, "a": UTF8}),
    ("in_place_report_all", ["-i", "--report=all", "bad"], {"bad": BAD + b"\x80"}, b"", b"", 3,
     b"%s: bad: 1:3: byte 3: A4 0A has no character, written as a space\n"
     b"%s: bad: 2:2: byte 6: 80 has no character, written as a space\n"
     + LEFT.replace(b"%f", b"bad") + b"2 byte sequences have no character, written as spaces "
     b"(first at line 1, column 3: A4 0A)\n", None),
    ("in_place_utf8_already", ["-i", "u"], {"u": MORE_UTF8}, b"", b"", 3,
     LEFT.replace(b"%f", b"u") + b"it looks like UTF-8 already\n", None),
    ("in_place_reverse", ["-r", "-i", "u"], {"u": UTF8}, b"", b"", 0, b"", {"u": BIG5}),
    ("in_place_reverse_big5_already", ["-ri", "b"], {"b": BIG5 * 2}, b"", b"", 3,
     LEFT.replace(b"%f", b"b") + b"it looks like Big5 already\n", None),
    ("in_place_reverse_no_code", ["-r", "-i", "s"], {"s": SMILE}, b"", b"", 3,
     LEFT.replace(b"%f", b"s") + b"no %v code for U+1F600 at line 1, column 2 (byte 2)\n", None),
    ("in_place_missing_others_converted", ["-i", "nope", "bad", "a"], {"bad": BAD, "a": BIG5}, b"",
     b"", 1, b"%s: nope: No such file or directory\n" + LEFT.replace(b"%f", b"bad")
     + b"no character for A4 0A at line 1, column 3 (byte 3)\n", {"bad": BAD, "a": UTF8}),
    # A file and a symlink to it: converted once, as one after the other
    # (side by side, both used to be converted from the old text).
    ("in_place_link_and_target", ["-i", "a", "l"], {"a": BIG5 * 2, "l": "-> a"}, b"", b"", 3,
     LEFT.replace(b"%f", b"l") + b"it looks like UTF-8 already\n", {"a": UTF8 * 2, "l": "-> a"}),
    # On one thread too, where the new file of a, made just before, used to be
    # taken for a stopped run's leftover when l was found, and removed.
    ("in_place_link_and_target_one_thread", ["-i", "--threads", "1", "a", "l"],
     {"a": BIG5 * 2, "l": "-> a"}, b"", b"", 3,
     LEFT.replace(b"%f", b"l") + b"it looks like UTF-8 already\n", {"a": UTF8 * 2, "l": "-> a"}),
    ("in_place_directory", ["-i", "."], {}, b"", b"", 3, b"%s: .: left as it was: not a regular file\n",
     None),
    ("in_place_standard_input", ["-i", "a", "-"], {"a": BIG5}, b"", b"", 2,
     b"%s: -i (--in-place) needs the names of files, not standard input\n", None),
    ("in_place_no_file", ["--in-place=.orig"], {}, BIG5, b"", 2,
     b"%s: -i (--in-place) needs the names of files, not standard input\n", None),
    # What a run killed before its rename left is removed by the next run over
    # the same file (any of the programs' names), and only for it.
    ("in_place_removes_stale", ["-i", "a"],
     {"a": BIG5, ".a.convertBig5-Ab12cD": b"half", ".a.convertBig5UAO-zzzzzz": b"",
      ".b.convertBig5-Ab12cD": b"other", ".a.convertBig5-toolong": b"not ours"}, b"", b"", 0, b"",
     {"a": UTF8, ".b.convertBig5-Ab12cD": b"other", ".a.convertBig5-toolong": b"not ours"}),
]


def table():
    for name, args, files, data, out, status, err, after in ROWS:
        with tempfile.TemporaryDirectory() as tmp:
            for f, text in files.items():
                if isinstance(text, str):  # "-> TARGET": a symlink
                    os.symlink(text[3:], os.path.join(tmp, f))
                    continue
                with open(os.path.join(tmp, f), "wb") as w:
                    w.write(text)
            r = run(args, tmp, data)
            err = err.replace(b"%s", PROG).replace(b"%v", VARIANT)
            got = r.stdout if out is not None else None
            check(name, (got, r.returncode, r.stderr), (out, status, err))
            check(name + " files", contents(tmp), files if after is None else after)


def tree():
    """One folder of each kind of file, converted in place with its messages
    in the order of the arguments, on one thread and on four."""
    unreadable = os.geteuid() != 0  # root reads a file of mode 000 all the same
    for threads in ("1", "4"):
        with tempfile.TemporaryDirectory() as tmp:
            sub = os.path.join(tmp, "sub")
            os.mkdir(sub)
            files = {"big5": BIG5, "bad": BAD, "utf8": MORE_UTF8, "empty": b"", "target": BIG5 * 2,
                     "linked": BIG5, "sub/deep": BIG5, "unreadable": BIG5}
            for f, text in files.items():
                with open(os.path.join(tmp, f), "wb") as w:
                    w.write(text)
            os.chmod(os.path.join(tmp, "big5"), 0o751)
            os.symlink("../target", os.path.join(sub, "link"))
            os.link(os.path.join(tmp, "linked"), os.path.join(tmp, "other-name"))
            os.mkfifo(os.path.join(tmp, "fifo"))
            if unreadable:
                os.chmod(os.path.join(tmp, "unreadable"), 0)
            names = ["big5", "bad", "utf8", "empty", "sub/link", "linked", "fifo", "sub/deep",
                     "unreadable"]
            # Many files after them: the messages still come in order.
            for k in range(40):
                f = "many%02d" % k
                with open(os.path.join(tmp, f), "wb") as w:
                    w.write(BAD if k % 3 == 0 else BIG5)
                names.append(f)
            r = run(["-i", "--threads", threads, *names], tmp)
            os.chmod(os.path.join(tmp, "unreadable"), 0o644)
            want = [b"%s: bad: left as it was: no character for A4 0A at line 1, column 3 (byte 3)",
                    b"%s: utf8: left as it was: it looks like UTF-8 already",
                    b"%s: linked: left as it was: it has other names (hard links), which would keep "
                    b"the old text",
                    b"%s: fifo: left as it was: not a regular file"]
            if unreadable:
                want.append(b"%s: unreadable: Permission denied")
            want += [b"%%s: many%02d: left as it was: no character for A4 0A at line 1, column 3 "
                     b"(byte 3)" % k for k in range(0, 40, 3)]
            err = b"".join(w.replace(b"%s", PROG) + b"\n" for w in want)
            check("tree %s threads" % threads, (r.returncode, r.stderr), (1 if unreadable else 3, err))
            got = {f: open(os.path.join(tmp, f), "rb").read()
                   for f in ["big5", "bad", "utf8", "empty", "target", "linked", "other-name",
                             "sub/deep", "unreadable"]}
            check("tree %s threads: files" % threads, got,
                  {"big5": UTF8, "bad": BAD, "utf8": MORE_UTF8, "empty": b"", "target": UTF8 * 2,
                   "linked": BIG5, "other-name": BIG5, "sub/deep": UTF8,
                   "unreadable": BIG5 if unreadable else UTF8})
            check("tree %s threads: mode kept" % threads,
                  stat.S_IMODE(os.stat(os.path.join(tmp, "big5")).st_mode), 0o751)
            check("tree %s threads: link kept" % threads,
                  (os.readlink(os.path.join(sub, "link")), stat.S_ISFIFO(os.stat(os.path.join(tmp, "fifo")).st_mode)),
                  ("../target", True))
            left = [f for d in (tmp, sub) for f in os.listdir(d) if ".convertBig5" in f]
            check("tree %s threads: no new file left" % threads, left, [])


def many():
    """More files than the window of 1,024, whose old texts stay open until
    renamed over: all converted with the limit of open files as it is, with a
    soft limit of 64 (raised for the run) and with a hard limit of 64 (none
    held)."""
    def limit(soft, hard):
        return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    for name, before in (("as it is", None), ("soft 64", limit(64, hard)),
                         ("hard 64", limit(64, 64))):
        with tempfile.TemporaryDirectory() as tmp:
            names = []
            for k in range(1500):
                folder = os.path.join(tmp, "d%d" % (k // 300))
                if k % 300 == 0:
                    os.mkdir(folder)
                names.append(os.path.join(folder, "f%04d" % k))
                with open(names[-1], "wb") as w:
                    w.write(BIG5 * (1 + k % 7))
            r = subprocess.run([BIN, "-i", "--threads", "4", *names], capture_output=True,
                               timeout=TIMEOUT, preexec_fn=before)
            check("many files, %s" % name, (r.returncode, r.stderr), (0, b""))
            wrong = [n for k, n in enumerate(names) if open(n, "rb").read() != UTF8 * (1 + k % 7)]
            check("many files, %s: converted" % name, wrong[:3], [])


def sync_order():
    """Under strace (where there is one): each new file is synced (an fsync of
    it or a sync of the file system, begun after its last write) before it is
    renamed over its file, and its folder after the rename (an fsync of the
    folder or a sync of the file system, begun after the rename), for one
    file, a few folders and more files than one sync takes."""
    if shutil.which("strace") is None:
        print("sync order: skipped, no strace")
        return
    call = re.compile(r"^\d+ +(?:<\.\.\. )?(\w+)(?: resumed>|\()(.*)")
    for name, folders, count in (("one file", 1, 1), ("folders", 5, 7), ("many", 12, 200)):
        with tempfile.TemporaryDirectory() as tmp:
            names = []
            for k in range(folders * count):
                folder = os.path.join(tmp, "d%02d" % (k // count))
                if k % count == 0:
                    os.mkdir(folder)
                names.append(os.path.join(folder, "f%03d" % (k % count)))
                with open(names[-1], "wb") as w:
                    w.write(BIG5 * (1 + k % 5))
            log = os.path.join(tmp, "strace.log")
            # A sanitizer build's leak check cannot run under ptrace.
            env = dict(os.environ)
            env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"),
                                                         "detect_leaks=0")))
            r = subprocess.run(["strace", "-f", "-y", "-qq", "-o", log, "-e",
                                "trace=write,fsync,fdatasync,syncfs,rename,renameat,renameat2",
                                BIN, "-i", *names], capture_output=True, timeout=60, env=env)
            check("sync order, %s" % name, (r.returncode, r.stderr), (0, b""))
            begun = {}   # pid: the index where its call began, and its text
            calls = []   # (began, ended, name, text)
            for at, line in enumerate(open(log, encoding="utf-8", errors="replace")):
                m = call.match(line)
                if m is None:
                    continue
                pid = line.split()[0]
                if "<unfinished ...>" in line:
                    begun[pid] = (at, m.group(2))
                    continue
                start, text = begun.pop(pid, (at, ""))
                calls.append((start, at, m.group(1), text + m.group(2)))
            wrote = {}
            for began, ended, what, text in calls:
                if what == "write":
                    target = re.match(r"\d+<(.*?)>", text)
                    if target:
                        wrote[target.group(1)] = ended
            renames = [(began, ended, re.findall(r'"(.*?)"', text)) for began, ended, what, text in
                       calls if what.startswith("rename")]
            wrong = []
            for began, ended, (temp, path) in renames:
                folder = os.path.dirname(path)
                syncs_before = [c for c in calls if c[0] > wrote.get(temp, -1) and c[1] < began and
                                (c[2] == "syncfs" or (c[2] in ("fsync", "fdatasync") and
                                                      ("<%s>" % temp) in c[3]))]
                syncs_after = [c for c in calls if c[0] > ended and
                               (c[2] == "syncfs" or (c[2] == "fsync" and
                                                     ("<%s>" % folder) in c[3]))]
                if not syncs_before or not syncs_after:
                    wrong.append((path, bool(syncs_before), bool(syncs_after)))
            check("sync order, %s: renames" % name, len(renames), len(names))
            check("sync order, %s: each synced before and its folder after" % name, wrong[:3], [])


table()
tree()
many()
sync_order()
for f in failures:
    print("FAIL", f)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
