#!/usr/bin/env python3
"""What each program's reverse direction (UTF-8 to Big5, `prog -r`) should write
for every character it has a code for, worked out from the tables' sources, not
from the generated headers (src/tables/rows/*_encode.h).

Each function returns {character string: bytes}, in ascending order of the
string's code points: big5_pairs() for convertBig5, uao_pairs() for
convertBig5UAO and hkscs_pairs() for convertBig5HKSCS. A character missing from
the result has no code. The sources are obtained as tools/tablesources.py does;
one that cannot be had raises tablesources.Unavailable.

Usage: reverse_tables_reference.py [big5|uao|hkscs ...]
  checks the counts and a few rows of each table and, where the generated
  headers are in the tree, that they hold the same rows. Exit status 0 when all
  agree, 1 otherwise, 77 (skip) when a source cannot be obtained here.
"""

import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import tablesources  # noqa: E402

TRAILS = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
# The codes convertBig5 decodes to U+FFFD: each stands for a character that
# another code stands for too in the original Big5 repertoire.
BIG5_DUPLICATES = (0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE)


def _two(code):
    return bytes([code >> 8, code & 0xFF])


def _decode(raw, codec):
    try:
        return raw.decode(codec)
    except UnicodeDecodeError:
        return None


def _iconv(args, data):
    iconv = shutil.which("iconv")
    if iconv is None:
        raise tablesources.Unavailable("iconv not found")
    run = subprocess.run([iconv] + args, input=data, capture_output=True)
    if run.returncode != 0:
        raise tablesources.Unavailable("iconv %s failed" % " ".join(args))
    return run.stdout


def big5_pairs():
    """convertBig5: every character of its decoding table (Python's big5 codec,
    less the duplicate codes, and cp950's characters in the codes big5 leaves
    open) as its code, as cp950 writes it where there are two; the cp950
    characters of the codes where the codecs differ and glibc's characters of
    the duplicate codes as those codes, unless the character has a code."""
    code_of = {}
    decoded = {}
    for lead in range(0xA1, 0xFF):
        for trail in TRAILS:
            raw = bytes([lead, trail])
            text = _decode(raw, "big5")
            if text is not None and len(text) == 1 and (lead << 8 | trail) not in BIG5_DUPLICATES:
                decoded[raw] = text
                code_of[text] = raw
    for lead in range(0xA1, 0x100):
        for trail in range(0x100):
            raw = bytes([lead, trail])
            text = _decode(raw, "cp950")
            if raw in decoded or text is None or len(text) != 1:
                continue
            if lead << 8 | trail in BIG5_DUPLICATES:
                continue
            if _decode(raw, "big5") is None:
                code_of[text] = text.encode("cp950") if text in code_of else raw
    one_way = {}
    for raw, text in decoded.items():
        windows = _decode(raw, "cp950")
        if windows != text:
            one_way[windows] = raw
    glibc = _iconv(["-f", "BIG5", "-t", "UTF-8"],
                   b"".join(_two(c) + b"\n" for c in BIG5_DUPLICATES)).decode("utf-8").split("\n")
    for code, text in zip(BIG5_DUPLICATES, glibc):
        one_way.setdefault(text, _two(code))
    for text, raw in one_way.items():
        code_of.setdefault(text, raw)
    return dict(sorted(code_of.items()))


# A row of uao250-u2b.txt left out: its code is that of an unrelated character.
UAO_WRONG = {0xFA49: 0x9C70}


def uao_pairs(source=None):
    """convertBig5UAO: uao250-u2b.txt of uao-js 1.0.1 as it is, less the rows
    of code FFFD (no code), the row whose bytes are neither a Big5 code nor
    two ASCII characters, and UAO_WRONG."""
    _, u2b = tablesources.uao_texts(source)
    pairs = {}
    for line in u2b.decode("ascii").splitlines()[1:]:
        code, point = (int(field, 16) for field in line.split())
        raw = _two(code)
        big5 = 0x81 <= raw[0] <= 0xFE and raw[1] in TRAILS
        if UAO_WRONG.get(point) == code:
            continue
        if code != 0xFFFD and (big5 or all(0x20 <= b <= 0x7E for b in raw)):
            pairs[chr(point)] = raw
    return dict(sorted(pairs.items()))


