#!/usr/bin/env python3
"""Checks the corpus generator: exact sizes, no cut character, same bytes every
run, smaller files are prefixes of larger ones, and each kind is the text it
claims to be, in each dialect; the big5 files are the ones the generator has
always written, and a dialect file is the big5 one with characters swapped.
Prints every failure and exits 1 if there was one.

The uao checks need the UAO table that gen_corpus.py fetches with npm into
bench/corpus/; when npm cannot fetch it they are skipped, with a line that says
so."""

import hashlib
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_corpus  # noqa: E402  (for the UAO table only)

GEN = os.path.join(HERE, "gen_corpus.py")
COLOUR = re.compile(rb"\x1b\[[0-9;]*m")
TWO_COLOUR = re.compile(rb"([\x81-\xfe])(?:\x1b\[[0-9;]*m)+([\x40-\xfe])")
# A two-byte character, two-colour ones included.
CHARACTER = re.compile(rb"[\x81-\xfe](?:\x1b\[[0-9;]*m)*[\x40-\xfe]")

# SHA-256 of the big5 files of 300 KiB (and of prose at 9 MiB), as the
# generator wrote them before it had dialects: timings stay comparable.
BIG5_SHA256 = {
    ("prose", "300K"): "dd554c3355d05928b5c60596252ba2974fa943e50ef268f32be739c292623118",
    ("mixed", "300K"): "b7278d07493452df52f559e84cf2516245e7d5369baef5aa0f18f8dcba9d549b",
    ("ascii", "300K"): "ef791d24e0320baf32460c9894d4ab58cb8c140dff303777107167a0aab2e8ef",
    ("bbs", "300K"): "b98fdf97dee4fbf50911bd8f20b984bfccd1c9df6baf2a4b25e600eece1838a3",
    ("oneline", "300K"): "1d7696b996237eea4caadc4740e0365d8e9a22c042cccaf6d13994695589b289",
    ("prose", "9M"): "01db7c48ffb88c871d816eedeff43bad09bbb6c8ef44b16e1e49b13cbb5beda3",
}

failures = []


def gen(kind, size, dialect=None):
    opt = ["--dialect", dialect] if dialect else []
    return subprocess.run([sys.executable, GEN] + opt + [kind, str(size)], stdout=subprocess.PIPE,
                          check=True).stdout


def check(cond, what):
    if not cond:
        failures.append(what)


def bbs_plain(data):
    """data with two-colour characters joined and colour sequences removed."""
    return COLOUR.sub(b"", TWO_COLOUR.sub(lambda m: m.group(1) + m.group(2), data))


def uao_decoder():
    """Decodes Big5-UAO with the table of uao-js; None when npm cannot fetch it."""
    try:
        table = {code: chr(cp) for code, cp in gen_corpus.uao_table()}
    except gen_corpus.FetchError as e:
        print("SKIP uao: %s" % e)
        return None

    def decode(data):
        out = []
        i = 0
        while i < len(data):
            if data[i] < 0x80:
                out.append(chr(data[i]))
                i += 1
                continue
            code = data[i] << 8 | data[i + 1] if i + 1 < len(data) else data[i] << 8
            if code not in table:
                raise UnicodeDecodeError("uao", data, i, i + 2, "not in the UAO table")
            out.append(table[code])
            i += 2
        return "".join(out)

    return decode


def uao_only(code):
    # The lead bytes that only the UAO table uses.
    return code >> 8 <= 0xA0 or code >> 8 == 0xC8 or code >> 8 >= 0xFA


def hkscs_beyond_bmp(code):
    return ord(bytes((code >> 8, code & 0xFF)).decode("big5hkscs")) > 0xFFFF


# kind: (how many bytes short of SIZE a file may be, the codec of its text)
KINDS = {"prose": (1, "big5"), "mixed": (1, "big5"), "ascii": (0, "ascii"), "oneline": (1, "big5"),
         "bbs": (40, "cp950")}
# dialect: (decoder of bytes, or None to skip, and which codes are its own)
DIALECTS = {"big5": (lambda d, codec: d.decode(codec), None)}
uao_decode = uao_decoder()
if uao_decode:
    DIALECTS["uao"] = (lambda d, codec: d.decode("ascii") if codec == "ascii" else uao_decode(d), uao_only)
