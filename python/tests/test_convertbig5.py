"""Tests of the installed convertbig5 module: python3 -m unittest discover -s python/tests"""

import codecs
import io
import os
import platform
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import convertbig5
from convertbig5 import _convertbig5

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GEN_CORPUS = os.path.join(ROOT, "bench", "gen_corpus.py")
PROGRAMS = {"big5": "convertBig5", "uao": "convertBig5UAO", "hkscs": "convertBig5HKSCS"}
TABLES = tuple(PROGRAMS)
CODEC = {"big5": "big5-convertbig5", "uao": "big5-uao", "hkscs": "big5hkscs-whatwg"}
TWO_COLOUR = b"\x1b[1;31m\xa4\x1b[1;33m\xa4\x1b[m"


def corpus(kind, size):
    """size bytes of bench/gen_corpus.py's text of kind, or None outside the repository."""
    if not os.path.isfile(GEN_CORPUS):
        return None
    return subprocess.run(
        [sys.executable, GEN_CORPUS, kind, str(size)], check=True, capture_output=True
    ).stdout


# Bytes with no character in every table, and the programs' output for them.
BAD = (
    (b"\x80", " "),
    (b"\xa4\n", " \n"),  # the ASCII byte after a lead byte keeps its meaning
    (b"\xa4\x1b[m", " \x1b[m"),
    (b"\xff\xa4", " "),  # a lead byte and a byte 80..FF: one unit
    (b"\xffA", " A"),
    (b"\xa4", " "),  # a lead byte at the end
)


class Tables(unittest.TestCase):
    def test_codes_that_tell_the_tables_apart(self):
        cases = (
            ("C6A1", {"big5": "\u30fe", "uao": "\u2460", "hkscs": "\u2460"}),
            ("A1E3", {"big5": "\u223c", "uao": "\uff5e", "hkscs": "\uff5e"}),
            ("8862", {"big5": " b", "uao": "\u8bba", "hkscs": "\u00ca\u0304"}),
            ("8745", {"big5": " E", "uao": "\u7ef6", "hkscs": "\U00027267"}),
            ("8264", {"big5": " d", "uao": "\uef79", "hkscs": " d"}),
            ("A4A4", {"big5": "中", "uao": "中", "hkscs": "中"}),
            ("A1D341", {"big5": "±A", "uao": "±A", "hkscs": "±A"}),  # a Latin-1 str
        )
        for code, expected in cases:
            for table in TABLES:
                with self.subTest(code=code, table=table):
                    data = bytes.fromhex(code)
                    self.assertEqual(convertbig5.decode(data, table), expected[table])
                    self.assertEqual(data.decode(CODEC[table], "space"), expected[table])

    def test_two_colour_character(self):
        for table in TABLES:
            with self.subTest(table=table):
                self.assertEqual(
                    convertbig5.decode(TWO_COLOUR, table), "\x1b[1;31m中\x1b[1;33m\x1b[m"
                )

    def test_the_programs_rules_for_bad_bytes(self):
        for data, expected in BAD:
            for table in TABLES:
                with self.subTest(data=data, table=table):
                    self.assertEqual(convertbig5.decode(data, table), expected)

    def test_sample_gives_the_committed_output(self):
        with open(os.path.join(ROOT, "examples", "sample.big5"), "rb") as f:
            data = f.read()
        with open(os.path.join(ROOT, "examples", "sample.utf8"), "rb") as f:
            expected = f.read()
        self.assertEqual(convertbig5.to_utf8(data), expected)
        self.assertEqual(convertbig5.decode(data), expected.decode("utf-8"))

    def test_same_output_as_the_programs(self):
        bbs, prose = corpus("bbs", 300_000), corpus("prose", 200_000)
        if bbs is None:
            self.skipTest("bench/gen_corpus.py not found")
        # Stray bytes, characters beyond U+FFFF and a cut character, between
        # long runs of characters and coloured text, in pieces past the 64 KiB
        # where the GIL is let go.
        data = b"".join((b"ASCII first ", prose, b"\x80\xa4\n\xff\xa4\xffA\x88\x62\x87\x45",
                         b"\x82\x64", bbs, prose[:70001], b"\xa4"))
        found = {t: os.path.join(ROOT, "build", p) for t, p in PROGRAMS.items()}
        found = {t: path for t, path in found.items() if os.access(path, os.X_OK)}
        if not found:
            self.skipTest("the programs are not built in build/")
        for table, path in found.items():
            with self.subTest(table=table):
                expected = subprocess.run([path], input=data, capture_output=True).stdout
                self.assertEqual(convertbig5.to_utf8(data, table), expected)
                self.assertEqual(convertbig5.decode(data, table), expected.decode("utf-8"))

    def test_bytes_like_inputs(self):
        for data in (bytearray(b"\xa4\xa4"), memoryview(b"x\xa4\xa4")[1:]):
            self.assertEqual(convertbig5.decode(data), "中")
        self.assertEqual(convertbig5.decode(b""), "")
        with self.assertRaises(TypeError):
            convertbig5.decode("中")
        with self.assertRaises(ValueError):
            convertbig5.decode(b"", "gbk")


class Errors(unittest.TestCase):
    # (input, start, end, reason) of the first unit with no character.
    STRICT = (
        (b"ab\x80cd", 2, 3, "invalid start byte"),
        (b"ab\xa4\ncd", 2, 3, "illegal multibyte sequence"),
        (b"ab\xff\xa4cd", 2, 4, "illegal multibyte sequence"),
        (b"\xa4\xa4\xa4\x1b[1m\n", 2, 3, "illegal multibyte sequence"),  # no pair after colours
        (b"ab\xa4", 2, 3, "incomplete multibyte sequence"),
    )

    def test_strict_raises_at_the_unit(self):
        for data, start, end, reason in self.STRICT:
            for table in TABLES:
                with self.subTest(data=data, table=table):
                    with self.assertRaises(UnicodeDecodeError) as caught:
                        data.decode(CODEC[table])
                    e = caught.exception
                    self.assertEqual(
                        (e.encoding, e.object, e.start, e.end, e.reason),
                        (CODEC[table], data, start, end, reason),
                    )
                    self.assertRaises(
                        UnicodeDecodeError, convertbig5.decode, data, table, "strict"
                    )

    def test_replace_and_space(self):
        for data, expected in BAD:
            with self.subTest(data=data):
                self.assertEqual(data.decode("big5-uao", "replace"), expected.replace(" ", "\ufffd"))
                self.assertEqual(data.decode("big5-uao", "space"), expected)
                self.assertEqual(convertbig5.to_utf8(data, "uao", "replace"),
                                 expected.replace(" ", "\ufffd").encode())

    def test_error_handlers_of_the_registry(self):
        data = b"a\xff\xa4\xa4\xa4\x80b\xa4"
        self.assertEqual(data.decode("big5-uao", "ignore"), "a中b")
        self.assertEqual(data.decode("big5-uao", "backslashreplace"), "a\\xff\\xa4中\\x80b\\xa4")
        self.assertEqual(data.decode("big5-uao", "surrogateescape"), "a\udcff\udca4中\udc80b\udca4")
        self.assertEqual(convertbig5.to_utf8(data, "uao", "ignore"), "a中b".encode())

    def test_handler_that_goes_on_inside_the_unit(self):
        # One byte of FF A4 skipped: A4 40 is then a character.
        codecs.register_error("test-skip-one", lambda e: ("?", e.start + 1))
        self.assertEqual(b"x\xff\xa4\x40y".decode("big5-uao", "test-skip-one"), "x?一y")
        codecs.register_error("test-bad", lambda e: ("?", 99))
        with self.assertRaises(IndexError):
            b"\x80".decode("big5-uao", "test-bad")

    def test_unknown_handler(self):
        with self.assertRaises(LookupError):
            b"\x80".decode("big5-uao", "no-such-handler")
        self.assertEqual(b"ok".decode("big5-uao", "no-such-handler"), "ok")


