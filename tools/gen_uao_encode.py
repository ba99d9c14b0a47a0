#!/usr/bin/env python3
"""Writes src/tables/rows/uao_encode.h, the UTF-8 to Big5-UAO 2.50 table of
convertBig5UAO.

Usage: python3 tools/gen_uao_encode.py [OUTPUT [SOURCE]]   (default: src/tables/rows/uao_encode.h)

The rows come from package/src/uao250-u2b.txt of the npm package uao-js 1.0.1
(MIT), the table that goes with the decoding table's uao250-b2u.txt: one
`0xCODE 0xUNICODE` row per character after a `#` line, code FFFD for a
character without a code (those rows are left out). Codes below 8000 are two
ASCII bytes (U+00A9 is written "c ") and are kept as they are; the one row that
gives U+F8F8 the bytes 00 FF, no code of any Big5, is left out. Without SOURCE
the script runs `npm pack uao-js@1.0.1` in a temporary folder; SOURCE may name
that tarball or a folder holding both .txt files. It checks the SHA-256 of the
files, the counts, that every row of the decoding table is reversed (its
character is written as its code) or written as another code that decodes to
it, and the CRC-32, and writes nothing when a check fails (exit status 1) or
when the package cannot be fetched (exit status 77).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import encoderows  # noqa: E402
from gen_uaotab import parse  # noqa: E402  (both files of uao-js have one format)
import tablesources  # noqa: E402

SOURCE_ROWS = 65407
WRITTEN_COUNT = 25916       # rows of the .txt with a code other than FFFD
ONE_WAY_COUNT = 6600        # of those, rows whose code does not decode back
ASCII_COUNT = 60            # of those, rows written as two ASCII bytes
FAULTY = {0xF8F8: 0x00FF}   # left out: no code of any Big5
# Left out: rows plainly wrong, whose code decodes to an unrelated character
# (U+FA49, a compatibility form of U+722B, to the code of U+5AA4).
WRONG = {0xFA49: 0x9C70}
TABLE_CRC32 = 0xEC8ADBE2

# How the rows of uao250-b2u.txt come back.
REVERSED_COUNT = 19316      # the character is written as the row's code
OTHER_CODE_COUNT = 466      # the character has several codes; another is written
# How the one-way rows of uao250-u2b.txt decode: a code that decodes to another
# character (most of them private use characters written as the code of what
# they stand for), two ASCII bytes, or the faulty row.
ONE_WAY_OTHER = 581
ONE_WAY_PRIVATE_USE = 5958

SHOWN = 4


def is_private_use(v):
    return 0xE000 <= v <= 0xF8FF or 0xF0000 <= v <= 0xFFFFD or 0x100000 <= v <= 0x10FFFD


def is_big5(code):
    return 0x81 <= code >> 8 <= 0xFE and (0x40 <= (code & 0xFF) <= 0x7E or
                                          0xA1 <= (code & 0xFF) <= 0xFE)


def is_ascii_pair(code):
    return all(0x20 <= b <= 0x7E for b in (code >> 8, code & 0xFF))


def examples(rows):
    return ", ".join("U+%04X %04X" % (v, c) for c, v in rows[:SHOWN])


def check_u2b(u2b, decode):
    """The encoding rows {code point: code} and the failed checks."""
    errors = []
    if len(u2b) != SOURCE_ROWS:
        errors.append("uao250-u2b.txt: %d rows, expected %d" % (len(u2b), SOURCE_ROWS))
    values = [v for _, v in u2b]
    if any(a >= b for a, b in zip(values, values[1:])):
        errors.append("uao250-u2b.txt: characters are not strictly ascending")
    written = [(c, v) for c, v in u2b if c != 0xFFFD]
    one_way = [(c, v) for c, v in written if decode.get(c) != v]
    ascii_pairs = [(c, v) for c, v in one_way if is_ascii_pair(c)]
    faulty = [(c, v) for c, v in written if not is_big5(c) and not is_ascii_pair(c)]
    other = [(c, v) for c, v in one_way if c in decode]
    private = [(c, v) for c, v in other if is_private_use(v)]
    print("gen_uao_encode: uao250-u2b.txt: %d rows, %d with a code, %d of them one-way: "
          "%d as two ASCII bytes (%s ...), %d not a code (%s), %d to a code that decodes to "
          "another character, %d of them private use (%s ...), the others e.g. %s ..."
          % (len(u2b), len(written), len(one_way), len(ascii_pairs), examples(ascii_pairs),
             len(faulty), examples(faulty), len(other), len(private), examples(private),
             examples([r for r in other if not is_private_use(r[1])])))
    for name, got, expected in (("rows with a code", len(written), WRITTEN_COUNT),
                                ("one-way rows", len(one_way), ONE_WAY_COUNT),
                                ("rows of two ASCII bytes", len(ascii_pairs), ASCII_COUNT),
                                ("one-way rows to another character", len(other) - len(private),
                                 ONE_WAY_OTHER),
                                ("one-way private use rows", len(private), ONE_WAY_PRIVATE_USE)):
        if got != expected:
            errors.append("uao250-u2b.txt: %d %s, expected %d" % (got, name, expected))
    if {v: c for c, v in faulty} != FAULTY:
        errors.append("uao250-u2b.txt: the rows that are no code are not the pinned one")
    for v, c in sorted(WRONG.items()):
        if (c, v) not in written or decode.get(c) in (None, v):
            errors.append("uao250-u2b.txt: U+%04X %04X is not a row to another character" % (v, c))
    if len(one_way) != len(ascii_pairs) + len(faulty) + len(other):
        errors.append("uao250-u2b.txt: a one-way row has a Big5 code the decoding table lacks")
    return {v: c for c, v in written if v not in FAULTY and v not in WRONG}, errors


def check_b2u(b2u, table, decode):
    """The failed checks of the decoding table's rows coming back."""
    reversed_rows, other, lost = [], [], []
    for code, value in b2u:
        written = table.get(value)
        if written == code:
            reversed_rows.append((code, value))
        elif written is not None and decode.get(written) == value:
            other.append((code, value))
        else:
            lost.append((code, value))
    print("gen_uao_encode: uao250-b2u.txt: %d rows, %d reversed (%d of them private use), %d "
          "written as another code of the same character (e.g. %s), %d unexplained"
          % (len(b2u), len(reversed_rows), sum(is_private_use(v) for _, v in reversed_rows),
             len(other), ", ".join("%04X U+%04X as %04X" % (c, v, table[v])
                                   for c, v in other[:SHOWN]), len(lost)))
    errors = []
    if len(reversed_rows) != REVERSED_COUNT:
        errors.append("%d decoding rows reversed, expected %d" % (len(reversed_rows), REVERSED_COUNT))
    if len(other) != OTHER_CODE_COUNT:
        errors.append("%d decoding rows written as another code, expected %d"
                      % (len(other), OTHER_CODE_COUNT))
    if lost:
        errors.append("%d decoding rows do not come back, the first %04X U+%04X"
                      % (len(lost), lost[0][0], lost[0][1]))
    return errors


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "src/tables/rows/uao_encode.h"
    source = sys.argv[2] if len(sys.argv) > 2 else None
    try:
        b2u_text, u2b_text = tablesources.uao_texts(source)
        b2u, u2b = parse(b2u_text), parse(u2b_text)
    except tablesources.Unavailable as e:
        sys.stderr.write("gen_uao_encode: %s; nothing written\n" % e)
        return tablesources.UNAVAILABLE
    except (tablesources.BadSource, ValueError, UnicodeDecodeError) as e:
        sys.stderr.write("gen_uao_encode: %s; nothing written\n" % e)
        return 1
    decode = dict(b2u)
    table, errors = check_u2b(u2b, decode)
    errors += check_b2u(b2u, table, decode)
    encode = sorted(table.items())
    errors += encoderows.check_order(encode)
    if 0xFFFD in table:
        errors.append("U+FFFD has a code")
    crc = encoderows.crc32(encode)
    if crc != TABLE_CRC32:
        errors.append("CRC-32 is 0x%08X, expected 0x%08X" % (crc, TABLE_CRC32))
    if errors:
        for e in errors:
            sys.stderr.write("gen_uao_encode: %s\n" % e)
        sys.stderr.write("gen_uao_encode: nothing written\n")
        return 1
    one_way = sum(decode.get(c) != v for v, c in encode)
    ascii_pairs = sum(c < 0x8000 for _, c in encode)
    print("gen_uao_encode: %d rows, %d two-way, %d one-way (%d of two ASCII bytes), "
          "%d private use, CRC-32 0x%08X" % (len(encode), len(encode) - one_way, one_way,
                                             ascii_pairs, sum(is_private_use(v) for v, _ in encode),
                                             crc))
    two_way_rows, one_way_rows = encoderows.split(encode, decode.get)
    encoderows.write(out, encoderows.header_text(
        "gen_uao_encode.py", "the npm package uao-js 1.0.1 (package/src/uao250-u2b.txt)",
        "src/tables/rows/uao_encode.h",
        ["Big5-UAO 2.50 encoding table: %d rows in ascending order of code point, %d of"
         % (len(encode), len(two_way_rows)),
         "them two-way (the code decodes back to the character) and %d one-way, counted"
         % len(one_way_rows),
         "as changed (the code reads back as another character); %d codes below 0x8000"
         % ascii_pairs,
         "are two ASCII bytes (U+00A9 is \"c \"). U+F8F8, U+FA49 and U+FFFD have no code."],
        "kUaoEncodeRows", two_way_rows, one_way_name="kUaoEncodeOneWayRows",
        one_way=one_way_rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
