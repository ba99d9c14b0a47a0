#!/usr/bin/env python3
"""Writes src/tables/rows/hkscs_encode.h, the UTF-8 to Big5-HKSCS table of
convertBig5HKSCS.

Usage: python3 tools/gen_hkscs_encode.py [OUTPUT [FOLDER]]   (default: src/tables/rows/hkscs_encode.h)

Every character of the decoding table (src/tables/rows/hkscstab.h), read from the same Big5
test data of encoding_rs as tools/gen_hkscstab.py reads it (FOLDER: where
big5_in.txt and big5_in_ref.txt are), gets a code that decodes back to it, those
beyond U+FFFF included, and codes with lead bytes 81..A0 too. A character with
several codes gets the one glibc's BIG5-HKSCS charmap (package locales) writes.
The four codes of two code points (Ê or ê and a macron or caron) go into a
second table of pairs; U+00CA and U+00EA alone keep their own codes. The nine
characters of glibc's charmap that have no code here (U+00A3 and the like) get
Big5's codes as one-way rows, which the encoder writes and counts as changed. The script
checks the SHA-256 of the files, the counts and the CRC-32, compares the table
with glibc's charmap and with Python's big5hkscs encoder and prints where they
differ, and writes nothing when a check fails (exit status 1) or when a source
file is missing (exit status 77).
"""

import collections
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import encoderows  # noqa: E402
import gen_hkscstab  # noqa: E402
import tablesources  # noqa: E402

ROW_COUNT = 18490
PAIR_COUNT = 4
BEYOND_BMP_COUNT = 1713
LOW_LEAD_COUNT = 3842      # rows whose code has a lead byte 81..A0
SEVERAL_CODES = 100        # characters with two codes each
TABLE_CRC32 = 0x85E31214
PINNED = {0x00CA: 0x8866, 0x00EA: 0x88A7, 0x2550: 0xF9F9, 0x256D: 0xF9FA, 0x3003: 0xA1B2,
          0x5341: 0xA451, 0x5345: 0xA4CA, 0xFF0F: 0xA1FE, 0xFF3C: 0xA240, 0x2027: 0xA145,
          0x20AC: 0xA3E1, 0x4E2D: 0xA4A4, 0x20021: 0x9C71}
PAIRS = ((0x00CA, 0x0304, 0x8862), (0x00CA, 0x030C, 0x8864),
         (0x00EA, 0x0304, 0x88A3), (0x00EA, 0x030C, 0x88A5))

# The comparisons: characters here the other has no code for, characters the
# other writes as another code, characters of the other without a code here.
GLIBC_DIFFERENCES = (48, 2, 9)
# The characters of glibc's charmap that have no code here: Big5's own codes
# for them (the table decodes those codes to their full-width forms and the
# like), written as glibc and Python write them, as one-way rows.
ONE_WAY = {0x00A2: 0xA246, 0x00A3: 0xA247, 0x00A5: 0xA244, 0x2022: 0xA145, 0x203E: 0xA1C2,
           0x223C: 0xA1E3, 0x2609: 0xA1F3, 0x2641: 0xA1F2, 0xFF64: 0xA14E}
PYTHON_DIFFERENCES = (113, 2, 9)
SHOWN = 6


def charmap_encoding(text):
    """{code points: code} of the charmap's uncommented two-byte lines and of
    its commented two-code-point lines: what glibc's iconv encodes with (it
    writes the pairs too, not the lines marked irreversible)."""
    body = text.split("\nCHARMAP\n", 1)[1].split("\nEND CHARMAP", 1)[0]
    encoding = {}
    for line in body.split("\n"):
        m = gen_hkscstab.CHARMAP_ENTRY.fullmatch(line)
        if m is None or m[1] == "%IRREVERSIBLE%":
            continue
        points = tuple(int(p, 16) for p in re.findall(r"<U([0-9A-F]+)>", m[2]))
        raw = bytes(int(b, 16) for b in re.findall(r"/x([0-9a-f]{2})", m[3]))
        if len(raw) != 2 or (m[1] == "%") != (len(points) == 2):
            continue
        if points in encoding:
            raise ValueError("charmap: U+%04X has two codes" % points[0])
        encoding[points] = raw[0] << 8 | raw[1]
    return encoding


def python_encoding(chars):
    """{code points: code} of Python's big5hkscs encoder for each sequence of
    chars and each it decodes a code 8140..FEFE to."""
    decoded = set()
    for lead in range(0x81, 0xFF):
        for trail in gen_hkscstab.TRAILS:
            try:
                text = bytes([lead, trail]).decode("big5hkscs")
            except UnicodeDecodeError:
                continue
            decoded.add(tuple(map(ord, text)))
    encoding = {}
    for points in sorted(set(chars) | decoded):
        try:
            raw = "".join(map(chr, points)).encode("big5hkscs")
        except UnicodeEncodeError:
            continue
        if len(raw) == 2:
            encoding[points] = raw[0] << 8 | raw[1]
    return encoding


def build(rows, charmap):
    """({code points: code}, failed checks)."""
    codes = collections.defaultdict(list)
    for code, points in sorted(rows.items()):
        codes[points].append(code)
    errors = []
    table = {}
    several = 0
    for points, cs in sorted(codes.items()):
        if len(cs) > 1:
            several += 1
            if charmap.get(points) not in cs:
                errors.append("U+%04X has codes %s, glibc writes %s" % (
                    points[0], " ".join("%04X" % c for c in cs),
                    "%04X" % charmap[points] if points in charmap else "none"))
                continue
            table[points] = charmap[points]
        else:
            table[points] = cs[0]
    if several != SEVERAL_CODES:
        errors.append("%d characters have several codes, expected %d" % (several, SEVERAL_CODES))
    return table, errors