class Incremental(unittest.TestCase):
    def test_byte_by_byte_equals_decode(self):
        data = (corpus("bbs", 20_000) or TWO_COLOUR * 50) + b"".join(d for d, _ in BAD)
        for table in TABLES:
            for errors in ("space", "replace", "backslashreplace"):
                with self.subTest(table=table, errors=errors):
                    d = codecs.getincrementaldecoder(CODEC[table])(errors)
                    pieces = [d.decode(data[k : k + 1]) for k in range(len(data))]
                    pieces.append(d.decode(b"", final=True))
                    self.assertEqual("".join(pieces), convertbig5.decode(data, table, errors))

    def test_colour_sequences_cut_anywhere(self):
        expected = "\x1b[1;31m中\x1b[1;33m\x1b[m"
        for cut in range(len(TWO_COLOUR) + 1):
            d = convertbig5.IncrementalDecoder(table="uao")
            text = d.decode(TWO_COLOUR[:cut]) + d.decode(TWO_COLOUR[cut:], final=True)
            self.assertEqual(text, expected, cut)

    def test_strict_position_counts_held_bytes(self):
        d = codecs.getincrementaldecoder("big5-uao")()
        self.assertEqual(d.decode(b"ab\xa4"), "ab")
        with self.assertRaises(UnicodeDecodeError) as caught:
            d.decode(b"\ncd")
        e = caught.exception
        self.assertEqual((e.object, e.start, e.end), (b"\xa4\ncd", 0, 1))
        # The state is as before the call that raised.
        self.assertEqual(d.getstate(), (b"\xa4", 0))
        with self.assertRaises(UnicodeDecodeError) as caught:
            d.decode(b"", final=True)
        self.assertEqual(caught.exception.reason, "incomplete multibyte sequence")

    def test_errors_changed_between_calls(self):
        d = codecs.getincrementaldecoder("big5-uao")("strict")
        self.assertEqual(d.decode(b"\xa4"), "")
        d.errors = "replace"
        self.assertEqual(d.decode(b"\n\xa4\xa4"), "\ufffd\n中")

    def test_state(self):
        d = convertbig5.IncrementalDecoder(table="uao")
        d.decode(b"\xa4\x1b[1")
        state = d.getstate()
        self.assertEqual(state, (b"\xa4\x1b[1", 0))
        other = convertbig5.IncrementalDecoder(table="uao")
        other.setstate(state)
        self.assertEqual(other.decode(b"m\xa4", final=True), "中\x1b[1m")
        other.reset()
        self.assertEqual(other.getstate(), (b"", 0))
        with self.assertRaises(ValueError):
            other.setstate((b"AB", 0))
        # Not a tuple: TypeError, as Python's own decoders raise.
        for state in (None, 5, [b"", 0], b""):
            with self.subTest(state=state), self.assertRaises(TypeError):
                codecs.getincrementaldecoder("big5-uao")().setstate(state)


    def test_setstate_refuses_states_getstate_never_gives(self):
        # A character is held only once the start of the stream is past:
        # 0xCA << 1 | 1 (U+00CA held, nothing read yet) was taken, and
        # getstate then gave 0xCA << 1.
        for state in (-1, 3, 0xCA << 1 | 1, 0xEA << 1 | 1, ord("a") << 1, 0x110000 << 1, 1 << 70):
            e = codecs.getincrementalencoder("big5hkscs-whatwg")()
            with self.subTest(encoder=state):
                self.assertRaises(ValueError, e.setstate, state)
                self.assertEqual(e.getstate(), 1)
        # The flags are always 0, the bytes those a stream holds.
        for state in (
            (b"", 1),
            (b"", -1),
            (b"", 1 << 70),
            (b"\xa4", True),
            (b"AB", 0),
            (b"\xa4\xa4", 0),
            (b"\x80", 0),
            (b"\x1b[1", 0),
            (b"\xa4\x1b[1mx", 0),
            (b"\xa4" * 40, 0),
        ):
            d = convertbig5.IncrementalDecoder(table="hkscs")
            d.decode(b"\xa4")
            with self.subTest(decoder=state):
                self.assertRaises(ValueError, d.setstate, state)
                self.assertEqual(d.getstate(), (b"\xa4", 0))

class StraightToStr(unittest.TestCase):
    """decode writes the str's code units straight from the Big5 (2-byte units,
    the 1-byte kind for text below U+0100, the 4-byte kind from the first
    character beyond U+FFFF), and leaves the rest to the converter: its answer
    must be to_utf8's (a separate path through the C library) decoded by Python.
    str equality compares the kinds too, so it also checks that the str has
    the smallest kind, as Python's own str must."""

    # Units that take each path: pairs, specials (beyond U+FFFF, two
    # characters), Latin-1 characters, colour sequences, bad bytes, a lead at
    # the end of a piece.
    UNITS = (b"\xa4\xa4", b"\xa4@", b"\xa1P", b"\x88W", b"\x87E", b"\x88b", b"\x88f",
             b"\xc6\xa1", b"\xf9\xfe", b"\x1b[1;31m", b"\x1b[m", b"\x1b", b"\n", b"a",
             b"\x80", b"\xff", b"\xa4", b"\xfe\xfe", TWO_COLOUR, b"\xa4\x1b[1;31m\xff",
             b"\x87\x1b[1;33mE", b"\x88\x1b[mb")  # two colours beyond U+FFFF, of two characters

    def expected(self, data, table, errors):
        try:
            return convertbig5.to_utf8(data, table, errors).decode("utf-8")
        except UnicodeDecodeError as e:
            return (e.object, e.start, e.end, e.reason)

    def decoded(self, data, table, errors, cuts=()):
        try:
            if not cuts:
                return convertbig5.decode(data, table, errors)
            d = convertbig5.IncrementalDecoder(errors, table)
            bounds = (0, *cuts, len(data))
            parts = [d.decode(data[a:b]) for a, b in zip(bounds, bounds[1:])]
            return "".join(parts) + d.decode(b"", final=True)
        except UnicodeDecodeError as e:
            return (e.object, e.start, e.end, e.reason)

    def test_random_text_whole_and_in_pieces(self):
        saved = _convertbig5._tune(1, 0, 0, 1 << 62)  # one thread: this path
        try:
            for loops in (True, False):  # with the vector loops and the ones beneath them
                with self.subTest(vector_loops=loops):
                    was = _convertbig5._vector_loops(loops)
                    try:
                        self.check_random_text(random.Random(5))
                    finally:
                        _convertbig5._vector_loops(was)
        finally:
            _convertbig5._tune(*saved)

    def check_random_text(self, rng):
        for _ in range(400):
            units = [rng.choice(self.UNITS) if rng.random() < 0.7 else
                     bytes([rng.randrange(256), rng.randrange(256)]) for _ in range(rng.randrange(60))]
            data = b"".join(units) * rng.choice((1, 2, 50))
            cuts = sorted(rng.sample(range(len(data) + 1), min(len(data) + 1, rng.randrange(6))))
            for table in TABLES:
                for errors in ("space", "replace"):
                    want = self.expected(data, table, errors)
                    self.assertEqual(self.decoded(data, table, errors), want, (data, table))
                    self.assertEqual(self.decoded(data, table, errors, cuts), want, (data, cuts))
                # strict: the same first error, whole (in pieces its
                # object is the held bytes and the piece)
                self.assertEqual(self.decoded(data, table, "strict"),
                                 self.expected(data, table, "strict"), (data, table))

    def test_kinds(self):
        cases = (
            ("big5", b"abc\x1b[m", "abc\x1b[m"),
            ("big5", b"\x80abc", " abc"),  # ASCII after a space
            ("big5", b"x\xa1P" * 20, "x\u00b7" * 20),  # Latin-1 from pairs
            ("hkscs", b"\x88W\x80", "\u00c1\ufffd"),  # replace: 2-byte kind
            ("hkscs", b"\xa4\xa4" * 40 + b"\x87E" + b"\xa4\xa4" * 40,
             "\u4e2d" * 40 + "\U00027267" + "\u4e2d" * 40),
            ("hkscs", b"\x88b\x88f", "\u00ca\u0304\u00ca"),
            ("hkscs", b"a\x87\x1b[1mE", "a\U00027267\x1b[1m"),  # two colours: the 4-byte kind
        )
        for table, data, text in cases:
            with self.subTest(data=data):
                got = convertbig5.decode(data, table, "replace" if b"\x80" in data and table == "hkscs" else "space")
                self.assertEqual(got, text)
                self.assertEqual(sys.getsizeof(got), sys.getsizeof(text))

    def test_sizes_around_the_blocks(self):
        # Inputs of every length near the 16-byte blocks, each ending in each
        # kind of unit, against the library's UTF-8.
        for n in range(0, 40):
            for tail in (b"", b"\xa4", b"\xa4\xa4", b"\x87E", b"\x80", TWO_COLOUR):
                for head in (b"a", b"\xa4\xa4"):
                    data = (head * n)[: n] + tail
                    for table in TABLES:
                        self.assertEqual(convertbig5.decode(data, table),
                                         self.expected(data, table, "space"), data)

    @unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""), "ASan keeps freed memory")
    def test_no_leak_in_100000_calls(self):
        import resource

        data = (b"\xa4\xa4abc\x87E" + TWO_COLOUR) * 40
        bad = b"\xa4\xa4" * 100 + b"\x80"
        d = convertbig5.IncrementalDecoder("space", "hkscs")
        e = convertbig5.IncrementalEncoder("strict", "hkscs")
        text = "中文abc\u00ca\u0304\U00020021" * 40

        def calls():
            convertbig5.encode(text, "hkscs")
            convertbig5.from_utf8(text.encode(), "hkscs")
            e.encode(text[:-1] + "\u00ca")
            for errors in ("strict", "xmlcharrefreplace"):
                try:
                    convertbig5.encode(text + "\u0100", "uao", errors)
                except UnicodeEncodeError:
                    pass
            convertbig5.decode(data, "hkscs")
            convertbig5.to_utf8(data, "hkscs")
            d.decode(data[:501])
            try:
                convertbig5.decode(bad, "big5", "strict")
            except UnicodeDecodeError:
                pass

        for _ in range(1000):
            calls()
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        for _ in range(100_000):
            calls()
        grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before  # KiB
        # A leak of one str a call would be over 100 MiB.
        self.assertLess(grown, 16 * 1024)


