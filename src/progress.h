// How far a conversion got, in either direction: what the decoder
// (decode/convert.h) and the encoder (encode/encode.h) return for every form,
// and what the filter and the C library read.
#ifndef CONVERTBIG5_PROGRESS_H
#define CONVERTBIG5_PROGRESS_H

#include <cstdint>

// Why a conversion stopped where it did.
enum class ConvertStop : std::uint8_t {
    Done,        // at the end of the input, or (stream) in front of what the next input decides
    AtUnit,      // strict: in front of a unit it writes no substitute for (first* tell it)
    OutputFull,  // in front of a unit whose output does not fit in what is left of the room
    Wider        // decoding to Latin-1 or UCS-2: in front of a unit the form cannot hold
};

// What the first unit written as a substitute (or stopped in front of) was.
enum class SubstituteKind : std::uint8_t {
    None,     // no such unit
    Invalid,  // not text of its form: Big5 with no character, a maximal piece
              // that is not UTF-8, a unit that is not text
    NoCode,   // encoding: a character with no code in the table (codePoint tells which)
    Changed   // encoding: a character of a one-way row, its code reads back as another
};

// How far a conversion got: units of src read and of dst written (bytes of
// Big5 and UTF-8, code units of the other forms), and why it stopped there.
// invalid and noCode count the units written as the substitute: invalid ones
// (Big5 units with no character; maximal pieces that are not UTF-8, as U+FFFD
// is counted in the Unicode Standard's practice: E4 B8 41 is one piece and
// 'A', C0 80 two; surrogates alone), and characters with no code. first* tell
// the first such unit of this call, or the one stopped in front of: its offset
// in src (-1 when there is none), its length (decoding: 1 for a byte 0x80 or a
// lead byte alone, before a byte below 0x80 or at the end; 2 for a lead byte
// and the byte 0x80..FF after it), its kind, and for NoCode and Changed its
// code point (0 otherwise). changed counts the characters of one-way rows
// written as their code; firstChanged* tell the first of this call, or the one
// stopped in front of (kind Changed): its offset in src (-1 when there is
// none), its code point and the code it is (or would be) written as.
struct Big5Progress {
    std::int32_t read;
    std::int32_t written;
    ConvertStop stop;
    std::int32_t invalid;
    std::int32_t noCode;
    std::int32_t firstOffset;
    std::int32_t firstLength;
    SubstituteKind firstKind;
    std::uint32_t firstCodePoint;
    std::int32_t changed;
    std::int32_t firstChangedOffset;
    std::uint32_t firstChangedCodePoint;
    std::uint16_t firstChangedCode;
};

// The progress of a conversion that read and wrote len units and found nothing
// to substitute or change.
constexpr Big5Progress progressOf(std::int32_t len) {
    return {len, len, ConvertStop::Done, 0, 0, -1, 0, SubstituteKind::None, 0, 0, -1, 0, 0};
}

#endif
