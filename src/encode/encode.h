// The encoder: text to a Big5 variant, with one of the tables of
// tables/encode_table.h, from each form a caller may hold it in: UTF-8, UTF-16 in the
// processor's byte order, and the three forms of one unit a character
// (Latin-1, UCS-2, UCS-4: the 1, 2 and 4 bytes a character of a Python str).
#ifndef CONVERTBIG5_ENCODE_H
#define CONVERTBIG5_ENCODE_H

#include <cstdint>

#include "progress.h"
#include "tables/encode_table.h"

// The most bytes a stream conversion leaves for the next input: an unfinished
// UTF-8 sequence (three bytes at most), or the first character of a pair (two
// bytes) and the first byte of a second that may complete it.
constexpr std::int32_t kEncodeMaxHeld = 3;

// The most units a stream conversion of UTF-16, UCS-2 or UCS-4 leaves for the
// next input: the high half of a pair, or a character that a pair may begin
// with (Latin-1 leaves none).
constexpr std::int32_t kEncodeMaxHeldUnits = 1;

// The byte written for a character with no code and for each piece of input
// that is not UTF-8.
constexpr char kEncodeSubstitute = '?';

// The room dst needs for len bytes of input: len. No unit writes more bytes
// than it reads (ASCII 1 to 1, a character of 2..4 bytes to 2 or to '?', each
// piece that is not UTF-8 to one '?', the leading U+FEFF to nothing).
constexpr std::int64_t encodeRoom(std::int64_t len) { return len; }

// The room dst needs for len units of UTF-16, Latin-1, UCS-2 or UCS-4: two
// bytes a unit (a code for a character of one unit).
constexpr std::int64_t encodeUnitsRoom(std::int64_t len) { return 2 * len; }

// How a conversion runs. stream: the text goes on after this input, so it stops
// in front of the bytes that the next ones may change (an unfinished UTF-8
// sequence, a character that a pair may begin with and what may follow it:
// kEncodeMaxHeld bytes at most), which the caller puts in front of the next
// input; without it the input ends here, and an unfinished sequence is not
// UTF-8. strict: the conversion stops in front of the first character with no
// code or piece that is not UTF-8, instead of writing '?'. textStart: src
// begins the text, so a U+FEFF at src[0] is dropped (a stream passes true until
// a call has read something). room: the bytes dst has; with less than the
// conversion's room (encodeRoom, encodeUnitsRoom) it stops in front of the
// first unit whose output does not fit (ConvertStop::OutputFull), and stores
// nothing past dst[room - 1].
struct EncodeMode {
    bool stream;
    bool strict;
    bool textStart;
    std::int32_t room = INT32_MAX;
};

// Converts UTF-8 src[0, len) with table into dst, which has room for
// encodeRoom(len) bytes, and reads nothing past src[len - 1]. ASCII (NUL, ESC,
// CR and LF included) is copied; a character with a code writes its two bytes;
// a pair of the table (U+00CA U+0304 in Big5-HKSCS) writes the pair's code, its
// first character alone its own code; a character of a one-way row writes its
// code and is counted as changed (strict: the conversion stops in front of
// it). Everything else writes '?', as mode says.
// Writes no NUL; dst past written is left unspecified (the conversion may store
// there within the room).
Big5Progress encodeUtf8Text(const EncodeTable& table, const char* src, std::int32_t len, char* dst,
                            const EncodeMode& mode);

// The same from the other forms: src[0, len) units, dst with room for
// encodeUnitsRoom(len) bytes, and read, the offsets and lengths of the
// progress in units. A unit that is not text (counted as invalid, kind
// Invalid, like a piece that is not UTF-8) is a surrogate alone (in UTF-16 a
// high one not followed by a low one, or a low one after no high one; in UCS-2
// and UCS-4 every surrogate) and, in UCS-4, a value past U+10FFFF. A U+FEFF at
// src[0] of textStart is dropped (Latin-1 has none). stream: UTF-16 stops in
// front of a high surrogate at the end; UTF-16, UCS-2 and UCS-4 in front of a
// character that a pair may begin with at the end (kEncodeMaxHeldUnits).
// Latin-1 has no second of a pair, so its firsts always write their own code.
Big5Progress encodeUtf16Text(const EncodeTable& table, const std::uint16_t* src, std::int32_t len,
                             char* dst, const EncodeMode& mode);
Big5Progress encodeLatin1Text(const EncodeTable& table, const unsigned char* src, std::int32_t len,
                              char* dst, const EncodeMode& mode);
Big5Progress encodeUcs2Text(const EncodeTable& table, const std::uint16_t* src, std::int32_t len,
                            char* dst, const EncodeMode& mode);
Big5Progress encodeUcs4Text(const EncodeTable& table, const std::uint32_t* src, std::int32_t len,
                            char* dst, const EncodeMode& mode);

#endif