def compare(name, table, other, expected):
    """Prints where the other encoder differs; returns the failed checks."""
    missing = sorted(p for p in table if p not in other)
    different = sorted(p for p in table if p in other and other[p] != table[p])
    extra = sorted(p for p in other if p not in table)

    def show(points):
        return "+".join("U+%04X" % p for p in points)
    print("gen_hkscs_encode: %s: writes %d of the %d characters the same; has no code for %d "
          "(%s ...); writes %d otherwise (%s); has %d characters without a code here (%s ...)"
          % (name, len(table) - len(missing) - len(different), len(table), len(missing),
             " ".join(show(p) for p in missing[:SHOWN]), len(different),
             ", ".join("%s %04X, here %04X" % (show(p), other[p], table[p])
                       for p in different[:SHOWN]), len(extra),
             ", ".join("%s %04X" % (show(p), other[p]) for p in extra[:SHOWN])))
    got = (len(missing), len(different), len(extra))
    if got != expected:
        return ["%s: differences %s, expected %s" % (name, got, expected)]
    return []


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "src/tables/rows/hkscs_encode.h"
    folder = sys.argv[2] if len(sys.argv) > 2 else None
    try:
        rows, _ = gen_hkscstab.parse_test_data(*tablesources.hkscs_texts(folder))
        charmap = charmap_encoding(tablesources.glibc_charmap_text())
    except tablesources.Unavailable as e:
        sys.stderr.write("gen_hkscs_encode: %s; nothing written\n" % e)
        return tablesources.UNAVAILABLE
    except (tablesources.BadSource, ValueError, UnicodeDecodeError) as e:
        sys.stderr.write("gen_hkscs_encode: %s; nothing written\n" % e)
        return 1
    table, errors = build(rows, charmap)
    errors += compare("glibc's charmap", table, charmap, GLIBC_DIFFERENCES)
    errors += compare("Python's big5hkscs", table, python_encoding(table), PYTHON_DIFFERENCES)
    python = python_encoding(table)
    one_way = {ps[0]: c for ps, c in charmap.items() if len(ps) == 1 and ps not in table}
    if one_way != ONE_WAY:
        errors.append("glibc's characters without a code here are not the pinned %d" % len(ONE_WAY))
    if any(python.get((p,)) != c for p, c in one_way.items()):
        errors.append("Python's big5hkscs writes the one-way characters otherwise than glibc")
    if any(rows.get(c) == (p,) for p, c in one_way.items()):
        errors.append("a one-way row decodes back to its character")
    one_way_rows = sorted(one_way.items())
    encode = sorted((ps[0], c) for ps, c in table.items() if len(ps) == 1)
    pairs = tuple(sorted(ps + (c,) for ps, c in table.items() if len(ps) == 2))
    errors += encoderows.check_order(encode, pairs)
    mapping = dict(encode)
    if len(encode) != ROW_COUNT:
        errors.append("%d rows, expected %d" % (len(encode), ROW_COUNT))
    if pairs != PAIRS:
        errors.append("the pairs are not the pinned %d" % len(PAIRS))
    if any(rows[c] != (p,) for p, c in encode) or any(rows[c] != (f, s) for f, s, c in pairs):
        errors.append("a code does not decode back to its character")
    beyond = sum(p > 0xFFFF for p, _ in encode)
    if beyond != BEYOND_BMP_COUNT:
        errors.append("%d rows beyond U+FFFF, expected %d" % (beyond, BEYOND_BMP_COUNT))
    low = sum(c < 0xA100 for _, c in encode)
    if low != LOW_LEAD_COUNT:
        errors.append("%d rows with a lead byte 81..A0, expected %d" % (low, LOW_LEAD_COUNT))
    for point, code in sorted(PINNED.items()):
        if mapping.get(point) != code:
            errors.append("U+%04X is written as %s, expected %04X"
                          % (point, "%04X" % mapping[point] if point in mapping else "nothing", code))
    crc = encoderows.crc32(sorted(encode + one_way_rows), pairs)
    if crc != TABLE_CRC32:
        errors.append("CRC-32 is 0x%08X, expected 0x%08X" % (crc, TABLE_CRC32))
    if errors:
        for e in errors:
            sys.stderr.write("gen_hkscs_encode: %s\n" % e)
        sys.stderr.write("gen_hkscs_encode: nothing written\n")
        return 1
    print("gen_hkscs_encode: %d two-way rows, %d pairs, %d one-way rows; %d beyond U+FFFF, %d "
          "with a lead byte 81..A0, %d characters of two codes; CRC-32 0x%08X"
          % (len(encode), len(pairs), len(one_way_rows), beyond, low, SEVERAL_CODES, crc))
    encoderows.write(out, encoderows.header_text(
        "gen_hkscs_encode.py", "the Big5 test data of encoding_rs (Debian librust-encoding-rs-dev) "
        "and glibc's BIG5-HKSCS charmap", "src/tables/rows/hkscs_encode.h",
        ["Big5-HKSCS (WHATWG Big5 decoder's table) encoding table: %d rows in ascending"
         % len(encode),
         "order of code point and %d pairs of two code points, every code decoding back to"
         % len(pairs),
         "its character; %d rows lie beyond U+FFFF, %d codes have a lead byte 81..A0. Of a"
         % (beyond, low),
         "character with two codes (%d), the code glibc writes. %d one-way rows: Big5's"
         % (SEVERAL_CODES, len(one_way_rows)),
         "codes of characters the table has none for (U+00A3 as A247, which it decodes",
         "to U+FFE1), as glibc and Python write them, counted as changed."],
        "kHkscsEncodeRows", encode, "kHkscsEncodePairs", pairs,
        one_way_name="kHkscsEncodeOneWayRows", one_way=one_way_rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
