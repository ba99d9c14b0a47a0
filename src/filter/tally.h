// What the reverse direction (UTF-8 to Big5) wrote as '?': how many characters
// had no code and how many byte sequences were not UTF-8, and the first of
// them, with its line and column. The text is tallied piece by piece in input
// order; line and column are counted only up to the first substitute.
#ifndef CONVERTBIG5_FILTER_TALLY_H
#define CONVERTBIG5_FILTER_TALLY_H

#include <cstdint>
#include <cstdio>

#include "encode/encode.h"

// A place in the text: the LFs before it, and the characters after the last of
// them (all before it when there is none, hadLf false).
struct TextPlace {
    std::int64_t lfs;
    std::int64_t characters;
    bool hadLf;
};

// The substitutes of one piece of text: their counts, the first one (kind None:
// there is none), and, when measured, the place of the first in the piece (or of
// the piece's end when there is none).
struct PieceTally {
    std::int64_t noCode;
    std::int64_t notUtf8;
    EncodeSubstituteKind firstKind;
    std::uint32_t firstCodePoint;  // NoCode: the character
    unsigned char firstBytes[4];   // NotUtf8: the bytes, firstLength of them
    std::int32_t firstLength;
    TextPlace place;
};

// The substitutes of all the text so far. While firstKind is None, line and
// column are those of the end of the text so far (column - 1 characters since
// the last LF); after, those of the first substitute, 1-based.
struct SubstituteTally {
    std::int64_t noCode;
    std::int64_t notUtf8;
    EncodeSubstituteKind firstKind;
    std::uint32_t firstCodePoint;
    unsigned char firstBytes[4];
    std::int32_t firstLength;
    std::int64_t line;
    std::int64_t column;
};

// An empty tally: no substitute, at line 1, column 1.
constexpr SubstituteTally kNoSubstitutes = {0, 0, EncodeSubstituteKind::None, 0, {}, 0, 1, 1};

// The progress of tail, a conversion of the text at tailAt after the one of
// head (which read tailAt bytes), joined to head's: the counts added, the first
// substitute the head's or else the tail's (its offset counted from the head's
// start), read and written added.
Big5EncodeProgress joinProgress(const Big5EncodeProgress& head, const Big5EncodeProgress& tail,
                                std::int32_t tailAt);

// The tally of text[0, len), the text that a conversion with progress p read
// (p.firstOffset counted from text; p.read is len or less and is not read
// here). With measure, also counts the LFs and characters (bytes other than
// 80..BF: all before the first substitute is UTF-8) up to the first substitute
// or len; a U+FEFF that textStart drops is no character. Reads text[0, len).
PieceTally tallyPiece(const char* text, std::int32_t len, const Big5EncodeProgress& p,
                      bool textStart, bool measure);

// Adds piece, the text just after all that t has tallied, to t. piece.place must
// have been measured while t has no first substitute.
void addPiece(SubstituteTally& t, const PieceTally& piece);

// Writes one line to f, program's name first: what t counted and the first,
// e.g. "convertBig5: 1 character has no Big5 code, written as '?' (first at line
// 1, column 3: U+1F600)". variant names the code ("Big5", "Big5-UAO"). t has a
// first substitute.
void printSubstitutes(std::FILE* f, const char* program, const char* variant,
                      const SubstituteTally& t);

#endif
