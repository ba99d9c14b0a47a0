#!/usr/bin/env python3
"""Fault tests of the convertBig5 binary: standard output on /dev/full, closed,
and read by a reader that leaves early; standard input closed, a directory, and
a pipe that delivers the input one byte at a time or in two pieces cut at every
byte of a tricky sample. A large file on standard input (converted on several
threads when there are CPUs for them) against the same bytes through a slow
pipe (one thread), and the faults above with it; the same for -r (UTF-8 back
to Big5) with its message on standard error. Every run has a time limit (a
hang is a failure), and each checks the exit status, standard error and that no
output is lost.

Usage: e2e_faults.py PATH-TO-convertBig5
"""

import fcntl
import os
import random
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

BIN = sys.argv[1]
QBIN = shlex.quote(BIN)
PROG = os.path.basename(BIN).encode()
TIMEOUT = 20
failures = []

ESC = b"\x1b"
# Lead bytes before every kind of byte, colour sequences between the halves of
# a character (one run of exactly 64 bytes, one of 65), an escape that is not a
# colour sequence, CR LF, FF, bytes 80..A0, a duplicate code, an addition, and a
# lone lead byte at the very end.
RUN_64 = (ESC + b"[1;33m") * 8 + ESC + b"[00000m"
TRICKY = b"".join([
    b"\xa4\xa4\xa4\xe5\r\n",
    ESC + b"[1;31m\xa4" + ESC + b"[1;33m\xa4" + ESC + b"[m\n",
    b"\xa4" + RUN_64 + b"\xe5|",
    b"\xa4" + RUN_64 + ESC + b"[m\xa4|",
    b"\xa4" + ESC + b"[1 q\xa4",
    b"\xa4" + ESC + b"O\xa4",
    b"\xff\xa4\xa4\xff\n\xa4\n\xa4\r\n\x0c\xa4\x0c",
    b"\xa1\x5a\x80\xa0\xa4\xa0%d\xc8\xa4\xa3\xe1\xf9\xfe",
    b"\xa4" + ESC + b"[1;3\n",
    b"\xa4",
])


def large_text():
    """About 6 MiB of every kind of unit: the tricky sample, each control byte
    after a lead byte and inside a colour run, lines of characters, colours and
    two-colour characters, stray bytes, and lines of 300 KiB with no control
    byte (longer than what one thread converts at a time)."""
    rng = random.Random(7)
    controls = [bytes([c]) for c in range(0x20) if c != 0x1B]
    units = [TRICKY, b"\xa4\xa4\xa4\xe5" * 30 + b"\n", b"plain text, line\r\n",
             ESC + b"[1;31m\xa4" + ESC + b"[1;33m\xa4" + ESC + b"[m\n", b"\xff\x80\xa0\xa4\xa0\xc8\xa4",
             b"\xa4" + RUN_64 + b"\xe5", b"\x88\x62\x87\x45\x81\x40\xc6\xa1\xa3\xe1\xf9\xfe"]
    parts = []
    size = 0
    while size < 6 << 20:
        if rng.random() < 0.002:
            part = b"\xa4\xe5" * 150000 + ESC + b"[m\xa4"
        elif rng.random() < 0.3:
            c = rng.choice(controls)
            part = rng.choice([b"\xa4" + c, b"\xa4" + ESC + b"[1;3" + c + b"m\xa4", b"\xa4" + ESC + b"[m" + c])
        else:
            part = rng.choice(units)
        parts.append(part)
        size += len(part)
    return b"".join(parts)


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


