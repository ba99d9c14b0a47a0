#!/usr/bin/env python3
"""How well --detect answers: samples made at run time from the translations
installed under /usr/share/locale (through msgunfmt) and the manual pages, in
every kind of text the detector meets, each run through the C library's
detector; prints the table of answers for each kind and checks the targets.

Usage: detect_samples.py LIBCONVERTBIG5 [SEED [COUNT]]

SEED 1 is the set the scoring was tuned on; the test runs SEED 2 (the README's
table). A sample of Big5 text is answered right when the answer is a program
whose output is closest to the text it was made from (any of them when they
give the same), "utf-8" for UTF-8 and "unknown" for the rest. Exit status 1 when a target is missed (99.5 %
of the samples of about 500 characters, 97 % of every kind), 77 when there is
too little text installed to make them.
"""

import ctypes
import difflib
import glob
import gzip
import random
import subprocess
import sys

NAMES = ["convertBig5", "convertBig5UAO", "convertBig5HKSCS", "utf-8", "unknown"]


class Detection(ctypes.Structure):
    _fields_ = [("answer", ctypes.c_int), ("pairs", ctypes.c_ulonglong),
                ("trail40", ctypes.c_ulonglong), ("no_character", ctypes.c_ulonglong * 3),
                ("common", ctypes.c_ulonglong * 3), ("only_common", ctypes.c_ulonglong),
                ("only_sets", ctypes.c_ulonglong * 6), ("differ", ctypes.c_ulonglong),
                ("utf8_characters", ctypes.c_ulonglong)]


class Detector(ctypes.Structure):
    _fields_ = [("state", ctypes.c_ulonglong * 136), ("ready", ctypes.c_uint),
                ("reserved", ctypes.c_uint)]


class Result(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("read", ctypes.c_size_t),
                ("written", ctypes.c_size_t), ("bad", ctypes.c_size_t)]


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.cb5_decode.restype = Result
        self.lib.cb5_decode.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                        ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]
        self.lib.cb5_encode.restype = Result
        self.lib.cb5_encode.argtypes = self.lib.cb5_decode.argtypes

    def detect(self, data):
        d = Detector()
        r = Detection()
        self.lib.cb5_detector_init(ctypes.byref(d))
        self.lib.cb5_detector_feed(ctypes.byref(d), data, len(data))
        self.lib.cb5_detector_result(ctypes.byref(d), ctypes.byref(r))
        return r.answer

    def decode(self, table, data):
        room = 3 * len(data) + 200
        out = ctypes.create_string_buffer(room)
        r = self.lib.cb5_decode(table, 0, data, len(data), out, room)
        return out.raw[:r.written].decode("utf-8")

    def encode_uao(self, text):
        """text as Big5-UAO, or None when a character has no code (strict)."""
        src = text.encode("utf-8")
        out = ctypes.create_string_buffer(len(src) + 8)
        r = self.lib.cb5_encode(1, 2, src, len(src), out, len(src) + 8)
        return out.raw[:r.written] if r.status == 0 else None


def messages(lang):
    """The translated strings of lang's .mo files, one a line."""
    lines = []
    for path in sorted(glob.glob("/usr/share/locale/%s/LC_MESSAGES/*.mo" % lang)):
        out = subprocess.run(["msgunfmt", path], capture_output=True).stdout.decode(
            "utf-8", "replace")
        for line in out.splitlines():
            if line.startswith("msgstr") and '"' in line:
                text = line.split('"', 1)[1].rsplit('"', 1)[0]
                text = text.replace("\\n", " ").replace('\\"', '"').replace("\\t", " ")
                if any(ord(c) > 0x2E7F for c in text):
                    lines.append(text)
    for path in sorted(glob.glob("/usr/share/man/%s/man*/*.gz" % lang)):
        with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
            for line in f:
                if not line.startswith(".") and any(ord(c) > 0x2E7F for c in line):
                    lines.append(line.strip())
    return [line for line in lines if "\ufffd" not in line]


def piece(rng, lines, size, codec):
    """About size characters of lines, from a random place, that codec encodes."""
    out = []
    n = 0
    start = rng.randrange(len(lines))
    for k in range(len(lines)):
        line = lines[(start + k) % len(lines)]
        try:
            if codec is not None and line.encode(codec).decode(codec) != line:
                continue
        except UnicodeError:
            continue
        out.append(line)
        n += len(line)
        if n >= size:
            break
    return "\n".join(out)[: size + 40]


def colour(rng):
    return "\x1b[%d;%dm" % (rng.choice([0, 1]), rng.randrange(30, 38))