class Codecs(unittest.TestCase):
    def test_names(self):
        for spelling in ("big5-uao", "BIG5_UAO", "Big5 UAO"):
            self.assertEqual(codecs.lookup(spelling).name, "big5-uao")
        self.assertEqual(codecs.lookup("big5hkscs_whatwg").name, "big5hkscs-whatwg")
        self.assertEqual(codecs.lookup("big5-convertbig5").name, "big5-convertbig5")
        # Python's own codecs stay Python's.
        self.assertEqual(codecs.lookup("big5").name, "big5")
        self.assertEqual(codecs.lookup("big5hkscs").name, "big5hkscs")

    def test_open(self):
        text = b"\xa4\xa4\xa4\xe5\r\n" + TWO_COLOUR + b"\n\x88\x62\n"
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "post.big5")
            with open(path, "wb") as f:
                f.write(text * 3000)
            with open(path, encoding="big5-uao", newline="") as f:
                lines = f.readlines()
            self.assertEqual(lines[:3], ["中文\r\n", "\x1b[1;31m中\x1b[1;33m\x1b[m\n", "论\n"])
            self.assertEqual(len(lines), 9000)
            with open(path, encoding="big5hkscs-whatwg") as f:
                f.readline()
                f.readline()
                mark = f.tell()
                self.assertEqual(f.readline(), "\u00ca\u0304\n")
                f.seek(mark)
                self.assertEqual(f.readline(), "\u00ca\u0304\n")
            with open(path, "ab") as f:
                f.write(b"\x80ok\xa4")
            with open(path, encoding="big5-uao") as f:
                self.assertRaises(UnicodeDecodeError, f.read)
            with open(path, encoding="big5-uao", errors="space") as f:
                self.assertTrue(f.read().endswith("\n ok "))

    def test_stream_reader_ends_with_the_lead_byte(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "post.big5")
            with open(path, "wb") as f:
                f.write(b"\xa4\xa4\n" * 1000 + b"\xa4")
            with codecs.open(path, encoding="big5-uao", errors="replace") as f:
                self.assertEqual(f.read(), "中\n" * 1000 + "\ufffd")
            with open(path, "rb") as raw:
                reader = codecs.getreader("big5-uao")(raw, "replace")
                self.assertEqual(reader.readline(), "中\n")
                self.assertEqual(reader.read(), "中\n" * 999 + "\ufffd")

    def test_write_and_read_back(self):
        text = "中文 post\n\x1b[1;31m論\x1b[m\n"
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "post.big5")
            with open(path, "w", encoding="big5-uao", newline="") as f:
                f.write(text)
                print("第二行", file=f, end="\n")
            with open(path, "rb") as f:
                self.assertEqual(f.read(), convertbig5.encode(text + "第二行\n", "uao"))
            with open(path, encoding="big5-uao", newline="") as f:
                self.assertEqual(f.read(), text + "第二行\n")
            # Appending: the encoder is in the middle of a stream (state 0),
            # so a U+FEFF there is no dropped start but a character with no code.
            with open(path, "a", encoding="big5-uao") as f:
                self.assertRaises(UnicodeEncodeError, f.write, "\ufeff")
            with open(path, "w", encoding="big5-uao") as f:
                f.write("\ufeff中")
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"\xa4\xa4")
            with codecs.open(path, "w", encoding="big5-uao") as f:
                f.write("中\n")
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"\xa4\xa4\n")

    def test_stream_writer_keeps_a_pair_across_writes(self):
        raw = io.BytesIO()
        w = codecs.getwriter("big5hkscs-whatwg")(raw)
        w.write("\u00ca")
        w.write("\u0304\u00ea")
        self.assertEqual(raw.getvalue(), b"\x88\x62")
        w.reset()  # writes the held character
        self.assertEqual(raw.getvalue(), b"\x88\x62\x88\xa7")

    def test_modes_that_keep_a_file(self):
        # open() truncates before the codec is looked up, so "w" empties the
        # file; "a" and "r+" leave it as it was.
        content = b"\xa4\xa4 keep\n"
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "keep.txt")
            for mode, result in (("a", content + b"\xa4\xe5"), ("r+", content + b"\xa4\xe5"),
                                 ("w", b"\xa4\xe5")):
                with self.subTest(mode=mode):
                    with open(path, "wb") as f:
                        f.write(content)
                    with open(path, mode, encoding="big5-uao") as f:
                        if mode == "r+":
                            self.assertEqual(f.read(), "中 keep\n")
                        f.write("文")
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), result)


# Characters for random text to encode: ASCII, characters with codes (one in
# the table of code page 950's additions alone, one in UAO alone), the HKSCS
# pair firsts and seconds, characters beyond U+FFFF, U+FEFF, characters with
# no code and lone surrogates.
CHARS = "a \n\x00\x1b中文論\u20ac\u00e0\u00ca\u00ea\u0304\u030c\U00020021\U00029eb0\ufeff\u0531\udc80"