def hkscs_pairs(folder=None):
    """convertBig5HKSCS: every character (or pair of code points) a code decodes
    to in encoding_rs's big5_in.txt / big5_in_ref.txt, as that code; of a
    character with several codes, the one `iconv -t BIG5-HKSCS` writes; and
    the characters of the BMP that have none of those codes but that both
    `iconv -t BIG5-HKSCS` and Python's big5hkscs write as the same code."""
    data_in, data_ref = tablesources.hkscs_texts(folder)
    codes = {}
    for raw, ref in zip(data_in.split(b"\n"), data_ref.split(b"\n")):
        if len(raw) != 2 or raw[0] < 0x81 or raw == ref:
            continue
        text = ref.decode("utf-8")
        if "\ufffd" not in text:
            codes.setdefault(text, []).append(raw)
    several = sorted(t for t, raws in codes.items() if len(raws) > 1)
    written = _iconv(["-f", "UTF-8", "-t", "BIG5-HKSCS"],
                     "".join(t + "\n" for t in several).encode("utf-8")).split(b"\n")
    pairs = {t: raws[0] for t, raws in codes.items()}
    for text, raw in zip(several, written):
        if raw not in codes[text]:
            raise ValueError("iconv writes U+%04X as %s, not one of its codes"
                             % (ord(text[0]), raw.hex()))
        pairs[text] = raw
    chars = [chr(c) for c in range(0x80, 0x10000) if not 0xD800 <= c <= 0xDFFF]
    # iconv -c drops what it cannot write: the line of such a character is empty.
    glibc = _iconv(["-c", "-f", "UTF-8", "-t", "BIG5-HKSCS"],
                   "".join(c + "\n" for c in chars).encode("utf-8")).split(b"\n")
    for text, raw in zip(chars, glibc):
        if len(raw) == 2 and text not in pairs:
            try:
                python = text.encode("big5hkscs")
            except UnicodeEncodeError:
                python = None
            if python == raw:
                pairs[text] = raw
    return dict(sorted(pairs.items(), key=lambda item: [ord(c) for c in item[0]]))


# name: (function, rows, pinned rows, generated header)
TABLES = {
    "big5": (big5_pairs, 13751, {"～": "a1e3", "∼": "a1e3", "十": "a451", "╭": "a27e",
                                 "╴": "a15a", "／": "a241", "€": "a3e1"}, "big5_encode.h"),
    "uao": (uao_pairs, 25914, {"©": "6320", "㎅": "4b42", "㎐": "487a", "中": "a4a4"},
            "uao_encode.h"),
    "hkscs": (hkscs_pairs, 18503, {"£": "a247", "Ê": "8866", "Ê\u0304": "8862", "Ê\u030c": "8864",
                                   "ê\u0304": "88a3", "ê\u030c": "88a5", "╭": "f9fa",
                                   "／": "a1fe", "\U00020021": "9c71"}, "hkscs_encode.h"),
}


def header_pairs(path):
    """{character string: bytes} of a generated header's rows and pairs."""
    with open(path, encoding="ascii") as f:
        text = f.read()
    pairs = {}
    for fields in re.findall(r"\{(0x[0-9A-F]+(?:, 0x[0-9A-F]+)+)\}", text):
        values = [int(v, 16) for v in fields.split(", ")]
        pairs["".join(map(chr, values[:-1]))] = _two(values[-1])
    return pairs


def main():
    names = sys.argv[1:] or list(TABLES)
    failures = 0
    for name in names:
        function, count, pinned, header = TABLES[name]
        try:
            pairs = function()
        except tablesources.Unavailable as e:
            print("SKIP: %s: %s" % (name, e))
            return tablesources.UNAVAILABLE
        problems = []
        if len(pairs) != count:
            problems.append("%d characters, expected %d" % (len(pairs), count))
        problems += ["%r is %s, expected %s" % (t, pairs[t].hex() if t in pairs else "nothing", h)
                     for t, h in pinned.items() if pairs.get(t) != bytes.fromhex(h)]
        path = os.path.join(HERE, "..", "src", "tables", "rows", header)
        if os.path.exists(path):
            generated = header_pairs(path)
            differ = sorted(set(generated.items()) ^ set(pairs.items()))
            if differ:
                problems.append("%d pairs differ from %s, the first %r" % (len(differ), header, differ[0]))
        for p in problems:
            print("FAIL: %s: %s" % (name, p))
        failures += len(problems)
        print("%s: %d characters%s" % (name, len(pairs), "" if problems else ", as expected"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
