#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: fuzz/corpus/fuzz_convert/ (plain
text) and fuzz/corpus/fuzz_stream/ (a header of piece sizes and held bytes,
then the text), fuzz/corpus/fuzz_encode/ (a byte choosing the table and
the number of piece sizes, the sizes, then UTF-8 text), fuzz/corpus/fuzz_capi/
(table, errors and decoder or encoder, room, piece size, then the text) and
fuzz/corpus/fuzz_detect/ (a piece size, then the text) and fuzz/corpus/fuzz_forms/
(table, errors, first form and decoder or encoder, piece size, then the text).
The files are checked in; rerun this after changing the list.

Usage: make_seeds.py [FUZZ-DIR]
"""

import os
import random
import shutil
import sys

ESC = b"\x1b"
RED, YELLOW, RESET = ESC + b"[1;31m", ESC + b"[1;33m", ESC + b"[m"
ZHONG, WEN = b"\xa4\xa4", b"\xa4\xe5"  # two ideographs
DUPLICATES = [b"\xa1\x5a", b"\xa1\xc3", b"\xa1\xc5", b"\xa1\xfe", b"\xa2\x40", b"\xa2\xcc",
              b"\xa2\xce"]
ADDITIONS = b"\xa3\xe1" + b"".join(bytes([0xF9, t]) for t in range(0xD6, 0xFF))


def colour_run(total):
    """ANSI colour sequences of exactly total bytes (total >= 4)."""
    run = b""
    while total - len(run) >= 10:
        run += ESC + b"[1;33m"  # 7 bytes
    rest = total - len(run)
    return run + ESC + b"[" + b"0" * (rest - 3) + b"m"


def mixed(seed, n):
    """n bytes of ASCII, ideographs, colours and stray bytes, reproducibly."""
    rng = random.Random(seed)
    parts = [b"a", b" ", b"\n", b"\r\n", ZHONG, WEN, RED, RESET, b"\xa4", b"\xff", b"\x80",
             b"\xa4" + YELLOW + b"\xa4", b"\xf9\xf9", b"\xa1\x5a", b"\xc8\xa4"]
    out = b""
    while len(out) < n:
        out += rng.choice(parts)
    return out[:n]


def short_runs(seed, n):
    """n bytes of coloured text that changes every few bytes, with no stray bytes."""
    rng = random.Random(seed)
    parts = [RED, YELLOW, RESET, ZHONG, WEN, b"\xa4\x40", b"\xa4\x7e", b"\xf9\xf9", b" ", b"ab",
             b"\xa4" + YELLOW + b"\xa4", b"\r\n"]
    out = b""
    while len(out) < n:
        out += rng.choice(parts)
    return out[:n]


TEXTS = {
    "ascii_crlf": b"hello, world\r\nline two\r\n",
    "ascii_long": b"x" * 200 + ZHONG + b"y" * 150 + b"\xa4",
    # Characters whose UTF-8 takes two bytes (Greek letters, yen, cent, pound).
    "two_byte_forms": b"\xa3\x44\xa3\x45\xa2\x44\xa2\x46\xa2\x47" + ZHONG + b"\xa3" + RED + b"\x44",
    "ideographs": ZHONG + WEN + b"\n",
    "crlf_after_pairs": ZHONG + b"\r\n" + WEN + b"\r\n",
    "lone_lead_at_end": b"ab\xa4",
    "lone_ff_at_end": b"\xff",
    "ff_leads": b"\xff\xa4\xa4\xa4\xff" + b"A\xff\xff\xff",
    "lead_before_ascii": b"\xa4\n\xa4" + RESET + b"\xc8\\\xa4\x00z",
    "unmapped_high_pairs": b"\xc8\xa4\xa4\x80\xa4\xff\xa3\xc0\xc7\xfd\xf9\xff",
    "bytes_80_a0": b"\x80\x9f\xa0\xa0\xa4\xa0",
    "duplicates": b"".join(DUPLICATES),
    "additions": ADDITIONS,
    "percent_nul": b"%s%n\xa4%\x00%%\xa4",
    "two_colour": RED + b"\xa4" + YELLOW + b"\xa4" + RESET + b"\n",
    "two_colour_three_sequences": b"\xa4" + ESC + b"[1m" + ESC + b"[33m" + ESC + b"[44m" + b"\xe5",
    "two_colour_intermediate_byte": b"\xa4" + ESC + b"[1 q\xa4" + b"\xa4" + ESC + b"[?25h\xe5",
    "two_colour_64_bytes": b"\xa4" + colour_run(64) + b"\xa4x",
    "two_colour_65_bytes": b"\xa4" + colour_run(65) + b"\xa4x",
    # A lead byte, 63 bytes of sequences and 0x80: with U+FFFD, 69 bytes of
    # output, units of 3, 1 ... 1 and 3.
    "lead_colours_before_80": b"\xa4" + ESC + b"[" + b"0" * 60 + b"m\x80",
    "two_colour_unfinished_at_end": b"\xa4" + ESC + b"[1;3",
    "two_colour_unmapped_trail": b"\xa4" + RESET + b"\x80\xc8" + RESET + b"\xa4\xa4" + RESET + b"A",
    "two_colour_then_lead": b"\xa4" + RESET + b"\xa4\xa4" + RESET + RESET + b"\xa4",
    "esc_not_csi": b"\xa4" + ESC + b"O\xa4\xa4" + ESC + ESC + b"[m\xa4\xa4" + ESC + b"[\x80\xa4",
    "lead_esc_at_end": b"\xa4" + ESC,
    "csi_without_final_byte": b"\xa4" + ESC + b"[1\x80\xa4\n\xa4" + ESC + b"[1;\x01\xa4\n"
                              + b"\xa4" + ESC + b"[ 1m\xa4\n",  # a parameter after an intermediate
    # Each control byte after a lead byte, inside a colour run and where the
    # trail byte of a two-colour character goes: the filter's threads cut after them.
    "controls": b"".join(b"\xa4" + c + b"\xa4" + ESC + b"[1;3" + c + b"m\xa4" + b"\xa4" + RESET + c + WEN
                         for c in (bytes([k]) for k in range(0x20) if k != 0x1B)),
    "long_line": b"a" + ZHONG * 1500 + b"\n",
    "long_line_two_colour": (RED + b"\xa4" + YELLOW + b"\xa4") * 200 + RESET + b"\n",
    "bbs_box": (RED + b"\xf9\xf9" * 20 + b"\xa4" + YELLOW + b"\xa4" + RESET + b"\r\n") * 4,
    "every_lead_then_40": b"".join(bytes([b, 0x40]) for b in range(0xA1, 0x100)),
    "every_trail_after_a4": b"".join(bytes([0xA4, t]) for t in range(0x100)),
    "mixed_1": mixed(1, 700),
    "mixed_2": mixed(2, 2000),
    "short_runs": short_runs(3, 1500),
    # A stray byte, and a two-colour character with a two-byte form, inside such text.
    "short_runs_odd": short_runs(4, 300) + b"\x80" + short_runs(5, 300) + b"\xa3" + YELLOW + b"\x44"
                      + short_runs(6, 300),
}

# Piece sizes for the stream target: each size byte s means pieces of s + 1.
PIECES = {
    "whole": [],
    "ones": [0],
    "steps_1_3_7": [0, 2, 6],
    "twos": [1],
    "odd_sizes": [4, 12, 30],
    "size_64": [63],
    "size_65_then_1": [64, 0],
}
STREAM_SEEDS = [
    ("two_colour", "ones"), ("two_colour", "twos"), ("two_colour_64_bytes", "ones"),
    ("two_colour_64_bytes", "size_64"), ("two_colour_65_bytes", "ones"),
    ("two_colour_65_bytes", "size_65_then_1"), ("two_colour_unfinished_at_end", "ones"),
    ("two_colour_three_sequences", "steps_1_3_7"), ("two_colour_then_lead", "ones"),
    ("esc_not_csi", "ones"), ("csi_without_final_byte", "ones"), ("ascii_long", "odd_sizes"),
    ("two_byte_forms", "ones"), ("lead_esc_at_end", "ones"), ("lone_lead_at_end", "twos"),
    ("ff_leads", "ones"), ("crlf_after_pairs", "ones"), ("lead_before_ascii", "steps_1_3_7"),
    ("unmapped_high_pairs", "twos"), ("bytes_80_a0", "ones"), ("duplicates", "odd_sizes"),
    ("additions", "steps_1_3_7"), ("long_line", "odd_sizes"), ("long_line", "whole"),
    ("long_line_two_colour", "steps_1_3_7"), ("bbs_box", "odd_sizes"), ("bbs_box", "ones"),
    ("every_trail_after_a4", "steps_1_3_7"), ("mixed_1", "ones"), ("mixed_2", "odd_sizes"),
    ("mixed_2", "size_65_then_1"), ("short_runs", "odd_sizes"), ("short_runs", "size_65_then_1"),
    ("short_runs_odd", "odd_sizes"), ("controls", "ones"), ("controls", "steps_1_3_7"),
]
# Stream seeds whose threaded conversion starts with bytes held: text, pieces,
# number of bytes held (at most 31).
HELD_SEEDS = [("two_colour_64_bytes", "odd_sizes", 31), ("controls", "twos", 5),
              ("mixed_2", "size_64", 17), ("lead_esc_at_end", "ones", 1)]


# Seeds of the encoder target: byte 0 chooses the table (low two bits: 0 Big5,
# 1 Big5-UAO, 2 Big5-HKSCS, 3 all three) and the number of size bytes (bits
# 2..4) that follow, as in the stream seeds; then UTF-8 text.
PAIRS = "\u00ca\u0304\u00ca\u030c\u00ea\u0304\u00ea\u030c"
ENCODE_TEXTS = {
    "big5_prose": "中文的轉換：繁體字，標點「引號」與全形？\r\n第二行 ASCII.\n".encode(),
    "uao_prose": "简体中文转换 ひらがな カタカナ ©² Ý ㋌ 中文\n".encode(),
    "hkscs_prose": "佢哋嘅嘢冇咗噉 \U00020021\U0002003e 香港\n".encode(),
    # Each pair, its first character alone, before another mark, before an
    # unfinished sequence and at the end.
    "hkscs_pairs": (PAIRS + "\u00ca \u00ea\u0301\u00ca\u00ea").encode() + b"\xcc\xcc\x84\xc3",
    # Pieces that are not UTF-8: lone bytes, overlong forms, a surrogate, past
    # U+10FFFF, cut sequences (E4 B8 41 is one piece and 'A').
    "not_utf8": b"a\x80b\xff\xc0\x80\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80\xf8\x88"
                b"\xe4\xb8\x41\xf0\x9f\x98\xc2\xe4\xb8",
    "no_code": "x\u00a0\u20ac\U0001f600\U0010ffff\ufeff\u4e2d?".encode(),
    "bom": b"\xef\xbb\xbf" + "中文\ufeff".encode() + b"\xef\xbb",
    "three_byte_runs": ("中文測試" * 12 + "a" + "字" * 30).encode(),
    "ascii_long": b"plain ascii text, no conversion " * 5 + "中".encode(),
    # Codes that read back as other characters: Big5-UAO's U+3038 and U+303A
    # (read as U+5341 and U+5345, which have codes of their own), U+00A9 (two
    # ASCII bytes), Big5's U+02CD (read as U+FFFD).
    "read_back_as_others": "\u3038\u303a\u00a9\u02cd\u5341".encode(),
}
ENCODE_SEEDS = [("big5_prose", 0, []), ("uao_prose", 1, [0]), ("hkscs_prose", 2, [2, 6]),
                ("hkscs_pairs", 2, [0]), ("hkscs_pairs", 2, [1]), ("hkscs_pairs", 3, [2, 0]),
                ("not_utf8", 3, [0]), ("not_utf8", 3, [1, 4]), ("no_code", 3, [0, 2]),
                ("bom", 3, [0]), ("bom", 3, [2]), ("bom", 3, []), ("three_byte_runs", 3, [12, 0]),
                ("ascii_long", 3, [63, 0]), ("big5_prose", 3, [4, 30]),
                ("read_back_as_others", 3, [0])]


def write_encode_seeds(here):
    encode_dir = os.path.join(here, "corpus", "fuzz_encode")
    shutil.rmtree(encode_dir, ignore_errors=True)
    os.makedirs(encode_dir)
    for text, table, sizes in ENCODE_SEEDS:
        name = "%s.t%d.%s" % (text, table, "_".join(str(s + 1) for s in sizes) or "whole")
        write(encode_dir, name, bytes([table | len(sizes) << 2] + sizes) + ENCODE_TEXTS[text])


# Seeds of the C library's target: text, table (0 Big5, 1 Big5-UAO, 2 HKSCS),
# errors (0 space, 1 U+FFFD, 2 strict), room of each call (0: refused, then
# the least that always gets on), decoder piece size.
CAPI_SEEDS = [("two_colour_64_bytes", 1, 0, 5, 1), ("mixed_2", 0, 2, 67, 17),
              ("short_runs", 2, 1, 100, 64), ("every_trail_after_a4", 0, 2, 0, 3),
              ("controls", 1, 1, 197, 256), ("unmapped_high_pairs", 2, 2, 4, 2),
              ("long_line_two_colour", 0, 0, 131, 65), ("lone_lead_at_end", 0, 2, 1, 1),
              ("two_colour_65_bytes", 2, 1, 68, 7), ("lead_colours_before_80", 0, 1, 68, 64)]


# The same for the C library's encoder (byte 0 plus 9), on the encoder's texts:
# rooms 0 and 1 (below what always gets on), 2, 3 (the fitting of the last
# units) and more.
CAPI_ENCODE_SEEDS = [("hkscs_pairs", 2, 0, 2, 1), ("hkscs_pairs", 2, 2, 3, 3),
                     ("hkscs_pairs", 2, 1, 1, 5), ("not_utf8", 0, 2, 1, 1),
                     ("not_utf8", 1, 0, 2, 2), ("bom", 0, 0, 0, 1), ("bom", 1, 2, 3, 2),
                     ("no_code", 2, 2, 2, 3), ("big5_prose", 0, 1, 7, 4),
                     ("uao_prose", 1, 0, 3, 1), ("hkscs_prose", 2, 1, 40, 17)]


# The same for the decoder's UTF-16 calls (byte 0 plus 18), rooms in units:
# none, one, below and at what always gets on.
CAPI_DECODE_UTF16_SEEDS = [("two_colour_65_bytes", 2, 1, 66, 7), ("short_runs", 2, 0, 3, 64),
                           ("lone_lead_at_end", 0, 2, 1, 1),
                           ("lead_colours_before_80", 0, 1, 65, 64),
                           ("controls", 1, 1, 197, 256), ("unmapped_high_pairs", 2, 2, 0, 2)]
# The same for the encoder's UTF-16 calls (byte 0 plus 27), on the encoder's
# texts in UTF-16 (each byte of a piece that is not UTF-8 a low surrogate
# alone), and texts of surrogates alone and cut pairs.
CAPI_UTF16_TEXTS = {
    "surrogates": "a\ud840\ud840\udc21b\udc21\ud840\u4e2d\u00ca\ud83d\ude00\u00ca\u0304\ud840",
}
CAPI_ENCODE_UTF16_SEEDS = [("hkscs_pairs", 2, 0, 2, 1), ("hkscs_pairs", 2, 2, 3, 3),
                           ("not_utf8", 0, 1, 1, 1), ("bom", 1, 2, 3, 2), ("no_code", 2, 2, 2, 3),
                           ("hkscs_prose", 2, 1, 40, 17), ("surrogates", 2, 0, 3, 1),
                           ("surrogates", 0, 2, 2, 2), ("surrogates", 2, 1, 0, 5)]


def utf16_seed_text(name):
    text = CAPI_UTF16_TEXTS.get(name)
    if text is None:
        text = ENCODE_TEXTS[name].decode("utf-8", "surrogateescape")
    return text.encode("utf-16-le", "surrogatepass")


def write_capi_seeds(here):
    capi_dir = os.path.join(here, "corpus", "fuzz_capi")
    shutil.rmtree(capi_dir, ignore_errors=True)
    os.makedirs(capi_dir)
    for text, table, errors, room, piece in CAPI_SEEDS:
        name = "%s.t%d.e%d.room_%d.piece_%d" % (text, table, errors, room, piece)
        header = bytes([table + 3 * errors, room & 0xFF, room >> 8, piece - 1])
        write(capi_dir, name, header + TEXTS[text])
    for text, table, errors, room, piece in CAPI_ENCODE_SEEDS:
        name = "encode.%s.t%d.e%d.room_%d.piece_%d" % (text, table, errors, room, piece)
        header = bytes([9 + table + 3 * errors, room & 0xFF, room >> 8, piece - 1])
        write(capi_dir, name, header + ENCODE_TEXTS[text])
    for text, table, errors, room, piece in CAPI_DECODE_UTF16_SEEDS:
        name = "utf16.%s.t%d.e%d.room_%d.piece_%d" % (text, table, errors, room, piece)
        header = bytes([18 + table + 3 * errors, room & 0xFF, room >> 8, piece - 1])
        write(capi_dir, name, header + TEXTS[text])
    for text, table, errors, room, piece in CAPI_ENCODE_UTF16_SEEDS:
        name = "encode_utf16.%s.t%d.e%d.room_%d.piece_%d" % (text, table, errors, room, piece)
        header = bytes([27 + table + 3 * errors, room & 0xFF, room >> 8, piece - 1])
        write(capi_dir, name, header + utf16_seed_text(text))


def write_forms_seeds(here):
    # Each text decoded from each first form (byte 0: table + 3 * errors +
    # 9 * form) in pieces of 1 and 64 bytes; each encoder text (plus 27) from
    # each form, with each table, strict and not.
    forms_dir = os.path.join(here, "corpus", "fuzz_forms")
    shutil.rmtree(forms_dir, ignore_errors=True)
    os.makedirs(forms_dir)
    for i, (name, text) in enumerate(sorted(TEXTS.items())):
        table, errors = i % 3, i // 3 % 3
        for form in range(3):
            for piece in (1, 64):
                write(forms_dir, "%s.t%d.e%d.f%d.piece_%d" % (name, table, errors, form, piece),
                      bytes([table + 3 * errors + 9 * form, piece - 1]) + text)
    for name, text in sorted(ENCODE_TEXTS.items()):
        for table in range(3):
            for errors in (0, 2):
                write(forms_dir, "encode.%s.t%d.e%d" % (name, table, errors),
                      bytes([27 + table + 3 * errors, 0]) + text)


def write_detect_seeds(here):
    detect_dir = os.path.join(here, "corpus", "fuzz_detect")
    shutil.rmtree(detect_dir, ignore_errors=True)
    os.makedirs(detect_dir)
    # Each text whole and in pieces of 7 bytes; the long ones also in blocks
    # of 64 and pieces that cut them elsewhere.
    for name, text in TEXTS.items():
        for piece in (7, 256) if len(text) < 200 else (7, 64, 65, 200):
            write(detect_dir, "%s.piece_%d" % (name, piece), bytes([piece - 1]) + text)
    gbk = "简体中文的文字，这是一个例子".encode("gbk") * 8
    write(detect_dir, "gbk.piece_64", bytes([63]) + gbk)
    write(detect_dir, "utf8.piece_5", bytes([4]) + "中文字 text ひらがな".encode() * 6)


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    here = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    convert_dir = os.path.join(here, "corpus", "fuzz_convert")
    stream_dir = os.path.join(here, "corpus", "fuzz_stream")
    for d in (convert_dir, stream_dir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    for name, text in TEXTS.items():
        write(convert_dir, name, text)
    for text, pieces in STREAM_SEEDS:
        header = bytes([len(PIECES[pieces])] + PIECES[pieces])
        write(stream_dir, "%s.%s" % (text, pieces), header + TEXTS[text])
    for text, pieces, held in HELD_SEEDS:
        header = bytes([len(PIECES[pieces]) | held << 3] + PIECES[pieces])
        write(stream_dir, "%s.%s.held_%d" % (text, pieces, held), header + TEXTS[text])
    write_encode_seeds(here)
    write_capi_seeds(here)
    write_detect_seeds(here)
    write_forms_seeds(here)


if __name__ == "__main__":
    main()
