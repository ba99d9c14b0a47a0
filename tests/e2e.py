#!/usr/bin/env python3
"""End-to-end tests of the convertBig5 binary: a table of rows, each with a name,
the input bytes, the expected output, exit status and standard error, and a few
runs that need a special standard input or output.

Usage: e2e.py PATH-TO-convertBig5
"""

import os
import subprocess
import sys
import threading
import time

BIN = sys.argv[1]
TIMEOUT = 20
failures = []


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


def run(data, **kw):
    return subprocess.run([BIN], input=data, capture_output=True, timeout=TIMEOUT, **kw)


LONG_PAIRS = b"a" + b"\xa4\xa4" * 1500 + b"\n"
ROWS = [
    # name, input, output, status, stderr
    ("empty", b"", b"", 0, b""),
    ("ascii", b"hello, world\n", b"hello, world\n", 0, b""),
    ("two_ideographs", b"\xa4\xa4\xa4\xe5\n", "中文\n".encode(), 0, b""),
    ("no_final_newline", b"\xa4\xa4", "中".encode(), 0, b""),
    ("crlf", b"\xa4\xa4\r\n", "中\r\n".encode(), 0, b""),
    ("bytes_80_a0", b"\x80\x9f\xa0\n", b"\x80\x9f\xa0\n", 0, b""),
    ("percent", b"%s %n %%\n", b"%s %n %%\n", 0, b""),
    ("duplicate_fffd", b"\xa1\x5a", "\ufffd".encode(), 0, b""),
    ("euro", b"\xa3\xe1", "€".encode(), 0, b""),
    ("unmapped_pair", b"\xc8\xa4x", b" x", 0, b""),
    ("esc_and_rest_of_line_kept", b"\x1b[1;31m\xa4\xa4\x1b[m\nnext\n",
     "\x1b[1;31m中\x1b[m\nnext\n".encode(), 0, b""),
    ("nul_and_rest_of_line_kept", b"a\x00b\nc\n", b"a\x00b\nc\n", 0, b""),
    ("lead_before_newline", b"\xa4\nx\n", b" \nx\n", 0, b""),
    ("lone_lead_at_end", b"ab\xa4", b"ab ", 0, b""),
    ("lead_ff", b"\xff\xa4\xa4\xa4", " 中".encode(), 0, b""),
    ("long_line_pairs_cross_1023", LONG_PAIRS, b"a" + "中".encode() * 1500 + b"\n", 0, b""),
    ("long_line_over_read_size", b"\xa4\xa4" * 70000, "中".encode() * 70000, 0, b""),
    ("two_colour_character", b"\x1b[1;31m\xa4\x1b[1;33m\xa4\x1b[m\n",
     "\x1b[1;31m中\x1b[1;33m\x1b[m\n".encode(), 0, b""),
    ("two_colour_unfinished_at_end", b"\xa4\x1b[1;3", b" \x1b[1;3", 0, b""),
    ("two_colour_run_across_reads", b"x" * 65535 + b"\xa4\x1b[1;33m\xa4",
     b"x" * 65535 + "中\x1b[1;33m".encode(), 0, b""),
]


def table():
    for name, data, out, status, err in ROWS:
        r = run(data)
        check(name, (r.stdout, r.returncode, r.stderr), (out, status, err))


def sample():
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.join(here, "..", "examples")
    with open(os.path.join(src, "sample.big5"), "rb") as f:
        data = f.read()
    with open(os.path.join(src, "sample.utf8"), "rb") as f:
        want = f.read()
    check("examples/sample.big5", run(data).stdout, want)


def pieces():
    """Bytes fed one at a time through a pipe, with pauses, give the same output,
    and each line comes out before the next input arrives."""
    data = b"\xa4\xa4\xa4\xe5\n\x1b[1;33m\xa4\n\xa4\xa4\xa4"
    want = run(data).stdout
    p = subprocess.Popen([BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    got = []
    reader = threading.Thread(target=lambda: got.append(p.stdout.read()))
    reader.start()
    for k in range(len(data)):
        p.stdin.write(data[k:k + 1])
        p.stdin.flush()
        time.sleep(0.01)
    p.stdin.close()
    reader.join(TIMEOUT)
    check("pieces status", p.wait(TIMEOUT), 0)
    check("pieces output", got[0] if got else None, want)

    # A finished line shows while standard input stays open.
    p = subprocess.Popen([BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write(b"\xa4\xa4\n")
    p.stdin.flush()
    line = []
    t = threading.Thread(target=lambda: line.append(p.stdout.readline()))
    t.start()
    t.join(5)
    check("line shows at once", line[0] if line else None, "中\n".encode())
    p.stdin.close()
    p.wait(TIMEOUT)


def faults():
    with open("/dev/full", "wb") as full:
        r = subprocess.run([BIN], input=b"abc\n", stdout=full, capture_output=False,
                           stderr=subprocess.PIPE, timeout=TIMEOUT)
    check("dev_full", (r.returncode, r.stderr),
          (1, b"convertBig5: write error: No space left on device\n"))

    r = subprocess.run([BIN], stdin=os.open("/", os.O_RDONLY), capture_output=True,
                       timeout=TIMEOUT)
    check("stdin_directory", (r.returncode, r.stdout, r.stderr),
          (1, b"", b"convertBig5: read error: Is a directory\n"))

    r = subprocess.run("exec %s <&-" % shlex_quote(BIN), shell=True, capture_output=True,
                       timeout=TIMEOUT)
    check("stdin_closed", (r.returncode, r.stderr),
          (1, b"convertBig5: read error: Bad file descriptor\n"))

    r = subprocess.run("printf 'abc\\n' | %s >&-" % shlex_quote(BIN), shell=True,
                       capture_output=True, timeout=TIMEOUT)
    check("stdout_closed", (r.returncode, r.stderr),
          (1, b"convertBig5: write error: Bad file descriptor\n"))

    # A reader that leaves early ends the filter (by SIGPIPE, as for any filter),
    # with nothing on standard error.
    r = subprocess.run("head -c 50000000 /dev/zero | %s | head -c 1 >/dev/null; "
                       "echo ${PIPESTATUS[1]}" % shlex_quote(BIN), shell=True,
                       executable="/bin/bash", capture_output=True, timeout=TIMEOUT)
    check("reader_leaves", (r.stdout.strip(), r.stderr), (b"141", b""))


def shlex_quote(s):
    import shlex
    return shlex.quote(s)


table()
sample()
pieces()
faults()
for f in failures:
    print("FAIL", f)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
