"""Big5 text to str and back with the converter of the convertBig5 programs.

    import convertbig5
    text = convertbig5.decode(data, table="uao")      # the programs' output, as str
    utf8 = convertbig5.to_utf8(data, table="uao")     # the same, as UTF-8 bytes
    data = convertbig5.encode(text, table="uao")      # str to Big5-UAO, '?' for no code
    data = convertbig5.from_utf8(utf8, table="uao")   # UTF-8 bytes to Big5-UAO (-r)
    with open(path, encoding="big5-uao") as f: ...    # codecs registered on import
    with open(path, "w", encoding="big5-uao") as f: ...

Tables: "big5" (convertBig5: Big5 and the code page 950 additions), "uao"
(convertBig5UAO: Big5-UAO 2.50, the PTT BBS's), "hkscs" (convertBig5HKSCS: the
WHATWG Encoding Standard's Big5, HKSCS-2008). Two-colour characters (a colour
sequence between lead and trail byte) are converted as the programs do.

Decoding: a unit with no character (a byte 0x80, a lead byte whose pair has no
character, with the byte after it when that is 0x80 or above and alone
otherwise, a lead byte at the end) goes to the error handler named by errors:
"space" writes a space, as the programs do (the default of decode and
to_utf8); "strict" raises UnicodeDecodeError; "replace" writes U+FFFD; any
other handler of codecs.register_error works too.

Encoding (encode, the codecs, from_utf8): ASCII is copied, every other
character writes the two bytes of its code; in "hkscs" U+00CA and U+00EA
followed by U+0304 or U+030C write the one code of the pair; a U+FEFF at the
start of the text (of the stream) is dropped. A character with no code (lone
surrogates too) goes to the error handler: "replace" writes '?' (the default
of encode, and what the programs' -r writes), "strict" raises
UnicodeEncodeError with the run of such characters (start, end: indices in
the str), "ignore", "xmlcharrefreplace", "backslashreplace", "namereplace",
"surrogateescape" (the byte of U+DC80..U+DCFF) and any handler of
codecs.register_error work as with Python's own encoders.

Inputs of 1 MiB or more to to_utf8 (errors "space", "replace" and
"strict"), and texts of 1 Mi characters or more to encode (errors "strict",
"replace" and "ignore"), are converted by one thread for each CPU the process
may use, with the same output (decode makes its str on one thread unless
threads are asked for: its one-thread path is the faster up to about six
CPUs); the argument threads= of decode, to_utf8 and encode, or else the
environment variable CONVERTBIG5_THREADS (read at each call; 0 or unset: the
module chooses, 1: no threads, N: up to N, at most 64), sets how many. A bad
CONVERTBIG5_THREADS raises ValueError at the call that reads it. Threads
that the system does not run (other programs keep the CPUs busy) cost only
the piece they hold: the calling thread converts pieces itself and takes
over a piece that a helper holds longer than a piece takes.

The codecs big5-convertbig5, big5-uao and big5hkscs-whatwg (also spelt with
underscores, any case) decode and encode, with errors "strict" by default, as
for every codec: data.decode("big5-uao") raises on bad input, and
data.decode("big5-uao", "space") gives the programs' output; "中".encode(
"big5-uao") gives b"\\xa4\\xa4", and open(path, "w", encoding="big5-uao")
writes files. Python's own big5, cp950 and big5hkscs codecs are not touched.
A text file (open()) never tells its encoder that the text ended, so with
big5hkscs-whatwg a U+00CA or U+00EA that is the very last character written
stays held and is lost at close, as with Python's big5hkscs; text that ends
with a line end never ends so. The stream writers (codecs.getwriter) write
it at reset() and close().

__version__ is the version of the package (that of the convertBig5 programs).
"""

import codecs
import collections

from . import _convertbig5
from ._version import __version__  # written into the wheel from pyproject.toml

__all__ = [
    "decode",
    "to_utf8",
    "encode",
    "from_utf8",
    "IncrementalDecoder",
    "IncrementalEncoder",
    "detect",
    "Detection",
    "TABLES",
    "CODECS",
    "__version__",
]

# Table name -> number in the converter, and codec name -> table name, as the
# library lists its tables.
TABLES = {name: k for k, (name, _) in enumerate(_convertbig5.tables())}
CODECS = {codec: name for name, codec in _convertbig5.tables()}


# What detect() returns: the answer as --detect prints it, the codec that
# decodes the data (None for "unknown") and the evidence in words.
Detection = collections.namedtuple("Detection", ["program", "codec", "evidence"])
_ANSWERS = (("convertBig5", "big5-convertbig5"), ("convertBig5UAO", "big5-uao"),
            ("convertBig5HKSCS", "big5hkscs-whatwg"), ("utf-8", "utf-8"), ("unknown", None))


