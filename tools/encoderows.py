"""Writes a header of EncodeRow rows (src/tables/encode_rows.h) for the encoding
table generators tools/gen_*_encode.py. A row is (code point, code); a pair row,
for a code that stands for two code points, is (first, second, code). The rows
are written as two arrays: the two-way rows, whose code the program decodes
back to the character, and the one-way rows, whose code it decodes to another
character (or to two ASCII characters), which the encoder counts as changed."""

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


def split(rows, decode):
    """(two-way rows, one-way rows) of rows: decode(code) is the code point (or
    tuple of them) that the program reads code as, None for none."""
    two_way = [r for r in rows if decode(r[1]) in (r[0], (r[0],))]
    one_way = [r for r in rows if decode(r[1]) not in (r[0], (r[0],))]
    return two_way, one_way


def array_lines(name, rows):
    """`name` as an inline constexpr array of rows (at least one)."""
    if not rows:
        raise ValueError("%s: no rows" % name)
    lines = ["inline constexpr EncodeRow %s[%d] = {" % (name, len(rows))]
    for start in range(0, len(rows), ROWS_PER_LINE):
        chunk = rows[start:start + ROWS_PER_LINE]
        lines.append("    " + " ".join("{0x%04X, 0x%04X}," % r for r in chunk))
    lines.append("};")
    return lines


def header_text(generator, source, output, about, name, rows, pairs_name=None, pairs=(),
                one_way_name=None, one_way=()):
    """The header: banner naming generator, source and how to rerun it, include
    guard, and `name` (two-way rows), `one_way_name` (one-way rows) and
    `pairs_name` as inline constexpr arrays. about: the comment lines above the
    arrays. The CRC-32 is that of all rows in ascending order, then the pairs."""
    lines = widetable.header_opening(generator, source, output, "tables/encode_rows.h")
    lines += ["// " + line if line else "//" for line in about]
    lines += [
        "// CRC-32 0x%08X over the rows of both arrays in ascending order of code point, as"
        % crc32(sorted(list(rows) + list(one_way)), pairs),
        "// little-endian u32 code point, u16 code%s." % (
            ", then the pairs as u32, u32, u16" if pairs else ""),
    ]
    lines += array_lines(name, rows)
    if one_way_name is not None:
        lines += [""] + array_lines(one_way_name, one_way)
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
