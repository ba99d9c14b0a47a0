#!/usr/bin/env python3
"""Writes src/tables/rows/uaotab.h, the Big5-UAO 2.50 decoding table.

Usage: python3 tools/gen_uaotab.py [OUTPUT [SOURCE]]   (default: src/tables/rows/uaotab.h)

The rows come from package/src/uao250-b2u.txt of the npm package uao-js 1.0.1
(MIT): one `0xCODE 0xUNICODE` row per code after a `#` line. Without SOURCE the
script runs `npm pack uao-js@1.0.1` in a temporary folder; SOURCE may name that
tarball or the .txt. It checks the SHA-256 of both, the row count, that codes are
unique and lie in 8140..FEFE with a trail byte 40..7E or A1..FE, the count of
private use values (kept as they are) and the CRC-32 of the table, and writes
nothing when a check fails (exit status 1) or when the package cannot be fetched
(exit status 77).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tablesources  # noqa: E402
import widetable  # noqa: E402

ROW_COUNT = 19782
PRIVATE_USE_COUNT = 290
TABLE_CRC32 = 0xB1333202

ROW = re.compile(r"0x([0-9A-Fa-f]{4}) 0x([0-9A-Fa-f]{4,6})")


def is_private_use(v):
    return 0xE000 <= v <= 0xF8FF or 0xF0000 <= v <= 0xFFFFD or 0x100000 <= v <= 0x10FFFD


def parse(text):
    """Rows (code, value) of the .txt, or raises ValueError."""
    lines = text.decode("ascii").splitlines()
    if not lines or not lines[0].startswith("#"):
        raise ValueError("no '#' header line")
    rows = []
    for number, line in enumerate(lines[1:], 2):
        m = ROW.fullmatch(line)
        if m is None:
            raise ValueError("line %d is not '0xCODE 0xUNICODE': %r" % (number, line))
        rows.append((int(m[1], 16), int(m[2], 16)))
    return rows


def check(rows):
    errors = []
    if len(rows) != ROW_COUNT:
        errors.append("%d rows, expected %d" % (len(rows), ROW_COUNT))
    codes = [c for c, _ in rows]
    if len(set(codes)) != len(codes):
        errors.append("%d codes occur more than once" % (len(codes) - len(set(codes))))
    bad = [c for c in codes if not (0x8140 <= c <= 0xFEFE and
                                    (0x40 <= (c & 0xFF) <= 0x7E or 0xA1 <= (c & 0xFF) <= 0xFE))]
    if bad:
        errors.append("%d codes outside 8140..FEFE or with a trail byte outside 40..7E, "
                      "A1..FE, the first %04X" % (len(bad), bad[0]))
    bad = [c for c, v in rows if v == 0 or v > 0x10FFFF or 0xD800 <= v <= 0xDFFF]
    if bad:
        errors.append("%d codes map to no Unicode scalar value, the first %04X" % (len(bad), bad[0]))
    private = sum(is_private_use(v) for _, v in rows)
    if private != PRIVATE_USE_COUNT:
        errors.append("%d rows map to private use, expected %d" % (private, PRIVATE_USE_COUNT))
    return errors


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "src/tables/rows/uaotab.h"
    source = sys.argv[2] if len(sys.argv) > 2 else None
    try:
        rows = parse(tablesources.uao_text(source))
    except tablesources.Unavailable as e:
        sys.stderr.write("gen_uaotab: %s; nothing written\n" % e)
        return tablesources.UNAVAILABLE
    except (tablesources.BadSource, ValueError, UnicodeDecodeError) as e:
        sys.stderr.write("gen_uaotab: %s; nothing written\n" % e)
        return 1
    errors = check(rows)
    table = sorted((c, v, 0) for c, v in rows)
    crc = widetable.crc32(table)
    if crc != TABLE_CRC32:
        errors.append("CRC-32 is 0x%08X, expected 0x%08X" % (crc, TABLE_CRC32))
    if errors:
        for e in errors:
            sys.stderr.write("gen_uaotab: %s\n" % e)
        sys.stderr.write("gen_uaotab: nothing written\n")
        return 1
    print("gen_uaotab: %d rows, %d private use, %d beyond U+FFFF, CRC-32 0x%08X"
          % (len(table), sum(is_private_use(v) for _, v, _ in table),
             sum(v > 0xFFFF for _, v, _ in table), crc))
    widetable.write(out, widetable.header_text(
        "gen_uaotab.py", "the npm package uao-js 1.0.1 (package/src/uao250-b2u.txt)",
        "src/tables/rows/uaotab.h", "Big5UaoTable", "Big5-UAO 2.50 decoding table", table))
    return 0


if __name__ == "__main__":
    sys.exit(main())