def random_str(rng, size, chars=CHARS):
    return "".join(rng.choice(chars) for _ in range(size))


class Encoding(unittest.TestCase):
    def test_codes_of_each_table(self):
        cases = (
            ("big5", "中文abc", b"\xa4\xa4\xa4\xe5abc"),
            ("big5", "\ufeff中\x00", b"\xa4\xa4\x00"),  # U+FEFF dropped at the start
            ("uao", "论", b"\x88\x62"),  # a code of UAO alone
            ("hkscs", "\u00ca\u0304\u00ca\u030c\u00ea\u0304\u00ea\u030c", b"\x88\x62\x88\x64\x88\xa3\x88\xa5"),
            ("hkscs", "\u00ca", b"\x88\x66"),
            ("hkscs", "\u00caa", b"\x88\x66a"),
        )
        for table, text, code in cases:
            with self.subTest(table=table, text=text):
                self.assertEqual(convertbig5.encode(text, table), code)
                self.assertEqual(text.encode(CODEC[table]), code)
        self.assertNotEqual(convertbig5.encode("论", "uao"), b"?")
        self.assertEqual(convertbig5.encode("论", "big5"), b"?")
        self.assertRaises(TypeError, convertbig5.encode, b"x")
        self.assertRaises(ValueError, convertbig5.encode, "x", "gbk")

    def test_same_as_the_library_whole_and_in_pieces(self):
        # The library's own encoder (from_utf8) on the UTF-8 of the text, for
        # text of each kind of str and lengths around the blocks of eight;
        # with the vector loops and the ones beneath them.
        for loops in (True, False):
            was = _convertbig5._vector_loops(loops)
            try:
                with self.subTest(vector_loops=loops):
                    self.check_same_as_the_library(random.Random(19))
            finally:
                _convertbig5._vector_loops(was)

    def check_same_as_the_library(self, rng):
        valid = CHARS.replace("\udc80", "")
        for table in TABLES:
            for size in (0, 1, 7, 8, 9, 15, 16, 17, 100, 3000):
                for chars in (valid, "a\n\u00e0\u00ca\u00ea\u00d7", valid.replace("\U00020021", "").replace("\U00029eb0", "")):
                    text = random_str(rng, size, chars)
                    want = convertbig5.from_utf8(text.encode(), table)
                    with self.subTest(table=table, size=size, kind=max(text, default="a") > "\uffff"):
                        self.assertEqual(convertbig5.encode(text, table), want)
                        e = convertbig5.IncrementalEncoder("replace", table)
                        cuts = sorted(rng.sample(range(size + 1), min(size + 1, 5)))
                        parts = [e.encode(text[a:b]) for a, b in zip([0] + cuts, cuts + [size])]
                        parts.append(e.encode("", final=True))
                        self.assertEqual(b"".join(parts), want)
        text = random_str(rng, 1 << 17, valid) * 8
        self.assertEqual(convertbig5.encode(text, "hkscs"), convertbig5.from_utf8(text.encode(), "hkscs"))

    def test_from_utf8_is_the_programs_reverse(self):
        self.assertEqual(convertbig5.from_utf8(b"\xef\xbb\xbf\xe4\xb8\xadA\xe4\xb8A\xc0\x80", "big5"),
                         b"\xa4\xa4A?A??")
        self.assertEqual(convertbig5.from_utf8(bytearray(b"\xc3\x8a"), "hkscs"), b"\x88\x66")
        sample = os.path.join(ROOT, "examples", "sample.utf8")
        if os.path.isfile(sample) and os.path.isfile(os.path.join(ROOT, "build", "convertBig5UAO")):
            with open(sample, "rb") as f:
                data = f.read()
            run = subprocess.run([os.path.join(ROOT, "build", "convertBig5UAO"), "-r"], input=data,
                                 capture_output=True)
            self.assertEqual(convertbig5.from_utf8(data, "uao"), run.stdout)

    def test_strict_reports_the_run_in_characters(self):
        text = "\U00020021中\u0531\udc80\u0532文\u0533"
        with self.assertRaises(UnicodeEncodeError) as caught:
            text.encode("big5hkscs-whatwg")
        e = caught.exception
        self.assertEqual((e.encoding, e.start, e.end, e.object), ("big5hkscs-whatwg", 2, 5, text))
        with self.assertRaises(UnicodeEncodeError) as caught:
            "中\ufeff".encode("big5-uao")  # U+FEFF past the start has no code
        self.assertEqual((caught.exception.start, caught.exception.end), (1, 2))

    def test_error_handlers_as_pythons_encoders(self):
        # Characters that neither table has: the handlers give what Python's
        # own big5 encoder gives with them.
        text = "a\u0531\u0532b\U0001f600\udc80\udcffc"
        for errors in ("replace", "ignore", "xmlcharrefreplace", "backslashreplace", "namereplace"):
            with self.subTest(errors=errors):
                self.assertEqual(text.encode("big5-convertbig5", errors), text.encode("big5", errors))
                self.assertEqual(convertbig5.encode(text, "uao", errors), text.encode("big5", errors))
        self.assertEqual("a\udc80\udcffb".encode("big5-uao", "surrogateescape"),
                         "a\udc80\udcffb".encode("big5", "surrogateescape"))
        self.assertRaises(UnicodeEncodeError, "\ud800".encode, "big5-uao", "surrogateescape")

    def test_registered_handler(self):
        seen = []

        def handler(exc):
            seen.append((exc.start, exc.end))
            if exc.object[exc.start] == "\u0531":
                return "中", exc.end + 1  # skips the character after the run
            if exc.object[exc.start] == "\u0532":
                return b"\xff\xfe", exc.end  # bytes are written as they are
            return "\u0533", exc.end  # a replacement with no code

        codecs.register_error("convertbig5-test-encode", handler)
        self.assertEqual("a\u0531\u0531bc\u0532d".encode("big5-uao", "convertbig5-test-encode"),
                         b"a\xa4\xa4c\xff\xfed")
        self.assertEqual(seen, [(1, 3), (5, 6)])
        with self.assertRaises(UnicodeEncodeError) as caught:
            "a\u0534".encode("big5-uao", "convertbig5-test-encode")
        self.assertEqual(caught.exception.object, "\u0533")
        codecs.register_error("convertbig5-test-far", lambda exc: ("", 99))
        self.assertRaises(IndexError, "\u0531".encode, "big5-uao", "convertbig5-test-far")
        codecs.register_error("convertbig5-test-end", lambda exc: ("?", -1))  # from the end
        self.assertEqual("\u0531xyz".encode("big5-uao", "convertbig5-test-end"), b"?z")
        self.assertRaises(LookupError, "\u0531".encode, "big5-uao", "no-such-handler")

    def test_incremental_state(self):
        e = codecs.getincrementalencoder("big5hkscs-whatwg")()
        self.assertEqual(e.getstate(), 1)  # the start: a U+FEFF would be dropped
        self.assertEqual(e.encode("\ufeffa\u00ca"), b"a")
        held = e.getstate()
        self.assertEqual(held, 0xCA << 1)
        other = codecs.getincrementalencoder("big5hkscs-whatwg")()
        other.setstate(held)
        self.assertEqual(other.encode("\u030c", final=True), b"\x88\x64")
        self.assertEqual(other.getstate(), 1)  # final: a new stream
        self.assertEqual(e.encode("b"), b"\x88\x66b")
        self.assertEqual(e.getstate(), 0)
        e.encode("\u00ea")
        with self.assertRaises(UnicodeEncodeError) as caught:
            e.encode("\u0531")
        self.assertEqual((caught.exception.object, caught.exception.start), ("\u00ea\u0531", 1))
        self.assertEqual(e.getstate(), 0xEA << 1)  # as before the call
        self.assertEqual(e.encode("", final=True), b"\x88\xa7")
        self.assertRaises(TypeError, e.setstate, "x")
        self.assertRaises(TypeError, e.setstate, (0,))
        for bad in (-1, 3, ord("a") << 1, 1 << 70):
            self.assertRaises(ValueError, e.setstate, bad)
        e.setstate(0)
        self.assertRaises(UnicodeEncodeError, e.encode, "\ufeff")
        e.reset()
        self.assertEqual(e.encode("\ufeff"), b"")
        # UAO has no pairs: nothing is held.
        u = codecs.getincrementalencoder("big5-uao")()
        u.encode("\u00ca")
        self.assertEqual(u.getstate(), 0)
        self.assertRaises(ValueError, u.setstate, 0xCA << 1)


