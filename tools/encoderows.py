"""Writes a header of EncodeRow rows (src/tables/encode_rows.h) for the encoding
table generators tools/gen_*_encode.py. A row is (code point, code); a pair row,
for a code that stands for two code points, is (first, second, code)."""

import struct
import zlib

import widetable

ROWS_PER_LINE = 6
PAIRS_PER_LINE = 2


def crc32(rows, pairs=()):
    """CRC-32 (zlib) of the rows as little-endian u32 code point, u16 code,
    followed by the pairs as u32 first, u32 second, u16 code."""
    data = b"".join(struct.pack("<IH", *row) for row in rows)
    data += b"".join(struct.pack("<IIH", *pair) for pair in pairs)
    return zlib.crc32(data)


def check_order(rows, pairs=()):
    """The failed checks of the order: code points strictly ascending, codes in
    0001..FFFF."""
    errors = []
    points = [p for p, _ in rows]
    if any(a >= b for a, b in zip(points, points[1:])):
        errors.append("code points are not strictly ascending")
    keys = [(f, s) for f, s, _ in pairs]
    if any(a >= b for a, b in zip(keys, keys[1:])):
        errors.append("pairs are not strictly ascending")
    if any(not 0 < c <= 0xFFFF for c in [c for _, c in rows] + [c for _, _, c in pairs]):
        errors.append("a code lies outside 0001..FFFF")
    return errors


def header_text(generator, source, output, about, name, rows, pairs_name=None, pairs=()):
    """The header: banner naming generator, source and how to rerun it, include
    guard, and `name` (and `pairs_name`) as inline constexpr arrays. about: the
    comment lines above the arrays."""
    lines = widetable.header_opening(generator, source, output, "tables/encode_rows.h")
    lines += ["// " + line if line else "//" for line in about]
    lines += [
        "// CRC-32 0x%08X over the rows as little-endian u32 code point, u16 code%s."
        % (crc32(rows, pairs), ", then the pairs as u32, u32, u16" if pairs else ""),
        "inline constexpr EncodeRow %s[%d] = {" % (name, len(rows)),
    ]
    for start in range(0, len(rows), ROWS_PER_LINE):
        chunk = rows[start:start + ROWS_PER_LINE]
        lines.append("    " + " ".join("{0x%04X, 0x%04X}," % r for r in chunk))
    lines.append("};")
    if pairs:
        lines += ["", "inline constexpr EncodePairRow %s[%d] = {" % (pairs_name, len(pairs))]
        for start in range(0, len(pairs), PAIRS_PER_LINE):
            chunk = pairs[start:start + PAIRS_PER_LINE]
            lines.append("    " + " ".join("{0x%04X, 0x%04X, 0x%04X}," % p for p in chunk))
        lines.append("};")
    lines += ["", "#endif", ""]
    return "\n".join(lines)


def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
