#!/usr/bin/env python3
"""Writes src/tables/rows/hkscstab.h, the decoding table of the WHATWG Big5 decoder (HKSCS-2008
and the ETen additions).

Usage: python3 tools/gen_hkscstab.py [OUTPUT [FOLDER]]   (default: src/tables/rows/hkscstab.h)

The rows come from the Big5 test data of encoding_rs as Debian's
librust-encoding-rs-dev installs it (FOLDER: where big5_in.txt and
big5_in_ref.txt are; default: the installed package's): big5_in.txt holds every
code 8140..FEFE on a line of its own, big5_in_ref.txt the decoding of each line.
A code decoding to U+FFFD is unmapped; every other code becomes a row of one or
two code points (four codes stand for two). The script checks the SHA-256 of the
files, the counts, and the CRC-32 of the table; it compares the table with
glibc's BIG5-HKSCS charmap, which must agree on every code both map except the
eleven punctuation codes where the two differ, and writes nothing when a check
fails (exit status 1) or when a source file is missing (exit status 77).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tablesources  # noqa: E402
import widetable  # noqa: E402

ROW_COUNT = 18594
BEYOND_BMP_COUNT = 1713
PRIVATE_USE_COUNT = 0
TABLE_CRC32 = 0x48EFF91A
TWO_POINTS = {0x8862: (0x00CA, 0x0304), 0x8864: (0x00CA, 0x030C),
              0x88A3: (0x00EA, 0x0304), 0x88A5: (0x00EA, 0x030C)}
TRAILS = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))

# The charmap: its uncommented two-byte lines, and the decodings it lists in
# comments (the two-code-point codes above as "%<U..><U..>", eight box-drawing
# codes as "%IRREVERSIBLE%"), which glibc's iconv decodes too.
CHARMAP_LINES = 18451
CHARMAP_TWO_POINTS = 4
CHARMAP_IRREVERSIBLE = 8
# Codes both map to different values (the charmap's value first, then ours in
# the table): punctuation and signs.
CHARMAP_DIFFERENT = (0xA145, 0xA14E, 0xA1C2, 0xA1E3, 0xA1F2, 0xA1F3,
                     0xA241, 0xA242, 0xA244, 0xA246, 0xA247)
# Codes the table maps and the charmap does not (143 counting only its
# uncommented lines).
TABLE_ONLY = 131

CHARMAP_ENTRY = re.compile(r"(%IRREVERSIBLE%|%)?((?:<U[0-9A-F]+>)+)\s+((?:/x[0-9a-f]{2})+)(?:\s.*)?")


def is_private_use(v):
    return 0xE000 <= v <= 0xF8FF or 0xF0000 <= v <= 0xFFFFD or 0x100000 <= v <= 0x10FFFD


def parse_test_data(data_in, data_ref):
    """Rows {code: (points...)} of the codes with lead byte 81..FE that decode to
    something other than U+FFFD, and the set of all codes; raises ValueError."""
    lines_in = data_in.split(b"\n")
    lines_ref = data_ref.split(b"\n")
    if len(lines_in) != len(lines_ref) or lines_in[-1] or lines_ref[-1]:
        raise ValueError("the two files differ in line count or lack a final newline")
    # The header comment is the same in both files; every data line differs.
    start = 0
    while lines_in[start] == lines_ref[start] and lines_in[start].isascii():
        start += 1
    if start == 0:
        raise ValueError("no header comment")
    rows = {}
    codes = set()
    for number, (raw, ref) in enumerate(zip(lines_in[start:-1], lines_ref[start:-1]), start + 1):
        if len(raw) != 2:
            raise ValueError("line %d of %s is not two bytes" % (number, tablesources.HKSCS_IN))
        code = raw[0] << 8 | raw[1]
        if code in codes:
            raise ValueError("code %04X occurs twice" % code)
        codes.add(code)
        text = ref.decode("utf-8")
        if raw[0] <= 0x80:
            continue
        if text.startswith("\ufffd"):
            if text[1:] not in ("", chr(raw[1]) if raw[1] < 0x80 else ""):
                raise ValueError("line %d: unexpected decoding %r" % (number, text))
            continue
        if "\ufffd" in text or not 1 <= len(text) <= 2:
            raise ValueError("line %d: unexpected decoding %r" % (number, text))
        rows[code] = tuple(ord(ch) for ch in text)
    return rows, codes


def parse_charmap(text):
    """{code: (points...)} of the two-byte entries and the count of each kind."""
    body = text.split("\nCHARMAP\n", 1)[1].split("\nEND CHARMAP", 1)[0]
    entries = {}
    kinds = {"lines": 0, "two points": 0, "irreversible": 0}
    for line in body.split("\n"):
        m = CHARMAP_ENTRY.fullmatch(line)
        if m is None:
            continue
        points = tuple(int(p, 16) for p in re.findall(r"<U([0-9A-F]+)>", m[2]))
        raw = bytes(int(b, 16) for b in re.findall(r"/x([0-9a-f]{2})", m[3]))
        if len(raw) != 2:
            continue
        if m[1] is None and len(points) == 1:
            kind = "lines"
        elif m[1] == "%" and len(points) == 2:
            kind = "two points"
        elif m[1] == "%IRREVERSIBLE%" and len(points) == 1:
            kind = "irreversible"
        else:
            continue
        code = raw[0] << 8 | raw[1]
        if code in entries:
            raise ValueError("charmap: code %04X occurs twice" % code)
        entries[code] = points
        kinds[kind] += 1
    return entries, kinds


def compare(rows, charmap, kinds):
    """Prints the comparison with the charmap; returns the failed checks."""
    both = set(rows) & set(charmap)
    different = sorted(c for c in both if rows[c] != charmap[c])
    table_only = set(rows) - set(charmap)
    charmap_only = set(charmap) - set(rows)
    print("gen_hkscstab: glibc charmap: %d lines, %d commented two-code-point and %d "
          "commented irreversible decodings" % (kinds["lines"], kinds["two points"],
                                                kinds["irreversible"]))
    print("gen_hkscstab: both map %d codes: %d agree, %d differ (%s); only the table maps %d "
          "(%d more than the charmap's lines), only the charmap %d"
          % (len(both), len(both) - len(different), len(different),
             " ".join("%04X" % c for c in different), len(table_only),
             len(rows) - kinds["lines"], len(charmap_only)))
    errors = []
    expected = {"lines": CHARMAP_LINES, "two points": CHARMAP_TWO_POINTS,
                "irreversible": CHARMAP_IRREVERSIBLE}
    for kind, count in expected.items():
        if kinds[kind] != count:
            errors.append("charmap: %d %s, expected %d" % (kinds[kind], kind, count))
    if tuple(different) != CHARMAP_DIFFERENT:
        errors.append("the codes that differ from the charmap are not the pinned %d"
                      % len(CHARMAP_DIFFERENT))
    if len(table_only) != TABLE_ONLY:
        errors.append("the table maps %d codes the charmap does not, expected %d"
                      % (len(table_only), TABLE_ONLY))
    if charmap_only:
        errors.append("the charmap maps %d codes the table does not, the first %04X"
                      % (len(charmap_only), min(charmap_only)))
    return errors


def check(rows, codes):
    errors = []
    grid = {lead << 8 | trail for lead in range(0x81, 0xFF) for trail in TRAILS}
    if not grid <= codes:
        errors.append("%d codes 8140..FEFE are missing from the test data" % len(grid - codes))
    if len(rows) != ROW_COUNT:
        errors.append("%d rows, expected %d" % (len(rows), ROW_COUNT))
    if not set(rows) <= grid:
        errors.append("a mapped code has a trail byte outside 40..7E, A1..FE")
    two = {c: p for c, p in rows.items() if len(p) == 2}
    if two != TWO_POINTS:
        errors.append("codes of two code points: %s, expected 8862 8864 88A3 88A5"
                      % " ".join("%04X" % c for c in sorted(two)))
    points = [p for ps in rows.values() for p in ps]
    if any(p == 0 or p > 0x10FFFF or 0xD800 <= p <= 0xDFFF for p in points):
        errors.append("a value is no Unicode scalar value")
    beyond = sum(ps[0] > 0xFFFF for ps in rows.values())
    if beyond != BEYOND_BMP_COUNT:
        errors.append("%d rows beyond U+FFFF, expected %d" % (beyond, BEYOND_BMP_COUNT))
    private = sum(is_private_use(ps[0]) for ps in rows.values())
    if private != PRIVATE_USE_COUNT:
        errors.append("%d rows map to private use, expected %d" % (private, PRIVATE_USE_COUNT))
    return errors


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "src/tables/rows/hkscstab.h"
    folder = sys.argv[2] if len(sys.argv) > 2 else None
    try:
        rows, codes = parse_test_data(*tablesources.hkscs_texts(folder))
        charmap, kinds = parse_charmap(tablesources.glibc_charmap_text())
    except tablesources.Unavailable as e:
        sys.stderr.write("gen_hkscstab: %s; nothing written\n" % e)
        return tablesources.UNAVAILABLE
    except (tablesources.BadSource, ValueError, UnicodeDecodeError) as e:
        sys.stderr.write("gen_hkscstab: %s; nothing written\n" % e)
        return 1
    errors = check(rows, codes) + compare(rows, charmap, kinds)
    table = [(c, ps[0], ps[1] if len(ps) == 2 else 0) for c, ps in sorted(rows.items())]
    crc = widetable.crc32(table)
    if crc != TABLE_CRC32:
        errors.append("CRC-32 is 0x%08X, expected 0x%08X" % (crc, TABLE_CRC32))
    if errors:
        for e in errors:
            sys.stderr.write("gen_hkscstab: %s\n" % e)
        sys.stderr.write("gen_hkscstab: nothing written\n")
        return 1
    print("gen_hkscstab: %d rows, %d of two code points, %d beyond U+FFFF, %d private use, "
          "CRC-32 0x%08X" % (len(table), sum(1 for r in table if r[2]),
                             sum(r[1] > 0xFFFF for r in table),
                             sum(is_private_use(r[1]) for r in table), crc))
    widetable.write(out, widetable.header_text(
        "gen_hkscstab.py", "the Big5 test data of encoding_rs (Debian librust-encoding-rs-dev)",
        "src/tables/rows/hkscstab.h", "Big5HkscsTable",
        "WHATWG Big5 decoding table (HKSCS-2008 and ETen)", table))
    return 0


if __name__ == "__main__":
    sys.exit(main())
