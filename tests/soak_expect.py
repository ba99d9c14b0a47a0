#!/usr/bin/env python3
"""Prints the SHA-256 and length of the UTF-8 that convertBig5 must make of the
valid Big5 text on standard input, computed without the program: Python's big5
codec (the source of the program's table), with the seven duplicate codes made
U+FFFD and the 42 code page 950 additions taken from Python's cp950 codec.
Exits 1 when the input is not valid Big5, which this way has no expected output.

Usage: soak_expect.py < TEXT
"""

import hashlib
import re
import sys

CHUNK = 1 << 20
DUPLICATES = {0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE}
ADDITIONS = {0xA3E1} | set(range(0xF9D6, 0xF9FF))
SPECIAL = {}
for code in DUPLICATES:
    SPECIAL[code] = "\ufffd"
for code in ADDITIONS:
    SPECIAL[code] = bytes([code >> 8, code & 0xFF]).decode("cp950")
# Every place where the bytes of a special code occur, overlapping ones too; only
# those where a pair starts are the code.
CANDIDATE = re.compile(b"(?=(\xa1[\x5a\xc3\xc5\xfe]|\xa2[\x40\xcc\xce]|\xa3\xe1|\xf9[\xd6-\xfe]))")
# A byte that cannot be a lead byte: the byte after it starts a character.
NOT_LEAD = re.compile(b"[\x00-\xa0]")


def main():
    digest = hashlib.sha256()
    length = 0
    held = b""
    offset = 0  # of held[0] in the input
    stdin = sys.stdin.buffer
    while True:
        chunk = stdin.read(CHUNK)
        buf = held + chunk
        if not buf:
            break
        # buf starts where a character starts. In a run of bytes A1..FE the pairs
        # start at the run's first byte, so a byte starts a pair when an even
        # number of such bytes lies between it and the last byte below A1.
        rev = buf[::-1]
        n = len(buf)
        run_start = 0
        seen = 0
        pieces = []
        start = 0
        for m in CANDIDATE.finditer(buf):
            i = m.start()
            last = NOT_LEAD.search(rev, n - i, n - seen)
            if last:
                run_start = n - last.start()
            seen = i
            if (i - run_start) % 2 == 0 and i >= start:
                pieces.append((start, i, SPECIAL[buf[i] << 8 | buf[i + 1]]))
                start = i + 2
        last = NOT_LEAD.search(rev, 0, n - seen)
        if last:
            run_start = n - last.start()
        # An odd run at the end ends with a lead byte that waits for its trail.
        cut = n - 1 if chunk and (n - run_start) % 2 == 1 else n
        pieces.append((start, cut, ""))
        for a, b, special in pieces:
            try:
                text = buf[a:b].decode("big5")
            except UnicodeDecodeError as e:
                sys.exit("soak_expect.py: not valid Big5 at byte %d" % (offset + a + e.start))
            out = (text + special).encode("utf-8")
            digest.update(out)
            length += len(out)
        if not chunk:
            break
        held = buf[cut:]
        offset += cut
    print(digest.hexdigest(), length)


main()
