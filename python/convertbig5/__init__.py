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
"""

import codecs

from . import _convertbig5

__all__ = ["decode", "to_utf8", "IncrementalDecoder", "TABLES", "CODECS"]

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
    """Decodes the Big5 bytes-like object data with table; returns a str."""
    return _convertbig5.decode(data, _table(table), errors, True)[0]


def to_utf8(data, table="big5", errors="space"):
    """What decode(data, table, errors).encode("utf-8") gives, without the str:
    with the default errors, the output of the program of that table."""
    return _convertbig5.to_utf8(data, _table(table), errors)


class IncrementalDecoder(codecs.IncrementalDecoder):
    """Decodes a stream given in pieces of any size: the output of the whole
    stream is that of decode(). Holds at most the few bytes that the next piece
    can change (a lead byte and unfinished colour sequences)."""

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