def detect(data):
    """Which Big5 data is, as the programs' --detect answers: a Detection.

    data: a bytes-like object, taken as a whole text; a str raises TypeError.

    program is "convertBig5", "convertBig5UAO" or "convertBig5HKSCS" (the
    program whose output is closest to the text the data was made from;
    "convertBig5" when the three read it alike, ASCII included), "utf-8" or
    "unknown" (not Big5 text: another encoding, binary). codec is the name of
    the codec that decodes it ("big5-convertbig5", "big5-uao",
    "big5hkscs-whatwg", "utf-8"), None for "unknown"; evidence the reasons in
    words, as --detect prints them in parentheses:

        >>> convertbig5.detect("中文字".encode("big5"))
        Detection(program='convertBig5', codec='big5-convertbig5', evidence='the three programs read all 3 codes alike; 0 units without a character')
    """
    answer, line = _convertbig5.detect(data)
    program, codec = _ANSWERS[answer]
    return Detection(program, codec, line[len(program) + 2:-1])


def _table(table):
    try:
        return TABLES[table]
    except (KeyError, TypeError):
        raise ValueError(f"unknown table {table!r}: one of {', '.join(TABLES)}") from None


def decode(data, table="big5", errors="space", threads=None):
    """Decodes Big5 bytes to a str, as the program of the table converts them.

    data: a bytes-like object (bytes, bytearray, memoryview, ...); a str raises
        TypeError.
    table: "big5" (convertBig5: Big5 with the code page 950 additions), "uao"
        (convertBig5UAO: Big5-UAO 2.50) or "hkscs" (convertBig5HKSCS: Big5 with
        HKSCS-2008); any other value raises ValueError.
    errors: what a unit with no character (a byte 0x80, a lead byte whose pair
        has no character, a lead byte at the end) becomes: "space" (the
        default) one space, as the programs write; "replace" U+FFFD; "strict"
        raises UnicodeDecodeError at the first such unit (its start and end
        are byte offsets in data); any name given to codecs.register_error
        (e.g. "ignore", "backslashreplace") works too, and an unknown name
        raises LookupError at the first bad unit.

    threads: how many threads may convert an input of 1 MiB or more (with
        errors "space", "replace" or "strict"): None or 0 (the default) lets
        the module choose (CONVERTBIG5_THREADS when it is set, else one
        thread for decode, whose one-thread path is the faster up to about
        six CPUs, and one for each CPU the process may use for to_utf8), 1 converts on the calling thread
        alone, N on up to N (at most 64); the result is the same. Not an
        int raises TypeError, a negative int or one above 64 ValueError.

    Returns the whole text as a str, colour sequences and two-colour
    characters as the programs write them.
    """
    return _convertbig5.decode(data, _table(table), errors, True, threads)[0]


def to_utf8(data, table="big5", errors="space", threads=None):
    """Converts Big5 bytes to UTF-8 bytes without making a str.

    Takes the arguments of decode() (data, table, errors, threads, with the
    same errors raised) and returns bytes: decode(data, table, errors) encoded in
    UTF-8. With the default errors ("space") it is byte for byte the output
    of the table's program (convertBig5, convertBig5UAO, convertBig5HKSCS).
    """
    return _convertbig5.to_utf8(data, _table(table), errors, threads)


def encode(text, table="big5", errors="replace", threads=None):
    """Encodes a str to the Big5 variant of the table, as the programs' -r does.

    text: a str; anything else raises TypeError.
    table: "big5", "uao" or "hkscs", as for decode(); any other value raises
        ValueError.
    errors: what a character with no code (lone surrogates too) becomes:
        "replace" (the default) '?', as the programs write; "strict" raises
        UnicodeEncodeError for the run of such characters (its start and end
        are indices in text); "ignore" nothing; any name given to
        codecs.register_error ("xmlcharrefreplace", "backslashreplace",
        "namereplace", "surrogateescape", ...) works too: a str it returns is
        encoded with the same table (and raises UnicodeEncodeError when it
        has a character with no code), bytes are written as they are, and the
        encoding goes on where it says.
    threads: as for decode(): how many threads may encode a text of 1 Mi
        characters or more with errors "strict", "replace" or "ignore"; the
        result is the same.

    Returns bytes. ASCII is copied; in "hkscs" U+00CA and U+00EA followed by
    U+0304 or U+030C write the code of the pair; a U+FEFF at the start is
    dropped. For text with no lone surrogate, it is
    from_utf8(text.encode("utf-8"), table) with the errors given.
    """
    return _convertbig5.encode(text, _table(table), errors, threads)[0]


def from_utf8(data, table="big5", threads=None):
    """Converts UTF-8 bytes to the Big5 variant of the table without a str.

    data: a bytes-like object; table as for encode(). Returns bytes, byte for
    byte the output of the table's program with -r: '?' for each character
    with no code and for each maximal piece of bytes that is not UTF-8, a
    U+FEFF at the start dropped. threads is checked as for decode(); the
    conversion runs on the calling thread.
    """
    return _convertbig5.from_utf8(data, _table(table), threads)


