// What a conversion wrote as a substitute, or stopped in front of (--strict):
// from UTF-8 to Big5 ('?'), how many characters had no code and how many byte
// sequences were not UTF-8, and how many characters were written as a code that
// reads back as another (changed); from Big5 (a space), how many units had no
// character, counted as invalid with kind Invalid (their bytes). And the first
// of them all, with its line, column and byte offset. The text is tallied piece by
// piece in input order; line and column are counted only up to the first
// substitute.
#ifndef CONVERTBIG5_FILTER_TALLY_H
#define CONVERTBIG5_FILTER_TALLY_H

#include <cstdint>
#include <cstdio>

#include "encode/encode.h"
#include "tables/table.h"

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
    std::int64_t invalid;
    std::int64_t changed;
    SubstituteKind firstKind;
    std::uint32_t firstCodePoint;  // NoCode, Changed: the character
    std::uint16_t firstCode;       // Changed: the code written for it
    unsigned char firstBytes[4];   // the bytes, firstLength of them
    std::int32_t firstLength;
    TextPlace place;
    std::int64_t before;  // the bytes in front of the first (all of the piece without one)
};

// The substitutes of all the text so far. While firstKind is None, line and
// column are those of the end of the text so far (column - 1 characters since
// the last LF), offset its length; after, those of the first substitute,
// 1-based, and the bytes in front of it.
struct SubstituteTally {
    std::int64_t noCode;
    std::int64_t invalid;
    std::int64_t changed;
    SubstituteKind firstKind;
    std::uint32_t firstCodePoint;
    std::uint16_t firstCode;
    unsigned char firstBytes[4];
    std::int32_t firstLength;
    std::int64_t line;
    std::int64_t column;
    std::int64_t offset;
};

// An empty tally: no substitute, at line 1, column 1.
constexpr SubstituteTally kNoSubstitutes = {0, 0, 0, SubstituteKind::None, 0, 0, {}, 0, 1, 1, 0};

// The progress of tail, a conversion of the text at tailAt after the one of
// head (which read tailAt bytes), joined to head's: the counts added, the first
// substitute the head's or else the tail's (its offset counted from the head's
// start), read and written added.
Big5Progress joinProgress(const Big5Progress& head, const Big5Progress& tail, std::int32_t tailAt);

// The tally of text[0, len), the text that a conversion with progress p read
// (p.firstOffset and p.firstChangedOffset counted from text, at len when the
// conversion stopped there; the first of the two is the piece's first;
// p.read is not read here). With measure, also counts the LFs and characters up
// to the first substitute or len: with big5 false, bytes other than 80..BF (all
// before the first substitute is UTF-8), and a U+FEFF that textStart drops is
// no character; with big5, the units of Big5 text (an ASCII byte, a pair, a
// lead byte with colour sequences and its trail byte one and one for each of
// their bytes, as written). given: the bytes of text the conversion was given
// (len at most); from Big5 a lead byte alone is shown with the byte after it
// when there is one ("A4 0A"), which is not part of it. Reads text[0, len) and
// the bytes shown of the first substitute.
PieceTally tallyPiece(const char* text, std::int32_t len, const Big5Progress& p, std::int32_t given,
                      bool textStart, bool measure, bool big5);

// Adds piece, the text just after all that t has tallied, to t. piece.place must
// have been measured while t has no first substitute.
void addPiece(SubstituteTally& t, const PieceTally& piece);

// What the messages name: the program, its variant's name ("Big5",
// "Big5-UAO"), and the table it decodes with, which tells what a code of a
// changed character reads back as.
struct MessageContext {
    const char* program;
    const char* variant;
    const Big5Table* table;
};

// Writes one line to f, program's name first: what t counted and the first,
// e.g. "convertBig5: 1 character has no Big5 code, written as '?' (first at line
// 1, column 3: U+1F600)" or "convertBig5UAO: 2 characters written as a code read
// back as another (first at line 4, column 9: U+2020 † as A1CF ＋)" (reverse:
// from UTF-8), or "convertBig5: 2 byte sequences have no character, written as
// spaces (first at line 3, column 7: A4 0A)". t has a first.
void printSubstitutes(std::FILE* f, const MessageContext& m, const SubstituteTally& t,
                      bool reverse);

// Writes one line to f on the unit a strict conversion stopped in front of,
// t's first: "convertBig5: no character for A4 0A at line 3, column 7 (byte
// 52)", "... no Big5 code for U+1F600 at ...", "... not UTF-8: E4 B8 at ..." or
// "... no Big5-UAO code that reads back as U+2020 † (A1CF reads as ＋) at ...";
// looks: what came before looks like the output's encoding already, which the
// line adds ("(the input looks like UTF-8 already)").
void printStop(std::FILE* f, const MessageContext& m, const SubstituteTally& t, bool reverse,
               bool looks);

// Writes one line to f on one unit that --report=all lists, t's first, as grep
// -n places a line: "convertBig5: 3:7: byte 52: A4 0A has no character,
// written as a space", "... U+1F600 has no Big5 code, written as '?'", "...
// E4 B8 is not UTF-8, written as '?'" or "... U+2020 † written as A1CF, which
// reads back as ＋".
void printUnit(std::FILE* f, const MessageContext& m, const SubstituteTally& t, bool reverse);

// Writes one line to f: the input looks like UTF-8 (utf8) or Big5 already.
void printLooksLike(std::FILE* f, const char* program, bool utf8);

#endif
