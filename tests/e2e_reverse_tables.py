#!/usr/bin/env python3
"""Every character of a Big5 variant table through `BIN -r` (UTF-8 back to
Big5), against the tables' sources read by tests/reverse_tables_reference.py,
and the benchmark's kinds of text there and back.

Usage: e2e_reverse_tables.py BIN big5|uao|hkscs [SOURCE]
  SOURCE  the uao-js tarball or a folder of uao250-b2u.txt and uao250-u2b.txt,
          or the folder of big5_in.txt and big5_in_ref.txt; by default fetched /
          found as tools/tablesources.py does

1. Every character the reference gives a code, one per line, in one run: each
   line must be its code. What the program reads each code back as tells the
   rest: exit 0 and nothing on standard error when every line reads back as
   its character; otherwise exit 3 and one line on standard error that counts
   exactly the lines that read back as another character and names the first.
   And every code 8140..FEFE both ways (BIN, BIN -r, BIN): a line that does not
   come back as BIN first wrote it must be one that --report=all listed.
2. Every other code point U+0080..U+10FFFF (no surrogates), one per line, in
   one run: each line '?', exit 3 and one line on standard error that counts
   them and names the first.
3. A few cases pinned here, each input alone: the one-way additions, the
   characters with two codes, the HKSCS pairs alone, at the end of the input
   and split across writes.
4. For each kind of bench/gen_corpus.py (1 MiB in the program's own dialect):
   x is converted forward (BIN) to y, y back (BIN -r) to z, with exit 0 and
   nothing on standard error. z must be x byte for byte when x holds only codes
   that are the code of what they decode to; otherwise (two-colour characters of
   bbs, whose colour sequence the forward direction moves after the character,
   or a code whose character is written as another code) BIN z must be y, and
   the test says which it compared and why.
Exit status 0 when all pass, 1 otherwise, 77 (skip) when a source cannot be
obtained here.
"""

import collections
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import reverse_tables_reference as reference  # noqa: E402
import tablesources  # noqa: E402

GEN = os.path.join(HERE, "..", "bench", "gen_corpus.py")
KINDS = ("prose", "mixed", "ascii", "bbs", "oneline")
CORPUS_SIZE = "1M"
VARIANT = {"big5": "Big5", "uao": "Big5-UAO", "hkscs": "Big5-HKSCS"}
SHOWN = 10
TIMEOUT = 300

# (input, expected output) of each table, each run alone. What the reference
# works out for these too, written down here so that a fault shared by the
# reference and the generators still shows.
PINNED = {
    "big5": [
        ("\uff5e", "a1e3"), ("\u223c", "a1e3"),        # ～ Windows' value of A1E3, ∼ the table's
        ("\u2027", "a145"), ("\u2022", "a145"),        # the other ten punctuation codes, two of them
        ("\uffe5", "a244"), ("\u00a5", "a244"),
        ("\u2574", "a15a"), ("\uffe3", "a1c3"), ("\u02cd", "a1c5"),  # iconv's duplicate codes
        ("\uff0f", "a241"), ("\uff3c", "a242"), ("\u5341", "a451"), ("\u5345", "a4ca"),
        ("\u256d", "a27e"), ("\u2550", "a2a4"),        # box drawing with two codes: cp950's
        ("\u20ac", "a3e1"), ("\u4e2d\u6587", "a4a4a4e5"),
        ("\ufffd", "3f"),                              # U+FFFD has no code
    ],
    "uao": [
        ("\u00a9", "6320"), ("\u3385", "4b42"), ("\u3390", "487a"),  # © 'c ', ㎅ 'KB', ㎐ 'Hz'
        ("\u4e2d", "a4a4"), ("\uf8f8", "3f"), ("\ufa49", "3f"),  # FA49's row is left out
        ("\u2020", "a1cf"), ("\u5f5e", "c255"),       # † as ＋, 彞 as 彝: read back as those
    ],
    "hkscs": [
        ("\u00ca\u0304", "8862"), ("\u00ca\u030c", "8864"),
        ("\u00ea\u0304", "88a3"), ("\u00ea\u030c", "88a5"),
        ("\u00ca", "8866"), ("\u00ea", "88a7"),        # alone, at the end of the input
        ("\u00ca\n", "88660a"), ("\u00ca\u00ca\u0304", "88668862"),
        ("\u00ca\u0300", "88663f"),                     # a combining mark with no pair: its own '?'
        ("\u256d", "f9fa"), ("\uff0f", "a1fe"), ("\uff5e", "a1e3"),
        ("\U00020021", "9c71"), ("\u43f0", "8740"),
        ("\u00a3", "a247"), ("\u223c", "a1e3"),        # Big5's codes, read back as ￡ ～
    ],
}