def program_figures(table, data, reverse=False):
    """(units substituted, byte offset of the first unit with no character) that
    the program of table reports for data (--report, --strict; -r: encoding),
    or None when it is not built in build/."""
    path = os.path.join(ROOT, "build", PROGRAMS[table])
    if not os.access(path, os.X_OK):
        return None
    r = ["-r"] if reverse else []
    report = subprocess.run([path, *r, "--report"], input=data, capture_output=True)
    strict = subprocess.run([path, *r, "--strict"], input=data, capture_output=True)
    count = sum(map(int, re.findall(rb"(\d+) (?:characters?|byte sequences?) ", report.stderr)))
    first = re.search(rb"\(byte (\d+)\)", strict.stderr)
    return count, int(first.group(1)) - 1 if first else None


class Substitutions(unittest.TestCase):
    """A handler of codecs.register_error sees each unit that the C library
    substitutes (and counts), and "strict" stops at the first of them."""

    # Codes that only some tables have (88 62, 82 64: the first bad unit is
    # not the same in each) and bad units of every kind; no table gives U+FFFD.
    DATA = b"ab\x88\x62\x82\x64\xa4\xa4\x80c\xffA\xa4\n\xa4\xa4\x1b[1m\n\xff\xa4x\xa4"
    # Characters with no code in some tables or all (runs of them too); no '?'.
    TEXT = "a论\u00ca\u00ca\u0304中\u0531\u0532bx\U0001f600\n\ufeff\u20ac\u00ea"

    def counting(self, name):
        seen = []

        def handler(exc):
            seen.append((exc.start, exc.end))
            if isinstance(exc, UnicodeDecodeError):
                return "\ufffd", exc.end
            return "?" * (exc.end - exc.start), exc.end  # a run of characters

        codecs.register_error(name, handler)
        return seen

    def test_decoding(self):
        seen = self.counting("convertbig5-test-count-decode")
        data = self.DATA
        for table in TABLES:
            with self.subTest(table=table):
                replaced = convertbig5.to_utf8(data, table, "replace").decode()
                want = program_figures(table, data) or (replaced.count("\ufffd"), None)
                seen.clear()
                self.assertEqual(data.decode(CODEC[table], "convertbig5-test-count-decode"), replaced)
                self.assertEqual(len(seen), want[0])
                d = codecs.getincrementaldecoder(CODEC[table])("convertbig5-test-count-decode")
                self.assertEqual("".join(d.decode(data[k:k + 1]) for k in range(len(data)))
                                 + d.decode(b"", True), replaced)
                self.assertEqual(len(seen), 2 * want[0])
                with self.assertRaises(UnicodeDecodeError) as caught:
                    data.decode(CODEC[table])
                self.assertEqual(caught.exception.start, seen[0][0])
                if want[1] is not None:
                    self.assertEqual(caught.exception.start, want[1])

    def test_encoding(self):
        seen = self.counting("convertbig5-test-count-encode")
        text = self.TEXT
        for table in TABLES:
            with self.subTest(table=table):
                replaced = convertbig5.from_utf8(text.encode(), table)
                want = program_figures(table, text.encode(), True) or (replaced.count(b"?"), None)
                seen.clear()
                self.assertEqual(text.encode(CODEC[table], "convertbig5-test-count-encode"), replaced)
                self.assertEqual(convertbig5.encode(text, table, "convertbig5-test-count-encode"),
                                 replaced)
                self.assertEqual(sum(end - start for start, end in seen), 2 * want[0])
                with self.assertRaises(UnicodeEncodeError) as caught:
                    text.encode(CODEC[table])
                self.assertEqual(caught.exception.start, seen[0][0])
                if want[1] is not None:
                    self.assertEqual(len(text[:caught.exception.start].encode()), want[1])


class Package(unittest.TestCase):
    def test_version_is_the_projects(self):
        self.assertRegex(convertbig5.__version__, r"^\d+\.\d+\.\d+$")
        pyproject = os.path.join(ROOT, "python", "pyproject.toml")
        cmake = os.path.join(ROOT, "CMakeLists.txt")
        if not (os.path.isfile(pyproject) and os.path.isfile(cmake)):
            self.skipTest("not in the repository")
        with open(pyproject) as f:
            found = re.findall(r'^version = "([^"]*)"$', f.read(), re.M)
        self.assertEqual(found, [convertbig5.__version__])
        with open(cmake) as f:
            found = re.findall(r"^project\(convertBig5 VERSION ([0-9.]+)", f.read(), re.M)
        self.assertEqual(found, [convertbig5.__version__])


# Units of every kind for the threaded conversion: ASCII and C0 bytes (where
# pieces are cut), colour sequences, characters of one to four UTF-8 bytes,
# two-colour characters, and units with no character, also across C0 bytes.
UNITS = (
    b"a", b"text ", b"\n", b"\r\n", b"\t", b"\x00", b"\x1f", b"\x1b[1;31m", b"\x1b[m", b"\x1b",
    b"\xa4\xa4", b"\xa1\xd3", b"\x88\x62", b"\x87\x45", b"\x82\x64", b"\xc6\xa1", b"\xf9\xfe",
    TWO_COLOUR, b"\xa4\x1b[1;33m\xa4", b"\xa4\x1b[" + b"1;" * 40 + b"m\xa4",
    b"\x80", b"\xa4\n", b"\xa4", b"\xff\xa4", b"\xffA", b"\xa4\x1b[1", b"\xa4\x1b[1\nm\xa4",
)
# Characters in every table.
GOOD_UNITS = tuple(u for u in UNITS[:17] if u not in (b"\x88\x62", b"\x87\x45", b"\x82\x64"))
# Single bytes for random text, often the ones that matter.
BYTES = b"\n\n\n\r\x00\x1b\x1b[[1;m\xa4\xa4\xa4\x80\xff\x88\x62\x87\x45\xa1\xd3a@"


def random_text(rng, units, size):
    return b"".join(rng.choice(units) for _ in range(size))