def ptt_post(rng, lib, tw, quotes, size):
    """A BBS post in Big5-UAO: Traditional Chinese with a quoted line or two of
    Japanese or Simplified Chinese, colour sequences, two-colour characters."""
    text = piece(rng, tw, size, None)
    quote = piece(rng, quotes, rng.randrange(20, 120), None)
    body = text[: len(text) // 2] + "\n※ 引述：" + quote + "\n" + text[len(text) // 2:]
    data = bytearray()
    for ch in body:
        code = lib.encode_uao(ch)
        if code is None:
            continue
        if len(code) == 2 and rng.random() < 0.03:
            data += code[:1] + colour(rng).encode() + code[1:]
        else:
            if rng.random() < 0.02:
                data += colour(rng).encode()
            data += code
    return bytes(data)


def make(rng, lib, kind, texts):
    """(data, the answers that are right) for one sample of kind."""
    tw, hk, ja, cn, ko = (texts[k] for k in ("zh_TW", "zh_HK", "ja", "zh_CN", "ko"))
    one_line = kind.startswith("line")
    size = 40 if one_line else 500
    if kind in ("windows", "line-windows"):
        data = piece(rng, tw + hk, size, "cp950").encode("cp950")
        reference = data.decode("cp950")
    elif kind in ("hkscs", "line-hkscs"):
        data = piece(rng, hk, size, "big5hkscs").encode("big5hkscs")
        reference = data.decode("big5hkscs")
    elif kind in ("uao", "line-uao"):
        data = ptt_post(rng, lib, tw, ja + cn, size)
        reference = lib.decode(1, data)
    else:
        codec, lines = {"utf-8": ("utf-8", tw + cn + ja), "gbk": ("gbk", cn),
                        "gb18030": ("gb18030", cn), "euc-jp": ("euc_jp", ja),
                        "shift_jis": ("shift_jis", ja), "euc-kr": ("euc_kr", ko),
                        "line-gbk": ("gbk", cn), "line-euc-jp": ("euc_jp", ja),
                        "line-shift_jis": ("shift_jis", ja), "line-euc-kr": ("euc_kr", ko),
                        "line-utf-8": ("utf-8", tw + cn)}.get(kind, (None, None))
        if codec is None:  # random bytes
            return bytes(rng.randrange(256) for _ in range(1000)), {"unknown"}
        data = piece(rng, lines, size, codec).encode(codec)
        return data, {"utf-8" if codec == "utf-8" else "unknown"}
    # The programs whose output is closest to the text (fewest characters
    # other than it): Python's big5hkscs reads a few codes as none of them does.
    far = [distance(lib.decode(t, data), reference) for t in range(3)]
    return data, {NAMES[t] for t in range(3) if far[t] == min(far)}


def distance(a, b):
    """The characters of a and b outside their longest matching blocks."""
    if a == b:
        return 0
    same = sum(m.size for m in difflib.SequenceMatcher(None, a, b, autojunk=False)
               .get_matching_blocks())
    return len(a) + len(b) - 2 * same


KINDS = ["windows", "hkscs", "uao", "utf-8", "gbk", "gb18030", "euc-jp", "shift_jis", "euc-kr",
         "random", "line-windows", "line-hkscs", "line-uao", "line-utf-8", "line-gbk",
         "line-euc-jp", "line-shift_jis", "line-euc-kr"]


def main():
    lib = Library(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    texts = {lang: messages(lang) for lang in ("zh_TW", "zh_HK", "ja", "zh_CN", "ko")}
    if min(len(t) for t in texts.values()) < 50:
        print("too little translated text installed: %s" %
              {k: len(v) for k, v in texts.items()})
        return 77
    rng = random.Random(seed)
    print("seed %d, %d samples of each kind; answers (right ones counted in the last column)"
          % (seed, count))
    short = ["Big5", "UAO", "HKSCS", "utf-8", "unknown"]
    print("%-15s" % "kind" + "".join("%9s" % s for s in short) + "%9s" % "right")
    failed = []
    realistic = [0, 0]
    for kind in KINDS:
        answers = [0] * 5
        good = 0
        for _ in range(count):
            data, right = make(rng, lib, kind, texts)
            a = lib.detect(data)
            answers[a] += 1
            if NAMES[a] in right:
                good += 1
            elif len(sys.argv) > 4:
                print("  wrong:", kind, NAMES[a], sorted(right), data[:80])
        share = 100.0 * good / count
        print("%-15s" % kind + "".join("%9d" % n for n in answers) + "%8.1f%%" % share)
        if not kind.startswith("line") and kind != "random":
            realistic[0] += good
            realistic[1] += count
        if share < 97.0:
            failed.append("%s: %.1f %% right, below 97 %%" % (kind, share))
    share = 100.0 * realistic[0] / realistic[1]
    print("samples of about 500 characters: %.2f %% right" % share)
    if share < 99.5:
        failed.append("samples of about 500 characters: %.2f %% right, below 99.5 %%" % share)
    for f in failed:
        print("missed:", f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