# Inputs written in pieces with a pause between them, so that the program reads
# them apart: a pair and a UTF-8 sequence split across reads.
PIECES = {
    "hkscs": [([b"\xc3\x8a", b"\xcc\x84\n"], "88620a"), ([b"\xc3", b"\x8a\xcc", b"\x8c"], "8864"),
              ([b"\xc3\xaa", b"x"], "88a778")],
    "big5": [([b"\xe4\xb8", b"\xad\n"], "a4a40a")],
    "uao": [([b"\xc2", b"\xa9"], "6320")],
}


def run(argv, data, timeout=TIMEOUT):
    return subprocess.run(argv, input=data, capture_output=True, timeout=timeout)


def run_pieces(argv, pieces):
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        for piece in pieces:
            p.stdin.write(piece)
            p.stdin.flush()
            time.sleep(0.1)
    except BrokenPipeError:
        pass
    out, err = p.communicate(timeout=60)
    return p.returncode, out, err


class Check:
    def __init__(self):
        self.failures = 0

    def fail(self, msg):
        print("FAIL: " + msg)
        self.failures += 1


def u(text):
    return " ".join("U+%04X" % ord(c) for c in text)


def check_lines(check, what, texts, want, run_result, status, count=None):
    """texts one per line went in; want[i] must be line i of the output."""
    out, err, rc = run_result.stdout, run_result.stderr, run_result.returncode
    if rc != status:
        check.fail("%s: exit status %d, expected %d (stderr %r)" % (what, rc, status, err[:200]))
    if status == 0 and err:
        check.fail("%s: standard error %r" % (what, err[:200]))
    got = out.split(b"\n")
    if got[-1] != b"":
        check.fail("%s: the output does not end with a newline" % what)
    got = got[:-1]
    if len(got) != len(texts):
        check.fail("%s: %d output lines for %d characters" % (what, len(got), len(texts)))
    bad = [(t, w, g) for t, w, g in zip(texts, want, got) if w != g]
    for t, w, g in bad[:SHOWN]:
        print("  %s: expected %s, got %s" % (u(t), w.hex(" "), g.hex(" ") or "nothing"))
    if bad:
        check.fail("%s: %d of %d lines differ" % (what, len(bad), len(texts)))
    print("%s: %d characters, %d lines differ" % (what, len(texts), len(bad)))


def check_reads_back(check, binary, table, pairs):
    """-r then BIN gives each character back, or the line is counted as changed."""
    texts = list(pairs)
    r = run([binary, "-r"], "".join(t + "\n" for t in texts).encode("utf-8"))
    back = run([binary], r.stdout).stdout.decode("utf-8").split("\n")[:-1]
    changed = [i for i, (t, b) in enumerate(zip(texts, back)) if t != b]
    check_lines(check, "%s table" % table, texts, list(pairs.values()), r, 3 if changed else 0)
    if changed:
        name = os.path.basename(binary)
        first = texts[changed[0]]
        wanted = ("%s: %d character%s written as a code read back as another (first at line %d, "
                  "column 1: U+%04X %s as %s %s)\n" % (
                      name, len(changed), "s" if len(changed) > 1 else "", changed[0] + 1,
                      ord(first[0]), first, pairs[first].hex().upper(),
                      back[changed[0]] if pairs[first][0] >= 0x80 else '"%s"' % back[changed[0]]))
        if r.stderr.decode("utf-8") != wanted:
            check.fail("%s table: standard error %r, expected %r" % (table, r.stderr[:300], wanted))
    print("%s table: %d characters, %d read back as another, counted" % (table, len(texts), len(changed)))


def listed_lines(stderr, name):
    """The line numbers that --report=all listed (each unit's LINE:COLUMN:)."""
    found = set()
    for line in stderr.decode("utf-8", "replace").splitlines():
        m = re.match(r"^%s: (\d+):\d+: " % re.escape(name), line)
        if m:
            found.add(int(m[1]))
    return found