class Threads(unittest.TestCase):
    """Large inputs are converted by several threads in pieces cut after C0
    bytes; _tune forces the threads and tiny pieces on small inputs, and the
    output must be that of one thread."""

    def setUp(self):
        self.saved = _convertbig5._tune(1, 0, 0, 1 << 62)

    def tearDown(self):
        _convertbig5._tune(*self.saved)

    def both(self, f, *args, piece=1, step=0, stall=0):
        """f's answers (or exceptions) on one thread and on four (whose
        helpers sleep stall microseconds holding their first piece of each
        phase, so that the calling thread takes it over)."""
        results = []
        for threads in (1, 4):
            _convertbig5._tune(threads, piece, step, 0 if threads > 1 else 1 << 62,
                               stall if threads > 1 else 0)
            try:
                results.append(f(*args))
            except UnicodeError as e:
                results.append((type(e), e.encoding, e.object, e.start, e.end, e.reason))
        return results

    def test_no_unit_spans_a_c0_byte(self):
        # Where the pieces are cut: after a C0 byte other than ESC, which no
        # pair has as its trail byte, nor a two-colour character.
        c0 = [c for c in range(0x20) if c != 0x1B]
        for table in TABLES:
            with self.subTest(table=table):
                data = expected = b""
                for b in range(0x80, 0x100):
                    for c in c0:
                        data += bytes([b, c, b]) + b"\x1b[1m" + bytes([c])
                        expected += b"?" + bytes([c]) + b"?\x1b[1m" + bytes([c])
                self.assertEqual(convertbig5.decode(data, table, "replace"),
                                 expected.decode().replace("?", "\ufffd"))

    def test_same_output_as_one_thread(self):
        rng = random.Random(5)
        inputs = {
            "units": random_text(rng, UNITS, 6000),
            "bytes": bytes(rng.choice(BYTES) for _ in range(30000)),
            "ascii": random_text(rng, (b"ab", b"\n", b"\x1b[m"), 5000),
            "latin-1": random_text(rng, (b"ab", b"\n", b"\xa1\xd3"), 5000),  # a Latin-1 str
            "ucs-4 at the end": random_text(rng, (b"a", b"\n", b"\xa1\xd3"), 5000) + b"\x87\x45",
        }
        # Tiny pieces (a cut at every C0 byte), steps that cut units inside a
        # piece, and pieces of several steps.
        settings = ((1, 0), (7, 5), (1000, 64))
        for name, data in inputs.items():
            for table in TABLES:
                for errors in ("space", "replace"):
                    for piece, step in settings:
                        with self.subTest(input=name, table=table, errors=errors, piece=piece):
                            a, b = self.both(convertbig5.decode, data, table, errors,
                                             piece=piece, step=step)
                            self.assertEqual(a, b)
                            a, b = self.both(convertbig5.to_utf8, data, table, errors,
                                             piece=piece, step=step)
                            self.assertEqual(a, b)

    def test_helpers_that_do_not_run(self):
        # Helpers that sleep holding their first piece of each phase, as ones
        # the system does not run: the calling thread takes the pieces over,
        # and what the helpers find later is dropped.
        rng = random.Random(8)
        data = random_text(rng, UNITS, 3000)
        valid = random_text(rng, GOOD_UNITS, 2000)
        text = convertbig5.decode(data, "hkscs", "replace") + "\u00ca\u0304\n\u0100\n"
        for stall in (2000, 30000):
            with self.subTest(stall=stall):
                for call in ((convertbig5.decode, data, "uao"), (convertbig5.to_utf8, data, "uao"),
                             (codecs.decode, valid + b"\n\x80" + valid, "big5-uao"),
                             (convertbig5.encode, text, "hkscs"),
                             (codecs.encode, text, "big5hkscs-whatwg")):
                    a, b = self.both(*call, piece=50, step=16, stall=stall)
                    self.assertEqual(a, b)

    def test_pieces_placed_out_of_order(self):
        # Pieces done after later ones, by helpers that sleep or not: the
        # caller converts the later ones into their own places, and each is
        # moved down (in several chunks, for pieces of more than 32 Ki units)
        # once those before it are placed; a bad unit in the last piece.
        rng = random.Random(11)
        data = random_text(rng, GOOD_UNITS + (b"\n",), 120000)
        text = convertbig5.decode(data, "uao")
        for stall in (0, 3000, 30000):
            for piece in (3000, 50000):
                with self.subTest(stall=stall, piece=piece):
                    for call in ((convertbig5.decode, data, "uao"),
                                 (convertbig5.encode, text, "uao"),
                                 (codecs.decode, data + b"\n\x80", "big5-uao"),
                                 (codecs.encode, text + "\n\u0100", "big5-uao")):
                        a, b = self.both(*call, piece=piece, stall=stall)
                        self.assertEqual(a, b)

    def test_pieces_that_give_more_than_counted(self):
        # Pieces are placed by a count of their units (a lead byte takes the
        # next byte from 0x40 on) while those before them are converted: a
        # lead byte and a byte 40..7E that are no character, or a pair of two
        # code points, give more; the call then places the pieces again by
        # their bytes, after the pieces past the one that stopped are out of
        # the output. The same for encode, whose count takes two bytes for
        # each character above U+007F.
        rng = random.Random(12)
        valid = random_text(rng, GOOD_UNITS + (b"\n",), 100000)
        # A piece that counts in UCS-4 past a character beyond U+FFFF gives
        # more than counted without writing it.
        for extra, table in ((b"\n\x81\x40", "big5"), (b"\n\x88\x62", "hkscs"),
                             (b"\n\x87\x45\x88\x62", "hkscs"), (b"\xa4\x1b[1m\x40\n", "uao")):
            # Near the start, where the pieces after the first are still
            # being written when it stops, and further on.
            data = extra + b"".join(valid[k:k + 50000] + extra
                                    for k in range(0, len(valid), 50000))
            text = convertbig5.decode(data, table, "replace")
            for piece in (3000, 30000):
                with self.subTest(extra=extra, piece=piece):
                    for _ in range(3):
                        a, b = self.both(convertbig5.decode, data, table, "replace", piece=piece)
                        self.assertEqual(a, b)
                        a, b = self.both(convertbig5.encode, text + "\U0001f600\n", table,
                                         "replace", piece=piece)
                        self.assertEqual(a, b)

    @unittest.skipUnless(hasattr(os, "sched_getaffinity") and shutil.which("taskset"),
                         "needs sched_getaffinity and taskset")
    def test_same_output_with_the_cpus_busy(self):
        # Other programs keep every allowed CPU but the first busy: the
        # threads are stopped and taken over at random, and the output (or
        # the exception) is still that of one thread, in each call.
        _convertbig5._tune(0, 16384, 0, 1 << 16)  # threads from 64 KiB on, pieces of 16 KiB
        rng = random.Random(13)
        valid = random_text(rng, GOOD_UNITS + (b"\n",), 400000)
        data = {"valid": valid,
                "counted short": valid[:300000] + b"\n\x81\x40\n" + valid[300000:],
                "bad": valid + b"\n\x80" + valid}
        text = convertbig5.decode(valid, "uao")
        cpus = sorted(os.sched_getaffinity(0))
        loops = [subprocess.Popen(["taskset", "-c", str(c), "sh", "-c", "while :; do :; done"])
                 for c in (cpus[1:] or cpus)]
        try:
            for _ in range(20):
                for name, bytes_ in data.items():
                    for call, arg, table in ((convertbig5.decode, bytes_, "uao"),
                                             (convertbig5.to_utf8, bytes_, "uao"),
                                             (convertbig5.encode, text, "uao")):
                        with self.subTest(input=name, call=call.__name__):
                            got = []
                            for threads in (1, 4):
                                try:
                                    got.append(call(arg, table, threads=threads))
                                except UnicodeError as e:
                                    got.append((type(e), e.start, e.end))
                            self.assertEqual(got[0], got[1])
        finally:
            for loop in loops:
                loop.kill()
                loop.wait()

    def test_encode_same_output_as_one_thread(self):
        # Pieces end after an ASCII character: pairs, runs of characters with
        # no code and U+FEFF (dropped only at the start) around the cuts, in
        # strs of each kind.
        rng = random.Random(9)
        units = ("a", "\n", "\x00", "\x1b", "\u00e9", "\u4e2d", "\u00ca", "\u00ea", "\u0304",
                 "\u030c", "\u00ca\u0304", "\u00ea\u030c", "\u0100", "\u0100\u0101", "\ufeff",
                 "\udc80", "\uff5e", "\u2020")
        texts = {
            "ucs-2": "".join(rng.choice(units) for _ in range(4000)),
            "bom first": "\ufeff" + "".join(rng.choice(units) for _ in range(2000)),
            "latin-1": "".join(rng.choice(("ab", "\n", "\u00e9", "\u00ca")) for _ in range(3000)),
            "ucs-4": "".join(rng.choice(units + ("\U00020021", "\U0001f600")) for _ in range(3000)),
        }
        for name, text in texts.items():
            for table in TABLES:
                for errors in ("replace", "ignore", "strict"):
                    for piece, step in ((1, 0), (7, 3), (500, 64)):
                        with self.subTest(text=name, table=table, errors=errors, piece=piece):
                            a, b = self.both(convertbig5.encode, text, table, errors,
                                             piece=piece, step=step)
                            self.assertEqual(a, b)

    def test_strict_at_a_piece_boundary(self):
        # The first bad unit just after a cut, or the last before one, with
        # another in a later piece: its position is that of one thread.
        valid = b"\xa4\xa4ab" * 50
        for data in (valid + b"\n\x80" + valid + b"\n\x80",
                     valid + b"\x80\n" + valid + b"\x80\n",
                     b"\x80\n" + valid):
            for piece in (1, len(valid), len(valid) + 1):
                with self.subTest(data=data[-4:], piece=piece):
                    a, b = self.both(codecs.decode, data, "big5-uao", piece=piece)
                    self.assertEqual(a, b)
                    self.assertEqual(b[3], data.index(b"\x80"))
        text = "\u4e2dab" * 50
        for bad in ("\n\u0100", "\u0100\n", "\n\u0100\u0101\n"):
            full = text + bad + text + bad
            for piece in (1, len(text), len(text) + 1):
                with self.subTest(bad=bad, piece=piece):
                    a, b = self.both(codecs.encode, full, "big5-uao", piece=piece)
                    self.assertEqual(a, b)
                    self.assertEqual(b[3], full.index("\u0100"))

    def test_outputs_of_some_hundred_kib(self):
        # Outputs from 128 KiB to 4 MiB are copied to their length, not cut in place.
        prose = corpus("prose", 300_000)
        if prose is None:
            self.skipTest("bench/gen_corpus.py not found")
        astral = convertbig5.from_utf8("\U00020021".encode(), "hkscs")
        for table, data in (("big5", prose), ("uao", prose[:200_000]), ("hkscs", prose + astral * 999)):
            d = codecs.getincrementaldecoder(CODEC[table])()
            want = "".join(d.decode(data[k : k + 4096]) for k in range(0, len(data), 4096))
            want += d.decode(b"", final=True)
            with self.subTest(table=table):
                self.assertEqual(convertbig5.decode(data, table), want)
                self.assertEqual(convertbig5.to_utf8(data, table), want.encode())
                self.assertEqual(convertbig5.encode(want, table), convertbig5.from_utf8(want.encode(), table))

    @unittest.skipUnless(platform.libc_ver()[0] == "glibc", "glibc's malloc")
    @unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""), "ASan has its own malloc")
    def test_outputs_of_megabytes_keep_their_memory(self):
        # Called over and over on text of 1-8 MiB, each call's output comes
        # from memory malloc keeps, not from pages faulted in afresh (a buffer
        # cut in place, or two live at once, went back to the kernel each call).
        import resource  # Unix only
        saved = _convertbig5._tune(1, 0, 0, 1 << 62)  # one thread
        try:
            for mib in (1, 2, 4, 8):
                text = "\u4e2d\u6587" * (mib << 18)
                data = convertbig5.encode(text, "big5")
                utf8 = text.encode()
                for name, call in (("encode", lambda: convertbig5.encode(text, "big5")),
                                   ("decode", lambda: convertbig5.decode(data, "big5")),
                                   ("to_utf8", lambda: convertbig5.to_utf8(data, "big5")),
                                   ("from_utf8", lambda: convertbig5.from_utf8(utf8, "big5"))):
                    for _ in range(3):
                        call()
                    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                    for _ in range(10):
                        call()
                    faults = (resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / 10
                    with self.subTest(call=name, mib=mib):
                        self.assertLess(faults, 4)
        finally:
            _convertbig5._tune(*saved)

    @unittest.skipUnless(platform.libc_ver()[0] == "glibc", "glibc's malloc")
    @unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""), "ASan has its own malloc")
    def test_outputs_of_64_mib_come_in_huge_pages(self):
        # Beyond what malloc keeps, every call's output is fresh memory: the
        # module asks for huge pages, one fault for 2 MiB instead of one for
        # each 4 KiB page (where the kernel has them at all).
        import resource  # Unix only
        try:
            with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
                if "[never]" in f.read():
                    self.skipTest("no transparent huge pages")
        except OSError:
            self.skipTest("no transparent huge pages")
        saved = _convertbig5._tune(1, 0, 0, 1 << 62)  # one thread
        try:
            text = "\u4e2d\u6587" * (1 << 24)  # 32 Mi characters
            data = convertbig5.encode(text, "big5")
            utf8 = text.encode()
            for name, call, size in (("encode", lambda: convertbig5.encode(text, "big5"), len(data)),
                                     ("decode", lambda: convertbig5.decode(data, "big5"), 2 * len(text)),
                                     ("to_utf8", lambda: convertbig5.to_utf8(data, "big5"), len(utf8)),
                                     ("from_utf8", lambda: convertbig5.from_utf8(utf8, "big5"), len(data))):
                call()
                before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                for _ in range(2):
                    call()
                faults = (resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / 2
                with self.subTest(call=name):
                    self.assertLess(faults, size / 4096 / 8)
        finally:
            _convertbig5._tune(*saved)

    def test_text_of_the_programs(self):
        data = corpus("bbs", 3_000_000)
        if data is None:
            self.skipTest("bench/gen_corpus.py not found")
        data += corpus("prose", 1_000_000)
        for table in TABLES:
            with self.subTest(table=table):
                # Pieces as for any large input.
                self.assertEqual(*self.both(convertbig5.decode, data, table, piece=0))

    def test_strict_reports_the_first_bad_unit(self):
        rng = random.Random(6)
        valid = random_text(rng, GOOD_UNITS, 3000)
        for bad in (b"\x80", b"\xa4\n", b"\xff\xa4", b"\xa4\x1b[1m\n", b"\xa4"):
            # The first bad unit lies in a later piece; another one follows,
            # but for a lead byte at the end.
            data = valid + b"\n" + bad + (valid + b"\x80" + valid if bad != b"\xa4" else b"")
            for table in TABLES:
                with self.subTest(bad=bad, table=table):
                    a, b = self.both(codecs.decode, data, CODEC[table], piece=100)
                    self.assertEqual(a, b)
                    self.assertEqual(b[3], len(valid) + 1)
        for table in TABLES:  # no bad unit: the same str
            a, b = self.both(codecs.decode, valid, CODEC[table], piece=100)
            self.assertEqual(a, b)

    def test_bytes_held_before_and_after(self):
        rng = random.Random(7)
        data = random_text(rng, UNITS, 3000)
        # Not final: the bytes after the last C0 byte that the next ones may change are held.
        for tail in (b"\xa4", b"\xa4\x1b[1", b"ab"):
            with self.subTest(tail=tail):
                a, b = self.both(_convertbig5.decode, data + tail, 1, "space", False, piece=10)
                self.assertEqual(a, b)
        # An incremental decoder fed pieces of any size: each call starts with
        # the bytes the last one held.
        cuts = sorted(rng.sample(range(len(data)), 40))
        chunks = [data[i:j] for i, j in zip([0] + cuts, cuts + [len(data)])]
        for errors in ("space", "replace", "strict"):
            def feed(errors=errors):
                d = codecs.getincrementaldecoder("big5-uao")(errors)
                return "".join(d.decode(c) for c in chunks) + d.decode(b"", final=True)

            with self.subTest(errors=errors):
                self.assertEqual(*self.both(feed, piece=10, step=3))
        # The strict position counts the held bytes.
        valid = random_text(rng, GOOD_UNITS, 2000)

        def strict():
            d = codecs.getincrementaldecoder("big5-uao")()
            d.decode(b"ab\xa4")
            return d.decode(b"\xa4" + valid + b"\n\x80")

        a, b = self.both(strict, piece=10)
        self.assertEqual(a, b)
        self.assertEqual(b[3], len(valid) + 3)

    def test_input_changed_by_another_thread(self):
        # A bytearray changed while it is converted (the threads convert each
        # piece twice) gives some valid str, never writes out of the str.
        data = bytearray(b"abcdefgh\n" * 20000)
        stop = threading.Event()

        def change():
            while not stop.is_set():
                for k in range(0, len(data), 9):
                    data[k] ^= 0xA4 ^ 0x61  # "a" and a lead byte in turn

        changer = threading.Thread(target=change)
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-4)  # the GIL goes back and forth quickly
        changer.start()
        try:
            _convertbig5._tune(4, 64, 16, 0)
            for _ in range(20):
                text = convertbig5.decode(data)
                utf8 = text.encode("utf-8", "surrogatepass")
                self.assertEqual(utf8.decode("utf-8", "surrogatepass"), text)
        finally:
            stop.set()
            changer.join()
            sys.setswitchinterval(interval)