def shell(name, script, data=b""):
    """Runs script under bash in its own process group with data on standard
    input; returns (status, stdout, stderr), or None after killing the group
    when it does not end in time."""
    p = subprocess.Popen(["bash", "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = p.communicate(data, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        failures.append("%s: no end within %ds" % (name, TIMEOUT))
        return None
    return p.returncode, out, err


def one_piece(data, args=()):
    r = subprocess.run([BIN, *args], input=data, capture_output=True, timeout=TIMEOUT)
    return r.stdout


def in_pipe(fd):
    """The number of bytes written to the pipe fd and not read yet."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def feed(pieces, pause=0.0, args=()):
    """Runs the filter with a pipe on standard input and writes each piece only
    after the filter has read everything before it, so that each piece arrives
    in a read of its own. Returns (status, stdout, stderr) or None on a hang."""
    p = subprocess.Popen([BIN, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    got = {}
    readers = [threading.Thread(target=lambda k=k, f=f: got.__setitem__(k, f.read()))
               for k, f in (("out", p.stdout), ("err", p.stderr))]
    for t in readers:
        t.start()
    deadline = time.monotonic() + TIMEOUT
    try:
        for piece in pieces:
            while in_pipe(p.stdin.fileno()) > 0 and time.monotonic() < deadline:
                time.sleep(0.0005)
            p.stdin.write(piece)
            p.stdin.flush()
            if pause:
                time.sleep(pause)
        p.stdin.close()
        status = p.wait(max(deadline - time.monotonic(), 0.1))
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return None
    for t in readers:
        t.join(TIMEOUT)
    return status, got.get("out"), got.get("err")


def standard_output():
    big = b"\xa4\xa4" * 300000  # several writes' worth
    for name, data in (("dev_full", b"abc\n"), ("dev_full_big", big)):
        r = shell(name, "exec %s >/dev/full" % QBIN, data)
        check(name, r, (1, b"", PROG + b": write error: No space left on device\n"))
    # With nothing to write, nothing fails.
    r = shell("dev_full_empty_input", "exec %s >/dev/full" % QBIN)
    check("dev_full_empty_input", r, (0, b"", b""))

    r = shell("stdout_closed", "exec %s >&-" % QBIN, b"abc\n")
    check("stdout_closed", r, (1, b"", PROG + b": write error: Bad file descriptor\n"))

    # A reader that leaves early ends the filter by SIGPIPE, as for any filter,
    # with nothing on standard error; when SIGPIPE is ignored the failed write is
    # reported once. The shell prints the filter's exit status.
    source = "head -c 50000000 /dev/zero 2>/dev/null"  # more than any pipe holds
    for name, setup, reader, want in (
            ("reader_reads_one_byte", "", "head -c 1 >/dev/null", (0, b"141\n", b"")),
            ("reader_reads_nothing", "", ":", (0, b"141\n", b"")),
            ("reader_leaves_sigpipe_ignored", "trap '' PIPE; ", "head -c 1 >/dev/null",
             (0, b"1\n", PROG + b": write error: Broken pipe\n"))):
        r = shell(name, "%s%s | %s | %s; echo ${PIPESTATUS[1]}" % (setup, source, QBIN, reader))
        check(name, r, want)


def standard_input():
    r = shell("stdin_closed", "exec %s <&-" % QBIN)
    check("stdin_closed", r, (1, b"", PROG + b": read error: Bad file descriptor\n"))

    r = shell("stdin_directory", "exec %s </" % QBIN)
    check("stdin_directory", r, (1, b"", PROG + b": read error: Is a directory\n"))

    # Standard output closed and standard input a directory: the read fails first.
    r = shell("stdin_directory_stdout_closed", "exec %s </ >&-" % QBIN)
    check("stdin_directory_stdout_closed", r,
          (1, b"", PROG + b": read error: Is a directory\n"))


def arguments_and_files(tmp):
    # An unknown argument: nothing is read from the pipe (cat gets it all), nothing written.
    r = shell("unknown_argument_reads_nothing", "%s --notes; echo $?; cat" % QBIN, b"\xa4\xa4\n")
    check("unknown_argument_reads_nothing", r[:2], (0, b"2\n\xa4\xa4\n"))

    # Standard input and output the same file: it used to read what it wrote
    # and grow the file without end. Now it writes nothing and stops.
    path = os.path.join(tmp, "notes.big5")
    for name, redirect in (("same_file_append", "< %s >> %s"), ("same_file_read_write", "< %s 1<> %s")):
        with open(path, "wb") as f:
            f.write(b"\xa4\xa4\n" * 1000)
        q = shlex.quote(path)
        r = shell(name, "exec %s %s" % (QBIN, redirect % (q, q)))
        check(name, r, (1, b"", PROG + b": input file is output file\n"))
        with open(path, "rb") as f:
            check(name + " leaves the file", f.read(), b"\xa4\xa4\n" * 1000)
    # Another file, or the same file read through a pipe, is fine.
    r = shell("same_file_through_cat", "cat %s | %s >> %s; echo $?" % (q, QBIN, q))
    check("same_file_through_cat", r, (0, b"0\n", b""))


def pieces():
    whole = one_piece(TRICKY)
    check("tricky sample converts", len(whole) > len(TRICKY) // 2, True)

    r = feed([TRICKY[k:k + 1] for k in range(len(TRICKY))], pause=0.002)
    check("one byte at a time, with pauses", r, (0, whole, b""))

    wrong = [cut for cut in range(1, len(TRICKY))
             if feed([TRICKY[:cut], TRICKY[cut:]]) != (0, whole, b"")]
    check("cuts that change the output", wrong, [])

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


def large_input(tmp):
    data = large_text()
    path = os.path.join(tmp, "large.big5")
    with open(path, "wb") as f:
        f.write(data)
    q = shlex.quote(path)
    # Through a pipe in pieces of 64 KiB, each read after the one before: no
    # read fills the buffer, so one thread converts it all.
    slow = feed([data[k:k + 65536] for k in range(0, len(data), 65536)])
    check("large input through a slow pipe", slow is not None and slow[0] == 0, True)
    with open(path, "rb") as f:
        r = subprocess.run([BIN], stdin=f, capture_output=True, timeout=TIMEOUT)
    check("large file on standard input", (r.returncode, r.stdout == (slow or [0, b""])[1], r.stderr),
          (0, True, b""))

    # From part way into the file (dd reads the first 1000 bytes), and the
    # file's position left at its end for what reads it next (cat: nothing).
    r = shell("large_file_part_way", "{ dd bs=1000 count=1 of=/dev/null 2>/dev/null; %s; cat; } < %s"
              % (QBIN, q))
    check("large file from part way, position left at its end",
          r and (r[0], r[1] == one_piece(data[1000:]), r[2]), (0, True, b""))

    r = shell("large_file_dev_full", "exec %s < %s >/dev/full" % (QBIN, q))
    check("large_file_dev_full", r, (1, b"", PROG + b": write error: No space left on device\n"))
    for name, setup, want in (
            ("large_file_reader_leaves", "", (0, b"141\n", b"")),
            ("large_file_reader_leaves_sigpipe_ignored", "trap '' PIPE; ",
             (0, b"1\n", PROG + b": write error: Broken pipe\n"))):
        r = shell(name, "%s%s < %s | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}" % (setup, QBIN, q))
        check(name, r, want)


def line_after_burst():
    """Once a full pipe has set the threads going, a line and the start of the
    next that come alone still show at once."""
    burst = b"\xa4\xa4\xa4\xe5 line\n" * 50000  # 600 KB
    r, w = os.pipe()
    try:
        fcntl.fcntl(w, getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)
    except OSError:
        pass
    os.write(w, burst)
    p = subprocess.Popen([BIN], stdin=r, stdout=subprocess.PIPE)
    os.close(r)
    want = "中文 line\n".encode() * 50000
    got = []
    t = threading.Thread(target=lambda: got.append(p.stdout.read(len(want) + 7)))
    t.start()
    time.sleep(0.3)
    os.write(w, b"\xa4\xa4\n\xa4\xa4")
    t.join(5)
    out = got[0] if got else b""
    tail = "中\n中".encode()
    check("line shows at once after a full pipe (all, last bytes)",
          (out == want + tail, out[-len(tail):]), (True, tail))
    os.close(w)
    p.wait(TIMEOUT)


# UTF-8 for -r: a byte order mark to drop, ASCII with CR LF and ESC, characters
# of two to four bytes (U+1F600 has no code in any variant), the pairs of
# Big5-HKSCS and their first characters alone (before an LF, another
# character and at the end), and pieces that are not UTF-8 (a sequence cut by
# ASCII, an overlong form, a surrogate, a lone continuation byte, FF).
SMILE = "\U0001F600".encode()
TRICKY_UTF8 = b"".join([
    b"\xef\xbb\xbf", "中文 line\r\n".encode(), ESC + b"[1;31m", "①～€".encode(), SMILE, b"\n",
    "\u00ca\u0304\u00ca\u030c\u00ea\u0304\u00ea\u030c\u00ca\n\u00ea中\U00027267".encode(),
    b"\xe4\xb8A\xc0\x80\xed\xa0\x80\x80\xff\xf0\x9f\x98\n", "\u00ca".encode(),
])


def large_utf8():
    """About 6 MiB of UTF-8 for -r: the tricky sample, lines, lines of 300 KiB
    with no control byte, characters with no code and pieces that are not
    UTF-8 scattered, the first of them after 1 MiB."""
    rng = random.Random(8)
    units = [TRICKY_UTF8, "中文 line\n".encode() * 20, b"plain text, line\r\n",
             "\u00ca".encode() + b"\n", SMILE, b"\xe4\xb8\n", b"\xff", "\u00ea\u030c".encode()]
    parts = ["中文 line\n".encode() * 100000]
    size = len(parts[0])
    while size < 6 << 20:
        part = "中文".encode() * 50000 if rng.random() < 0.002 else rng.choice(units)
        parts.append(part)
        size += len(part)
    return b"".join(parts)


def reverse(tmp):
    """-r: the faults above, and input in pieces, with the message on standard
    error the same however the input comes."""
    r = shell("reverse_dev_full", "exec %s -r >/dev/full" % QBIN, "中\n".encode() * 300000)
    check("reverse_dev_full", r, (1, b"", PROG + b": write error: No space left on device\n"))
    # A write error wins over characters written as '?': status 1, its message alone.
    r = shell("reverse_dev_full_with_substitutes", "exec %s -r >/dev/full" % QBIN, SMILE + b"\n")
    check("reverse_dev_full_with_substitutes", r,
          (1, b"", PROG + b": write error: No space left on device\n"))
    r = shell("reverse_stdout_closed", "exec %s -r >&-" % QBIN, b"abc\n")
    check("reverse_stdout_closed", r, (1, b"", PROG + b": write error: Bad file descriptor\n"))
    r = shell("reverse_stdin_directory", "exec %s -r </" % QBIN)
    check("reverse_stdin_directory", r, (1, b"", PROG + b": read error: Is a directory\n"))
    r = shell("reverse_reader_leaves",
              "head -c 50000000 /dev/zero 2>/dev/null | %s -r | head -c 1 >/dev/null; "
              "echo ${PIPESTATUS[1]}" % QBIN)
    check("reverse_reader_leaves", r, (0, b"141\n", b""))
    path = os.path.join(tmp, "notes.txt")
    with open(path, "wb") as f:
        f.write("中\n".encode() * 1000)
    q = shlex.quote(path)
    r = shell("reverse_same_file", "exec %s -r < %s >> %s" % (QBIN, q, q))
    check("reverse_same_file", r, (1, b"", PROG + b": input file is output file\n"))

    # One byte at a time: a sequence cut by a read, and a first character of a
    # pair, wait for what follows; the message counts the same.
    whole = subprocess.run([BIN, "-r"], input=TRICKY_UTF8, capture_output=True, timeout=TIMEOUT)
    want = (whole.returncode, whole.stdout, whole.stderr)
    check("reverse tricky sample has substitutes", (want[0], PROG + b": " in want[2]), (3, True))
    r = feed([TRICKY_UTF8[k:k + 1] for k in range(len(TRICKY_UTF8))], pause=0.002, args=["-r"])
    check("reverse one byte at a time, with pauses", r, want)
    wrong = [cut for cut in range(1, len(TRICKY_UTF8))
             if feed([TRICKY_UTF8[:cut], TRICKY_UTF8[cut:]], args=["-r"]) != want]
    check("reverse cuts that change the output", wrong, [])

    # A large file (several threads where there are CPUs) against a slow pipe
    # (one thread): the same output, message and status.
    data = large_utf8()
    path = os.path.join(tmp, "large.txt")
    with open(path, "wb") as f:
        f.write(data)
    slow = feed([data[k:k + 65536] for k in range(0, len(data), 65536)], args=["-r"])
    check("reverse large input through a slow pipe, status", slow and slow[0], 3)
    with open(path, "rb") as f:
        r = subprocess.run([BIN, "-r"], stdin=f, capture_output=True, timeout=TIMEOUT)
    check("reverse large file", (r.returncode, r.stdout, r.stderr), slow)
    r = subprocess.run([BIN, "-r"], input=data, capture_output=True, timeout=TIMEOUT)
    check("reverse large input through a fast pipe", (r.returncode, r.stdout, r.stderr), slow)

    # A line shows while standard input stays open.
    p = subprocess.Popen([BIN, "-r"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write("中\n".encode())
    p.stdin.flush()
    line = []
    t = threading.Thread(target=lambda: line.append(p.stdout.readline()))
    t.start()
    t.join(5)
    check("reverse line shows at once", line[0] if line else None, b"\xa4\xa4\n")
    p.stdin.close()
    p.wait(TIMEOUT)


standard_output()
standard_input()
with tempfile.TemporaryDirectory() as tmp:
    arguments_and_files(tmp)
    large_input(tmp)
    reverse(tmp)
pieces()
line_after_burst()
for f in failures:
    print("FAIL", f)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