def check_codes_both_ways(check, binary, table):
    """Every code, BIN then BIN -r then BIN: the text comes back, or was listed."""
    name = os.path.basename(binary)
    codes = [bytes([lead, trail]) for lead in range(0x81, 0xFF)
             for trail in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))]
    x = b"".join(c + b"\n" for c in codes)
    y = run([binary, "--report=all"], x)
    z = run([binary, "-r", "--report=all"], y.stdout)
    again = run([binary], z.stdout).stdout
    listed = listed_lines(y.stderr, name) | listed_lines(z.stderr, name)
    first, last = y.stdout.split(b"\n"), again.split(b"\n")
    silent = [codes[i].hex().upper() for i in range(len(codes))
              if (i >= len(last) or first[i] != last[i]) and i + 1 not in listed]
    if len(first) != len(codes) + 1 or silent:
        check.fail("%s both ways: %d codes do not come back and were not listed, the first %s"
                   % (table, len(silent), silent[:SHOWN]))
    print("%s both ways: %d codes, %d listed, none changed silently" % (table, len(codes), len(listed)))


def check_no_code(check, binary, table, pairs):
    """Every code point U+0080..U+10FFFF with no code in pairs comes out as '?'."""
    texts = [chr(c) for c in range(0x80, 0x110000)
             if not 0xD800 <= c <= 0xDFFF and chr(c) not in pairs]
    r = run([binary, "-r"], "".join(t + "\n" for t in texts).encode("utf-8", "surrogatepass"))
    check_lines(check, "%s no code" % table, texts, [b"?"] * len(texts), r, 3)
    name = os.path.basename(binary)
    lines = r.stderr.decode("utf-8", "replace").splitlines()
    wanted = re.compile(r"^%s: %d characters have no %s code.*'\?'.*line 1, column 1: U\+%04X\)$"
                        % (re.escape(name), len(texts), re.escape(VARIANT[table]), ord(texts[0])))
    if len(lines) != 1 or not wanted.match(lines[0]):
        check.fail("%s no code: standard error %r, expected one line as %s"
                   % (table, r.stderr[:300], wanted.pattern))


def check_pinned(check, binary, table):
    for text, hexa in PINNED[table]:
        want = bytes.fromhex(hexa)
        r = run([binary, "-r"], text.encode("utf-8"))
        status = 3 if b"?" in want or run([binary], want).stdout != text.encode("utf-8") else 0
        if r.stdout != want or r.returncode != status or (status == 0 and r.stderr):
            check.fail("%s -r: %s gives %s, status %d, stderr %r; expected %s, status %d"
                       % (table, u(text), r.stdout.hex(" ") or "nothing", r.returncode, r.stderr[:200],
                          want.hex(" "), status))
    for pieces, hexa in PIECES[table]:
        rc, out, err = run_pieces([binary, "-r"], pieces)
        status = 0 if run([binary], out).stdout == b"".join(pieces) else 3
        if out != bytes.fromhex(hexa) or rc != status or (status == 0 and err):
            check.fail("%s -r: %s in %d writes gives %s, status %d, stderr %r; expected %s"
                       % (table, b"".join(pieces).hex(" "), len(pieces), out.hex(" ") or "nothing", rc,
                          err[:200], hexa))
    print("%s: %d pinned cases, %d written in pieces" % (table, len(PINNED[table]), len(PIECES[table])))


def units(data):
    """The two-byte units of Big5 text data: (offset, lead, next byte or None)
    for every byte 0x80 and above not taken as a trail byte."""
    i, n = 0, len(data)
    while i < n:
        b = data[i]
        if b < 0x80:
            i += 1
            continue
        yield i, b, data[i + 1] if i + 1 < n else None
        i += 2


def not_own_code(binary, data, pairs):
    """The units of data that the reverse direction cannot give back as they
    are: a lead byte without a trail byte (a two-colour character, a bad byte)
    or a code whose decoding (by BIN) is written as another code, or none.
    Returns {description: count}."""
    seen = collections.Counter()
    odd = collections.Counter()
    for _, lead, trail in units(data):
        if trail is None or not (0x40 <= trail <= 0x7E or 0xA1 <= trail <= 0xFE) or lead in (0x80, 0xFF):
            odd["lead byte %02X before %s" % (lead, "the end" if trail is None else "%02X" % trail)] += 1
        else:
            seen[bytes([lead, trail])] += 1
    codes = sorted(seen)
    out = run([binary], b"".join(c + b"\n" for c in codes)).stdout.split(b"\n")
    for code, text in zip(codes, out):
        char = text.decode("utf-8", "replace")
        if pairs.get(char) != code:
            written = pairs[char].hex().upper() if char in pairs else "'?'"
            odd["%s (%s) written %s" % (code.hex().upper(), u(char), written)] += seen[code]
    return odd