class IncrementalDecoder(codecs.IncrementalDecoder):
    """Decodes a stream given in pieces of any size, as codecs.IncrementalDecoder.

    IncrementalDecoder(errors="strict", table="big5"): errors and table as for
    decode() (but "strict" by default, as for every codec); errors may be
    changed between calls. decode(input, final=False) returns the str of the
    bytes so far; the str of all pieces, the last with final=True, is
    decode(whole stream, table, errors). Between calls it holds at most the few
    bytes that the next piece can change (a lead byte and unfinished colour
    sequences): getstate() returns them as (bytes, 0), setstate() takes them
    back, reset() drops them. With "strict", the error's offsets count from the
    first held byte, and after the error the state is that before the call.
    """

    def __init__(self, errors="strict", table="big5"):
        super().__init__(errors)
        self._decoder = _convertbig5.Decoder(_table(table))

    def decode(self, input, final=False):
        return self._decoder.decode(input, final, self.errors)

    def reset(self):
        self._decoder.reset()

    def getstate(self):
        return self._decoder.getstate()

    def setstate(self, state):
        self._decoder.setstate(state)


class IncrementalEncoder(codecs.IncrementalEncoder):
    """Encodes text given in pieces of any size, as codecs.IncrementalEncoder.

    IncrementalEncoder(errors="strict", table="big5"): errors and table as for
    encode() (but "strict" by default, as for every codec); errors may be
    changed between calls. encode(input, final=False) returns the bytes of the
    text so far; the bytes of all pieces, the last with final=True, are
    encode(whole text, table, errors). With "hkscs" a U+00CA or U+00EA at the
    end of a piece is held, as the next piece may complete its pair (final=True
    writes it). getstate() is an int: the held character times 2, plus 1 while
    nothing was encoded yet (a U+FEFF at the start is dropped); 0 is the middle
    of a stream with nothing held, as TextIOWrapper sets it when it appends to
    a file. setstate() takes such an int (TypeError for anything else,
    ValueError for an int that is no state), reset() starts over. With
    "strict", the error's indices count from the held character, and after
    the error the state is that before the call.
    """

    def __init__(self, errors="strict", table="big5"):
        super().__init__(errors)
        self._encoder = _convertbig5.Encoder(_table(table))

    def encode(self, input, final=False):
        return self._encoder.encode(input, final, self.errors)

    def reset(self):
        self._encoder.reset()

    def getstate(self):
        return self._encoder.getstate()

    def setstate(self, state):
        self._encoder.setstate(state)


class _StreamWriter(codecs.StreamWriter):
    """A stream writer that holds what the next write may complete (the
    first of an HKSCS pair) and writes it at reset() and close()."""

    table = 0

    def __init__(self, stream, errors="strict"):
        super().__init__(stream, errors)
        self._encoder = _convertbig5.Encoder(self.table)

    def write(self, object):
        self.stream.write(self._encoder.encode(object, False, self.errors))

    def writelines(self, list):
        self.write("".join(list))

    def reset(self):
        data = self._encoder.encode("", True, self.errors)
        if data:
            self.stream.write(data)

    def close(self):
        self.reset()
        self.stream.close()

    def __exit__(self, type, value, tb):
        self.close()


class _StreamReader(codecs.StreamReader):
    table = 0

    def decode(self, input, errors="strict"):
        # StreamReader.read passes the bytes kept from the last call followed
        # by the new ones; when input is the kept bytes alone, the stream has
        # ended, and a lead byte there is a unit with no character.
        final = len(input) == len(self.bytebuffer)
        return _convertbig5.decode(input, self.table, errors, final)


def _codec_info(name):
    table = TABLES[CODECS[name]]

    def decode(input, errors="strict"):
        return _convertbig5.decode(input, table, errors, True)

    def encode(input, errors="strict"):
        return _convertbig5.encode(input, table, errors)

    class Decoder(IncrementalDecoder):
        def __init__(self, errors="strict"):
            super().__init__(errors, CODECS[name])

    class Encoder(IncrementalEncoder):
        def __init__(self, errors="strict"):
            super().__init__(errors, CODECS[name])

    class Reader(_StreamReader):
        pass

    class Writer(_StreamWriter):
        pass

    Reader.table = table
    Writer.table = table
    return codecs.CodecInfo(
        name=name,
        encode=encode,
        decode=decode,
        incrementalencoder=Encoder,
        incrementaldecoder=Decoder,
        streamreader=Reader,
        streamwriter=Writer,
    )


# codecs.lookup gives the search function the name in lower case with
# hyphens and spaces made underscores.
_LOOKUP = {name.replace("-", "_"): name for name in CODECS}


def _search(name):
    name = _LOOKUP.get(name.lower().replace("-", "_").replace(" ", "_"))
    return _codec_info(name) if name else None


def _space(exc):
    """The error handler "space": one space for each unit with no character."""
    if isinstance(exc, (UnicodeDecodeError, UnicodeEncodeError, UnicodeTranslateError)):
        return " ", exc.end
    raise TypeError(f"don't know how to handle {type(exc).__name__} in error callback")


codecs.register(_search)
try:
    codecs.lookup_error("space")
except LookupError:
    codecs.register_error("space", _space)
