// The encoding tables of the Big5 variants, as the encoder reads them, and how
// they are spread at compile time from the generated rows
// (src/tables/rows/*_encode.h; variants/variants.cpp spreads them).
#ifndef CONVERTBIG5_TABLES_ENCODE_TABLE_H
#define CONVERTBIG5_TABLES_ENCODE_TABLE_H

#include <cstddef>
#include <cstdint>

#include "tables/encode_rows.h"

// The code points one slot each: U+0000..U+FFFF.
constexpr std::size_t kEncodeSlots = 0x10000;

// The code points beyond U+FFFF that a table may have codes for: the ideographs
// of plane 2, U+20000..U+2FFFF (every such code of Big5-HKSCS is there).
constexpr std::uint32_t kAstralFirst = 0x20000;
constexpr std::uint32_t kAstralEnd = 0x30000;

// What the encoder reads of a variant's table. codes[c] is the code of code
// point c (U+0000..U+FFFF), 0 for none: the first byte in the high 8 bits, a
// code below 0x8000 being two ASCII bytes. Codes are 0 for U+0000..U+007F (ASCII
// is copied, never looked up), for the surrogates D800..DFFF and for U+FEFF.
// When plane2, codes[c - 0x10000] is the code of c in U+20000..U+2FFFF; other
// code points beyond U+FFFF have none. One slot past the last is 0, so that a
// read of four bytes from any slot stays in the table. pairs[0, pairCount) are
// the codes of two code points, both U+0080..U+07FF (two UTF-8 bytes each), in
// ascending order of (first, second). oneWay[0, oneWayCount) are the one-way
// rows, in ascending order of code point, whose characters have 0 in codes: a
// code that the variant's decoder reads as another character (or as two ASCII
// characters), written all the same and counted as a change.
struct EncodeTable {
    const std::uint16_t* codes;
    bool plane2;
    const EncodePairRow* pairs;
    std::int32_t pairCount;
    const EncodeRow* oneWay;
    std::int32_t oneWayCount;
};

// The slots of a variant's code points: U+0000..U+FFFF, then U+20000..U+2FFFF
// when Slots is twice kEncodeSlots, then the 0 past the last.
template <std::size_t Slots>
struct EncodeSlots {
    std::uint16_t codes[Slots + 2];
};

// Called where rows break what the functions below state. It is not constexpr,
// so reaching it while the compiler builds a table stops the compile, and it has
// no definition, so a call at run time would not link (a throw needs exceptions,
// which the WebAssembly module is built without).
void badEncodeRows(const char* why);

// Spreads rows (strictly ascending code points from U+0080, never a surrogate
// or U+FEFF, codes not 0, beyond U+FFFF only in plane 2 and only when Slots has
// room for it) into slots. A row that breaks this stops the compile.
template <std::size_t Slots, std::size_t N>
constexpr EncodeSlots<Slots> spreadEncodeRows(const EncodeRow (&rows)[N]) {
    static_assert(Slots == kEncodeSlots || Slots == 2 * kEncodeSlots, "the BMP, or it and plane 2");
    EncodeSlots<Slots> t{};
    std::uint32_t last = 0x7F;
    for (const EncodeRow& r : rows) {
        if (r.codePoint <= last) {
            badEncodeRows("rows not in ascending order, or an ASCII row");
        }
        last = r.codePoint;
        if ((r.codePoint & 0xFFFFF800u) == 0xD800u || r.codePoint == 0xFEFF || r.code == 0) {
            badEncodeRows("a row the encoder cannot take");
        }
        if (r.codePoint < kEncodeSlots) {
            t.codes[r.codePoint] = r.code;
        } else if (r.codePoint >= kAstralFirst && r.codePoint < kAstralEnd &&
                   Slots == 2 * kEncodeSlots) {
            t.codes[r.codePoint - kEncodeSlots] = r.code;
        } else {
            badEncodeRows("a code point beyond U+FFFF with no slot");
        }
    }
    return t;
}

// Checks one-way rows against the two-way ones of slots: strictly ascending
// code points from U+0080, never a surrogate or U+FEFF, codes not 0, none with
// a code in slots (which spreadEncodeRows filled from the two-way rows). One
// that breaks it stops the compile. Returns true.
template <std::size_t Slots, std::size_t N>
constexpr bool checkOneWayRows(const EncodeSlots<Slots>& slots, const EncodeRow (&rows)[N]) {
    std::uint32_t last = 0x7F;
    for (const EncodeRow& r : rows) {
        if (r.codePoint <= last || (r.codePoint & 0xFFFFF800u) == 0xD800u ||
            r.codePoint == 0xFEFF || r.code == 0 || r.codePoint >= kEncodeSlots ||
            slots.codes[r.codePoint] != 0) {
            badEncodeRows("a one-way row the encoder cannot take");
        }
        last = r.codePoint;
    }
    return true;
}

// Whether rows have code points beyond U+FFFF.
template <std::size_t N>
constexpr bool hasAstralRows(const EncodeRow (&rows)[N]) {
    return N > 0 && rows[N - 1].codePoint >= kEncodeSlots;
}

// Checks the pair rows as EncodeTable states them; one that breaks it stops
// the compile. Returns true.
template <std::size_t N>
constexpr bool checkEncodePairs(const EncodePairRow (&pairs)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        const EncodePairRow& p = pairs[i];
        if (p.first < 0x80 || p.first > 0x7FF || p.second < 0x80 || p.second > 0x7FF ||
            p.code == 0) {
            badEncodeRows("a pair whose code points are not of two UTF-8 bytes");
        }
        if (i > 0 && (pairs[i - 1].first > p.first ||
                      (pairs[i - 1].first == p.first && pairs[i - 1].second >= p.second))) {
            badEncodeRows("pairs not in ascending order");
        }
    }
    return true;
}

// The two-way code of code point c (any value) in table t; 0 when it has none
// (and for c below 0x80, which the encoder copies, and for a one-way row).
inline std::uint16_t encodeCode(const EncodeTable& t, std::uint32_t c) {
    if (c < kEncodeSlots) {
        return t.codes[c];
    }
    return t.plane2 && c >= kAstralFirst && c < kAstralEnd ? t.codes[c - kEncodeSlots] : 0;
}

// The code of one-way row of code point c (any value) in table t, found by
// halving; 0 when c has none.
inline std::uint16_t encodeOneWayCode(const EncodeTable& t, std::uint32_t c) {
    std::int32_t lo = 0;
    std::int32_t hi = t.oneWayCount;
    while (lo < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (t.oneWay[mid].codePoint < c) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < t.oneWayCount && t.oneWay[lo].codePoint == c ? t.oneWay[lo].code : 0;
}

// Whether first begins a pair of table t.
inline bool isPairFirst(const EncodeTable& t, std::uint32_t first) {
    for (std::int32_t i = 0; i < t.pairCount; ++i) {
        if (t.pairs[i].first == first) {
            return true;
        }
    }
    return false;
}

// The code of first followed by second in table t; 0 when the two have none.
inline std::uint16_t encodePairCode(const EncodeTable& t, std::uint32_t first,
                                    std::uint32_t second) {
    for (std::int32_t i = 0; i < t.pairCount; ++i) {
        if (t.pairs[i].first == first && t.pairs[i].second == second) {
            return t.pairs[i].code;
        }
    }
    return 0;
}

#endif
