"""Big5 text to str with the converter of the convertBig5 programs.

    import convertbig5
    text = convertbig5.decode(data, table="uao")      # the programs' output, as str
    utf8 = convertbig5.to_utf8(data, table="uao")     # the same, as UTF-8 bytes
    with open(path, encoding="big5-uao") as f: ...    # codecs registered on import

Tables: "big5" (convertBig5: Big5 and the code page 950 additions), "uao"
(convertBig5UAO: Big5-UAO 2.50, the PTT BBS's), "hkscs" (convertBig5HKSCS: the
WHATWG Encoding Standard's Big5, HKSCS-2008). Two-colour characters (a colour
sequence between lead and trail byte) are converted as the programs do.

A unit with no character (a byte 0x80, a lead byte whose pair has no character,
with the byte after it when that is 0x80 or above and alone otherwise, a lead
byte at the end) goes to the error handler named by errors: "space" writes a
space, as the programs do (the default of decode and to_utf8); "strict" raises
UnicodeDecodeError; "replace" writes U+FFFD; any other handler of
codecs.register_error works too.

Inputs of 1 MiB or more are converted by one thread for each CPU the process
may use (errors "space", "replace" and "strict"), with the same output.

The codecs decode only: big5-convertbig5, big5-uao and big5hkscs-whatwg (also
spelt with underscores, any case). Through them errors defaults to "strict", as
for every codec: data.decode("big5-uao") raises on bad input, and
data.decode("big5-uao", "space") gives the programs' output. Encoding raises
NotImplementedError. Python's own big5, cp950 and big5hkscs codecs are not
touched.

**open(path, "w", encoding="big5-uao") empties an existing file before any
codec code runs (open() truncates the file, then looks the codec up); only the
first write then raises NotImplementedError. Never open a file you keep with
one of these codecs in a mode that truncates ("w", "w+").** Mode "a" leaves the
file as it was (the write raises before anything is written) and "r+" reads.

__version__ is the version of the package (that of the convertBig5 programs).
"""

import codecs

from . import _convertbig5
from ._version import __version__  # written into the wheel from pyproject.toml

__all__ = ["decode", "to_utf8", "IncrementalDecoder", "TABLES", "CODECS", "__version__"]

# Table name -> number in the converter.
TABLES = {"big5": 0, "uao": 1, "hkscs": 2}
# Codec name -> table name.
CODECS = {"big5-convertbig5": "big5", "big5-uao": "uao", "big5hkscs-whatwg": "hkscs"}


def _table(table):
    try:
        return TABLES[table]
    except (KeyError, TypeError):
        raise ValueError(f"unknown table {table!r}: one of {', '.join(TABLES)}") from None


def decode(data, table="big5", errors="space"):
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

    Returns the whole text as a str, colour sequences and two-colour
    characters as the programs write them. Inputs of 1 MiB or more are
    converted by several threads, with the same result.
    """
    return _convertbig5.decode(data, _table(table), errors, True)[0]


def to_utf8(data, table="big5", errors="space"):
    """Converts Big5 bytes to UTF-8 bytes without making a str.

    Takes the arguments of decode() (data, table, errors, with the same
    errors raised) and returns bytes: decode(data, table, errors) encoded in
    UTF-8. With the default errors ("space") it is byte for byte the output
    of the table's program (convertBig5, convertBig5UAO, convertBig5HKSCS).
    """
    return _convertbig5.to_utf8(data, _table(table), errors)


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


class _StreamReader(codecs.StreamReader):
    table = 0

    def decode(self, input, errors="strict"):
        # StreamReader.read passes the bytes kept from the last call followed
        # by the new ones; when input is the kept bytes alone, the stream has
        # ended, and a lead byte there is a unit with no character.
        final = len(input) == len(self.bytebuffer)
        return _convertbig5.decode(input, self.table, errors, final)


def _no_encoding(name):
    return NotImplementedError(f"{name}: convertbig5 decodes only; no encoder")


def _codec_info(name):
    table = TABLES[CODECS[name]]

    def decode(input, errors="strict"):
        return _convertbig5.decode(input, table, errors, True)

    def no_encoder(input, errors="strict"):
        if input:
            raise _no_encoding(name)
        return b"", 0

    class Decoder(IncrementalDecoder):
        def __init__(self, errors="strict"):
            super().__init__(errors, CODECS[name])

    # Encoders raise when there is text to encode, so that codecs.open and
    # files opened for reading and writing can still read.
    class Encoder(codecs.IncrementalEncoder):
        def encode(self, input, final=False):
            return no_encoder(input)[0]

    class Reader(_StreamReader):
        pass

    class Writer(codecs.StreamWriter):
        encode = staticmethod(no_encoder)

    Reader.table = table
    return codecs.CodecInfo(
        name=name,
        encode=no_encoder,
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