class ThreadsArgument(unittest.TestCase):
    """threads= of the four calls and CONVERTBIG5_THREADS (the argument wins)."""

    CALLS = (
        lambda **kw: convertbig5.decode(b"\xa4\xa4", **kw),
        lambda **kw: convertbig5.to_utf8(b"\xa4\xa4", **kw),
        lambda **kw: convertbig5.encode("\u4e2d", **kw),
        lambda **kw: convertbig5.from_utf8("\u4e2d".encode(), **kw),
    )

    def setUp(self):
        self.saved = os.environ.pop("CONVERTBIG5_THREADS", None)

    def tearDown(self):
        os.environ.pop("CONVERTBIG5_THREADS", None)
        if self.saved is not None:
            os.environ["CONVERTBIG5_THREADS"] = self.saved

    def test_values(self):
        # (environment, threads=, the exception or None)
        cases = (
            (None, None, None), (None, 0, None), (None, 1, None), (None, 64, None),
            (None, -1, ValueError), (None, 65, ValueError), (None, 1 << 70, ValueError),
            (None, "2", TypeError), (None, 2.0, TypeError), (None, True, TypeError),
            ("", None, None), ("0", None, None), ("8", None, None), ("64", 0, None),
            ("65", None, ValueError), ("-1", None, ValueError), ("abc", None, ValueError),
            ("1.5", 0, ValueError), (" 2", None, ValueError), ("0" * 30 + "2", None, None),
            ("abc", 2, None), ("99", 1, None),  # the argument wins
        )
        for env, threads, error in cases:
            if env is None:
                os.environ.pop("CONVERTBIG5_THREADS", None)
            else:
                os.environ["CONVERTBIG5_THREADS"] = env
            for k, call in enumerate(self.CALLS):
                with self.subTest(env=env, threads=threads, call=k):
                    if error is None:
                        self.assertTrue(call(threads=threads))
                    else:
                        with self.assertRaisesRegex(error, "CONVERTBIG5_THREADS" if env else "threads"):
                            call(threads=threads)

    def test_threads_asked_for_give_the_same_output(self):
        saved = _convertbig5._tune(0, 1000, 0, 0)  # threads from 1 KiB on, the default count
        try:
            data = (b"\xa4\xa4ab\n\x1b[1m" * 3000) + b"\x80"
            text = convertbig5.decode(data, threads=1)
            for threads in (None, 2, 64):
                with self.subTest(threads=threads):
                    self.assertEqual(convertbig5.decode(data, threads=threads), text)
                    self.assertEqual(convertbig5.to_utf8(data, threads=threads), text.encode())
                    self.assertEqual(convertbig5.encode(text, threads=threads),
                                     convertbig5.encode(text, threads=1))
            os.environ["CONVERTBIG5_THREADS"] = "3"
            self.assertEqual(convertbig5.decode(data), text)
        finally:
            _convertbig5._tune(*saved)


