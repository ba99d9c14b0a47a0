#!/usr/bin/env python3
"""End-to-end tests of the convertBig5 binary: a table of rows, each with a name,
the input bytes, the expected output, exit status and standard error. The runs
that need a special standard input or output are in e2e_faults.py.

Usage: e2e.py PATH-TO-convertBig5
"""

import os
import subprocess
import sys

BIN = sys.argv[1]
TIMEOUT = 20
failures = []


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


def run(data, args=(), **kw):
    return subprocess.run([BIN, *args], input=data, capture_output=True, timeout=TIMEOUT, **kw)


LONG_PAIRS = b"a" + b"\xa4\xa4" * 1500 + b"\n"
ROWS = [
    # name, input, output, status, stderr
    ("empty", b"", b"", 0, b""),
    ("ascii", b"hello, world\n", b"hello, world\n", 0, b""),
    ("two_ideographs", b"\xa4\xa4\xa4\xe5\n", "中文\n".encode(), 0, b""),
    ("no_final_newline", b"\xa4\xa4", "中".encode(), 0, b""),
    ("crlf", b"\xa4\xa4\r\n", "中\r\n".encode(), 0, b""),
    # 0x80 is no Big5 byte; 81..A0 are lead bytes the table maps in no pair.
    ("byte_80", b"\x80a\x80", b" a ", 0, b""),
    ("lead_81_a0_before_ascii", b"\x81\n\xa0!\n", b" \n !\n", 0, b""),
    ("lead_9f_at_end", b"ab\x9f", b"ab ", 0, b""),
    ("percent", b"%s %n %%\n", b"%s %n %%\n", 0, b""),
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
    ("unmapped_pair", b"\xa4\xffx", b" x", 0, b""),
]
PROG = os.path.basename(BIN).encode()

# One line of bytes that each program converts differently: C6A1 (ETen order or
# the older one), A1E3 (the Windows tilde or U+223C), 8862 (two code points in
# HKSCS), 8745 (beyond U+FFFF in HKSCS), 8264 (private use in UAO), then the
# example of a code unknown to the table that costs only itself.
DIFFERS = b"\xc6\xa1\xa1\xe3\x88\x62\x87\x45\x82\x64\n"
UNKNOWN_THEN_TEXT = b"\xa8\xd3\xab\xdc\xb6\x48"
PROGRAM_ROWS = {
    b"convertBig5": [
        ("differs", DIFFERS, "ヾ∼ b E d\n".encode(), 0, b""),
        ("unknown_code_costs_only_itself", b"\x8f\xfe" + UNKNOWN_THEN_TEXT,
         " 來很象".encode(), 0, b""),
        ("lead_90_across_reads", b"x" * 65535 + b"\x90\xa4\xa4\xa4",
         b"x" * 65535 + " 中".encode(), 0, b""),
        ("duplicate_fffd", b"\xa1\x5a", "\ufffd".encode(), 0, b""),
        ("euro", b"\xa3\xe1", "€".encode(), 0, b""),
        ("unmapped_pair", b"\xc8\xa4x", b" x", 0, b""),
    ],
    b"convertBig5UAO": [
        ("differs", DIFFERS, "①～论绶\uef79\n".encode(), 0, b""),
        ("unknown_code_costs_only_itself", b"\xfe\xff" + UNKNOWN_THEN_TEXT,
         " 來很象".encode(), 0, b""),
    ],
    b"convertBig5HKSCS": [
        ("differs", DIFFERS, "①～\u00ca\u0304\U00027267 d\n".encode(), 0, b""),
        ("unknown_code_costs_only_itself", b"\x81\xfe" + UNKNOWN_THEN_TEXT,
         " 來很象".encode(), 0, b""),
        ("beyond_ffff_across_reads", b"x" * 65535 + b"\x87\x45",
         b"x" * 65535 + "\U00027267".encode(), 0, b""),
        ("two_code_points_two_colour", b"\x88\x1b[1;33m\x62", "\u00ca\u0304\x1b[1;33m".encode(), 0, b""),
    ],
}


USAGE = (b"Usage: " + PROG + b" < INPUT > OUTPUT\nTry '" + PROG +
         b" --help' for more information.\n")
# Arguments: name, arguments, input, output, status, stderr. An argument the
# program does not know stops it before it reads anything (it used to be
# ignored, so `convertBig5 notes.big5 > notes.txt` wrote nothing and exited 0).
ARG_ROWS = [
    ("version", ["--version"], b"\xa4\xa4", PROG + b" 1.0.0\n", 0, b""),
    ("file_name", ["notes.big5"], b"\xa4\xa4",
     b"", 2, PROG + b": unexpected argument 'notes.big5'\n" + USAGE),
    ("first_of_two", ["-x", "--help"], b"", b"", 2, PROG + b": unexpected argument '-x'\n" + USAGE),
    ("dash", ["-"], b"", b"", 2, PROG + b": unexpected argument '-'\n" + USAGE),
    ("empty", [""], b"", b"", 2, PROG + b": unexpected argument ''\n" + USAGE),
    # --help and --version take nothing after them: a mistyped call must not
    # look like a success (they used to print and exit 0).
    ("help_then_more", ["--help", "extra"], b"\xa4\xa4",
     b"", 2, PROG + b": unexpected argument 'extra'\n" + USAGE),
    ("short_help_then_more", ["-h", "notes.big5"], b"\xa4\xa4",
     b"", 2, PROG + b": unexpected argument 'notes.big5'\n" + USAGE),
    ("version_then_more", ["--version", "extra"], b"\xa4\xa4",
     b"", 2, PROG + b": unexpected argument 'extra'\n" + USAGE),
]


def table():
    for name, data, out, status, err in ROWS + PROGRAM_ROWS[PROG]:
        r = run(data)
        check(name, (r.stdout, r.returncode, r.stderr), (out, status, err))
    for name, args, data, out, status, err in ARG_ROWS:
        r = run(data, args)
        check(name, (r.stdout, r.returncode, r.stderr), (out, status, err))
    helps = {}
    for arg in ("--help", "-h"):
        r = run(b"\xa4\xa4", [arg])
        text = helps[arg] = r.stdout.decode()
        check(arg, (r.returncode, r.stderr, text.startswith("Usage: %s < INPUT > OUTPUT\n" % PROG.decode()),
                    "man %s" % PROG.decode() in text, "--version" in text,
                    "%s < in.big5 > out.txt" % PROG.decode() in text,
                    "input file is the output file" in " ".join(text.split())),
              (0, b"", True, True, True, True, True))
    check("-h is --help", helps["-h"], helps["--help"])


def sample():
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.join(here, "..", "examples")
    with open(os.path.join(src, "sample.big5"), "rb") as f:
        data = f.read()
    with open(os.path.join(src, "sample.utf8"), "rb") as f:
        want = f.read()
    check("examples/sample.big5", run(data).stdout, want)


table()
sample()
for f in failures:
    print("FAIL", f)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