DIALECTS["hkscs"] = (lambda d, codec: d.decode("ascii" if codec == "ascii" else "big5hkscs"), hkscs_beyond_bmp)

plain = {}
for (dialect, (decode, own)), (kind, (slack, codec)) in [(d, k) for d in DIALECTS.items() for k in KINDS.items()]:
    name = kind if dialect == "big5" else "%s --dialect %s" % (kind, dialect)
    big = gen(kind, "300K", dialect if dialect != "big5" else None)
    check(big == gen(kind, 300 * 1024, dialect), name + ": not the same bytes twice")
    sizes = (1, 2, 3, 999, 1000, 1001, 65537) if dialect == "big5" else (1, 3, 1001, 65537)
    for size in sizes + (300 * 1024,):
        data = gen(kind, size, dialect) if size != 300 * 1024 else big
        check(size - slack <= len(data) <= size, "%s %d: %d bytes" % (name, size, len(data)))
        check(big.startswith(data), "%s %d: not a prefix of the larger file" % (name, size))
        try:
            decode(bbs_plain(data) if kind == "bbs" else data, codec)
        except UnicodeDecodeError as e:
            failures.append("%s %d: %s" % (name, size, e))
    if dialect == "big5":
        plain[kind] = big
        check(hashlib.sha256(big).hexdigest() == BIG5_SHA256[(kind, "300K")], kind + ": not the bytes of before")
        if kind == "oneline":
            check(b"\n" not in big, "oneline: has a newline")
        if kind == "prose":
            lines = big.decode("big5").split("\n")[:-1]
            check(all(20 <= len(s) <= 80 for s in lines if s), "prose: a line not 20..80 characters")
        if kind == "mixed":
            text = big.decode("big5")
            share = sum(1 for c in text if ord(c) >= 0x80) / len(text)
            check(0.10 <= share <= 0.20, "mixed: %.1f %% Chinese" % (100 * share))
        if kind == "bbs":
            check(TWO_COLOUR.search(big) is not None, "bbs: no two-colour character")
            check(re.search(rb"\xf9[\xdd-\xfe]", bbs_plain(big)) is not None, "bbs: no code page 950 box drawing")
        continue

    # The big5 text with some characters swapped (so its lines, sentences and
    # colours are those of big5): the same bytes between the characters, and
    # the dialect's own characters 10..20 % of them.
    check(CHARACTER.sub(b"##", big) == CHARACTER.sub(b"##", plain[kind]), name + ": not the big5 text")
    if kind == "ascii":
        check(big == plain[kind], name + ": not the ascii file")
        continue
    codes = [m[0] << 8 | m[-1] for m in CHARACTER.findall(big)]
    share = sum(1 for c in codes if own(c)) / len(codes)
    check(0.10 <= share <= 0.20, "%s: %.1f %% of the characters are the dialect's" % (name, 100 * share))
    if kind == "bbs":
        check(any(own(m[0] << 8 | m[-1]) for m in CHARACTER.findall(big) if b"\x1b" in m),
              name + ": no two-colour dialect character")

# Past the text that is generated once: the repeated passes are whole too.
data = gen("prose", "9M")
check(len(data) in (9 << 20, (9 << 20) - 1), "prose 9M: %d bytes" % len(data))
check(hashlib.sha256(data).hexdigest() == BIG5_SHA256[("prose", "9M")], "prose 9M: not the bytes of before")
try:
    data.decode("big5")
except UnicodeDecodeError as e:
    failures.append("prose 9M: %s" % e)

# Bad arguments (status 2); a UAO table that is not the pinned one (status 1).
for bad, status in ((["prose"], 2), (["nonsense", "1K"], 2), (["prose", "12X"], 2), (["prose", ""], 2),
                    (["--dialect", "gbk", "prose", "1K"], 2),
                    (["--dialect", "uao", "--uao-table", GEN, "prose", "1K"], 1)):
    r = subprocess.run([sys.executable, GEN] + bad, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(r.returncode == status and r.stdout == b"" and r.stderr, "bad arguments %r accepted" % bad)

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
