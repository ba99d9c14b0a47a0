#!/usr/bin/env python3
"""Writes src/tables/rows/big5_encode.h, the UTF-8 to Big5 table of convertBig5.

Usage: python3 tools/gen_big5_encode.py [OUTPUT]   (default: src/tables/rows/big5_encode.h)

The table is the inverse of the decoding table (src/big5tab.cpp): its rows are
read again from Python's big5 and cp950 codecs as tools/gen_big5tab.py reads
them, and must be those of src/big5tab.cpp. Every character the decoding table
gives gets its code back (two-way rows); the eight box-drawing characters that
have two codes (the table's A27E, A2A1..A2A7 and the code page 950 additions
F9F9..F9FD, F9E9..F9EB) get the code the cp950 codec writes. One-way rows, so
that text from other tools keeps its characters: the cp950 values of the eleven
punctuation codes where the two codecs differ, and what glibc's iconv decodes
the seven duplicate codes (U+FFFD in the table) to, where that character has no
code of its own yet. U+FFFD has no code. The script checks the counts, the
pinned rows and the CRC-32, and writes nothing when a check fails (exit status
1) or when iconv cannot be run (exit status 77).
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import encoderows  # noqa: E402
import gen_big5tab  # noqa: E402
import tablesources  # noqa: E402

DECODING_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "big5tab.cpp")

TWO_WAY_COUNT = 13737
ONE_WAY_COUNT = 14
TABLE_CRC32 = 0x6AF07FA2

# The code page 950 additions whose character the table already has, and the
# code written for it (cp950's): the table's own.
BOX_DRAWING = {0x2550: 0xA2A4, 0x255E: 0xA2A5, 0x2561: 0xA2A7, 0x256A: 0xA2A6,
               0x256D: 0xA27E, 0x256E: 0xA2A1, 0x256F: 0xA2A3, 0x2570: 0xA2A2}
# Codes the cp950 codec decodes to other characters than the big5 codec; the
# cp950 characters are written as these codes too.
PUNCTUATION = (0xA145, 0xA14E, 0xA1C2, 0xA1E3, 0xA1F2, 0xA1F3,
               0xA241, 0xA242, 0xA244, 0xA246, 0xA247)
# What glibc's iconv -f BIG5 makes of the duplicate codes; the last four
# characters keep the code they have in the table.
DUPLICATES = {0xA15A: 0x2574, 0xA1C3: 0xFFE3, 0xA1C5: 0x02CD, 0xA1FE: 0xFF0F,
              0xA240: 0xFF3C, 0xA2CC: 0x5341, 0xA2CE: 0x5345}
PINNED = {0x2574: 0xA15A, 0xFFE3: 0xA1C3, 0x02CD: 0xA1C5, 0xFF0F: 0xA241,
          0xFF3C: 0xA242, 0x5341: 0xA451, 0x5345: 0xA4CA, 0xFF5E: 0xA1E3,
          0x223C: 0xA1E3, 0x2027: 0xA145, 0x2022: 0xA145, 0x20AC: 0xA3E1,
          0x256D: 0xA27E, 0x2593: 0xF9FE, 0x4E2D: 0xA4A4, 0x3000: 0xA140}
# Characters whose code differs from what Python's cp950 encoder writes: it
# writes U+FF0F and U+FF3C as the duplicate codes A1FE and A240, which the table
# decodes to U+FFFD; they keep A241 and A242.
CP950_DIFFERENT = {0xFF0F: 0xA1FE, 0xFF3C: 0xA240}


def parse_decoding_table(path):
    """(rows, additions) of src/big5tab.cpp as lists of (code, value)."""
    with open(path, encoding="ascii") as f:
        text = f.read()
    arrays = {}
    for name in ("Big5ToUnicodeTable", "Big5ToUnicodeAdditions"):
        m = re.search(r"%s\[\d+\] = \{(.*?)\};" % name, text, re.S)
        if m is None:
            raise ValueError("%s: no array %s" % (path, name))
        arrays[name] = [(int(c, 16), int(v, 16)) for c, v in
                        re.findall(r"\{0x([0-9A-F]{4}), 0x([0-9A-F]{4})\}", m[1])]
    return arrays["Big5ToUnicodeTable"], arrays["Big5ToUnicodeAdditions"]


def iconv_big5(codes):
    """{code: code point} of glibc's iconv -f BIG5 for each code; raises
    Unavailable when iconv cannot be run."""
    iconv = shutil.which("iconv")
    if iconv is None:
        raise tablesources.Unavailable("iconv not found")
    data = b"".join(bytes([c >> 8, c & 0xFF, 0x0A]) for c in codes)
    run = subprocess.run([iconv, "-f", "BIG5", "-t", "UTF-8"], input=data, capture_output=True)
    if run.returncode != 0:
        raise tablesources.Unavailable("iconv -f BIG5 failed: %s"
                                       % run.stderr.decode(errors="replace").strip())
    lines = run.stdout.decode("utf-8").split("\n")[:-1]
    if len(lines) != len(codes) or any(len(line) != 1 for line in lines):
        raise ValueError("iconv -f BIG5 gave %r" % lines)
    return {c: ord(line) for c, line in zip(codes, lines)}


def cp950_encode(point):
    try:
        raw = chr(point).encode("cp950")
    except UnicodeEncodeError:
        return None
    return raw[0] << 8 | raw[1] if len(raw) == 2 else None


def build(rows, additions, glibc):
    """({code point: code}, two-way count, failed checks)."""
    errors = []
    table = {}
    for code, value in rows + additions:
        if value == 0xFFFD:
            continue
        if value in table:
            chosen = cp950_encode(value)
            if chosen not in (table[value], code) or BOX_DRAWING.get(value) != chosen:
                errors.append("U+%04X has codes %04X and %04X, cp950 writes %s"
                              % (value, table[value], code, chosen))
            table[value] = chosen
        else:
            table[value] = code
    two_way = len(table)
    mapping = dict(rows + additions)
    differ = tuple(c for c in sorted(mapping) if mapping[c] != 0xFFFD and
                   gen_big5tab.decode(c, "cp950") != mapping[c])
    if differ != PUNCTUATION:
        errors.append("the codes where cp950 differs are %s" % " ".join("%04X" % c for c in differ))
    for code in PUNCTUATION:
        value = gen_big5tab.decode(code, "cp950")
        if value in table:
            errors.append("cp950's U+%04X at %04X has a code already" % (value, code))
        table.setdefault(value, code)
    if glibc != DUPLICATES:
        errors.append("iconv -f BIG5 decodes the duplicate codes to %s" % " ".join(
            "%04X:U+%04X" % r for r in sorted(glibc.items())))
    for code, value in sorted(glibc.items()):
        if gen_big5tab.decode(code, "big5") != value:
            errors.append("iconv and the big5 codec differ at %04X" % code)
        table.setdefault(value, code)
    return table, two_way, errors


def check(table, two_way, rows, additions, cpp_rows, cpp_additions):
    errors = []
    if (rows, additions) != (cpp_rows, cpp_additions):
        errors.append("the codec rows are not those of src/big5tab.cpp")
    if two_way != TWO_WAY_COUNT:
        errors.append("%d two-way rows, expected %d" % (two_way, TWO_WAY_COUNT))
    if len(table) - two_way != ONE_WAY_COUNT:
        errors.append("%d one-way rows, expected %d" % (len(table) - two_way, ONE_WAY_COUNT))
    mapping = dict(rows + additions)
    back = sum(mapping.get(code) == point for point, code in table.items())
    if back != two_way:
        errors.append("%d codes decode back to their character, expected %d" % (back, two_way))
    if 0xFFFD in table:
        errors.append("U+FFFD has a code")
    for point, code in sorted(PINNED.items()):
        if table.get(point) != code:
            errors.append("U+%04X is written as %s, expected %04X"
                          % (point, "%04X" % table[point] if point in table else "nothing", code))
    different = {p: cp950_encode(p) for p, c in table.items() if cp950_encode(p) != c}
    print("gen_big5_encode: Python's cp950 encoder writes %d of the %d characters the same; "
          "%d differ (%s)" % (len(table) - len(different), len(table), len(different),
                             ", ".join("U+%04X %04X, here %04X" % (p, c, table[p])
                                       for p, c in sorted(different.items()))))
    if different != CP950_DIFFERENT:
        errors.append("the characters that differ from cp950 are not the pinned %d"
                      % len(CP950_DIFFERENT))
    return errors


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "src/tables/rows/big5_encode.h"
    rows = gen_big5tab.table_rows()
    additions = gen_big5tab.addition_rows(set(c for c, _ in rows))
    try:
        glibc = iconv_big5(sorted(DUPLICATES))
        cpp_rows, cpp_additions = parse_decoding_table(DECODING_TABLE)
    except tablesources.Unavailable as e:
        sys.stderr.write("gen_big5_encode: %s; nothing written\n" % e)
        return tablesources.UNAVAILABLE
    except (OSError, ValueError, UnicodeDecodeError) as e:
        sys.stderr.write("gen_big5_encode: %s; nothing written\n" % e)
        return 1
    table, two_way, errors = build(rows, additions, glibc)
    errors += check(table, two_way, rows, additions, cpp_rows, cpp_additions)
    encode = sorted(table.items())
    errors += encoderows.check_order(encode)
    crc = encoderows.crc32(encode)
    if crc != TABLE_CRC32:
        errors.append("CRC-32 is 0x%08X, expected 0x%08X" % (crc, TABLE_CRC32))
    if errors:
        for e in errors:
            sys.stderr.write("gen_big5_encode: %s\n" % e)
        sys.stderr.write("gen_big5_encode: nothing written\n")
        return 1
    one_way = len(encode) - two_way
    print("gen_big5_encode: %d rows, %d two-way, %d one-way, CRC-32 0x%08X"
          % (len(encode), two_way, one_way, crc))
    mapping = dict(rows + additions)
    two_way_rows, one_way_rows = encoderows.split(encode, mapping.get)
    encoderows.write(out, encoderows.header_text(
        "gen_big5_encode.py", "Python's big5 and cp950 codecs and glibc's iconv",
        "src/tables/rows/big5_encode.h",
        ["Big5 (with the code page 950 additions) encoding table: %d rows in ascending"
         % len(encode),
         "order of code point. %d are two-way (the code decodes back to the character);"
         % len(two_way_rows),
         "%d are one-way: the cp950 characters of A145 A14E A1C2 A1E3 A1F2 A1F3 A241 A242"
         % len(one_way_rows),
         "A244 A246 A247 and glibc's characters of A15A A1C3 A1C5 (codes the table decodes",
         "to U+FFFD), written for text from other tools and counted as changed, as the",
         "code reads back as another character. U+FFFD has no code."],
        "kBig5EncodeRows", two_way_rows, one_way_name="kBig5EncodeOneWayRows",
        one_way=one_way_rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