class ChangingInput(unittest.TestCase):
    """A bytearray that another thread rewrites while
    decode, to_utf8 and IncrementalDecoder.decode read it (without the GIL, as
    for any input of 64 KiB or more) gives some text or an error. The kernels
    once read a lead byte again after choosing its layout from a first read,
    and the changed byte looked up a slot past the table: a SIGSEGV within a
    second."""

    def setUp(self):
        self.saved = _convertbig5._tune(1, 0, 0, 1 << 62)  # one thread

    def tearDown(self):
        _convertbig5._tune(*self.saved)

    def test_rewritten_while_converted(self):
        base = corpus("bbs", 1 << 17)
        if base is None:
            self.skipTest("bench/gen_corpus.py not found")
        data = bytearray(base)
        stop = threading.Event()

        # The whole buffer rewritten again and again, in turn with the text and
        # with random bytes: every byte changes many times in each call.
        noise = random.Random(8).randbytes(len(base))

        def scribble():
            while not stop.is_set():
                data[:] = noise
                data[:] = base

        calls = (
            lambda table: convertbig5.decode(data, table, "replace"),
            lambda table: convertbig5.to_utf8(data, table),
            lambda table: convertbig5.IncrementalDecoder(table=table, errors="replace").decode(
                data
            ),
        )
        scribbler = threading.Thread(target=scribble)
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-4)  # the GIL goes back and forth quickly
        scribbler.start()
        try:
            for loops in (True, False):
                was = _convertbig5._vector_loops(loops)
                try:
                    for table in TABLES:
                        for call in calls:
                            for _ in range(10):
                                out = call(table)
                                if isinstance(out, bytes):
                                    out.decode("utf-8")  # well-formed
                                else:
                                    out.encode("utf-8", "surrogatepass")
                finally:
                    _convertbig5._vector_loops(was)
        finally:
            stop.set()
            scribbler.join()
            sys.setswitchinterval(interval)


class Detect(unittest.TestCase):
    def test_answers_codecs_and_the_programs_line(self):
        cases = [
            (b"plain ASCII\n", "convertBig5", "big5-convertbig5"),
            ("中文字".encode("big5"), "convertBig5", "big5-convertbig5"),
            ("中文字".encode("big5") + b"\x87\x40", "convertBig5UAO", "big5-uao"),
            ("中文字".encode("utf-8"), "utf-8", "utf-8"),
            ("简体中文的文字，这是一个例子".encode("gbk"), "unknown", None),
        ]
        for data, program, codec in cases:
            with self.subTest(data=data):
                d = convertbig5.detect(bytearray(data))
                self.assertEqual((d.program, d.codec), (program, codec))
                self.assertIsInstance(d, convertbig5.Detection)
                # The same answer and evidence as every program's --detect.
                for name in PROGRAMS.values():
                    path = os.path.join(ROOT, "build", name)
                    if os.access(path, os.X_OK):
                        out = subprocess.run([path, "--detect"], input=data, capture_output=True)
                        self.assertEqual(out.stdout.decode(), "%s (%s)\n" % (program, d.evidence))
                if codec is not None:
                    bytes(data).decode(codec)  # the codec named decodes it
        with self.assertRaises(TypeError):
            convertbig5.detect("中文")


if __name__ == "__main__":
    unittest.main()