def check_round_trip(check, binary, table, uao_b2u):
    with tempfile.TemporaryDirectory(prefix="e2e-reverse-") as tmp:
        extra = []
        if table == "uao":
            path = os.path.join(tmp, "uao250-b2u.txt")
            with open(path, "wb") as f:
                f.write(uao_b2u)
            extra = ["--uao-table", path]
        for kind in KINDS:
            gen = run([sys.executable, GEN, "--dialect", table] + extra + [kind, CORPUS_SIZE], None)
            if gen.returncode != 0:
                check.fail("%s %s: gen_corpus.py failed: %r" % (table, kind, gen.stderr[-300:]))
                continue
            x = gen.stdout
            y = run([binary], x)
            if y.returncode != 0 or y.stderr:
                check.fail("%s %s: forward: status %d, stderr %r" % (table, kind, y.returncode, y.stderr[:200]))
                continue
            z = run([binary, "-r"], y.stdout)
            if z.returncode != 0 or z.stderr:
                check.fail("%s %s: -r on the forward output: status %d, stderr %r"
                           % (table, kind, z.returncode, z.stderr[:300]))
                continue
            odd = not_own_code(binary, x, PAIRS)
            if not odd:
                ok = z.stdout == x
                how = "-r gives the input back byte for byte"
                a, b = x, z.stdout
            else:
                again = run([binary], z.stdout).stdout
                ok = again == y.stdout
                how = ("-r then forward gives the forward output again (the input is not given back as it "
                       "is: %s)" % "; ".join("%s x%d" % (k, v) for k, v in sorted(odd.items())[:4])
                       + (" and %d more" % (len(odd) - 4) if len(odd) > 4 else ""))
                a, b = y.stdout, again
            if not ok:
                at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                check.fail("%s %s: %s does not hold: first difference at byte %d: %s / %s"
                           % (table, kind, how.split(" (")[0], at, a[at:at + 12].hex(" "),
                              b[at:at + 12].hex(" ")))
            else:
                print("%s %s (%d bytes): %s" % (table, kind, len(x), how))


PAIRS = None


def main():
    global PAIRS
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in VARIANT:
        sys.stderr.write("usage: e2e_reverse_tables.py BIN big5|uao|hkscs [SOURCE]\n")
        return 2
    binary, table = os.path.abspath(sys.argv[1]), sys.argv[2]
    source = sys.argv[3] if len(sys.argv) > 3 else None
    uao_b2u = None
    try:
        if table == "big5":
            PAIRS = reference.big5_pairs()
        elif table == "hkscs":
            PAIRS = reference.hkscs_pairs(source)
        else:
            uao_b2u, u2b = tablesources.uao_texts(source)
            with tempfile.TemporaryDirectory() as folder:
                for name, data in (("uao250-b2u.txt", uao_b2u), ("uao250-u2b.txt", u2b)):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                PAIRS = reference.uao_pairs(folder)
    except tablesources.Unavailable as e:
        print("SKIP: %s" % e)
        return tablesources.UNAVAILABLE
    except (tablesources.BadSource, ValueError) as e:
        print("FAIL: %s" % e)
        return 1

    probe = run([binary, "-r"], b"")
    if probe.returncode != 0 or probe.stdout or probe.stderr:
        print("FAIL: %s -r on empty input: exit status %d, output %r, standard error %r"
              % (binary, probe.returncode, probe.stdout[:100], probe.stderr.split(b"\n")[0]))
        return 1
    check = Check()
    check_reads_back(check, binary, table, PAIRS)
    check_codes_both_ways(check, binary, table)
    check_no_code(check, binary, table, PAIRS)
    check_pinned(check, binary, table)
    check_round_trip(check, binary, table, uao_b2u)
    print("%s: %d failures" % (table, check.failures))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
