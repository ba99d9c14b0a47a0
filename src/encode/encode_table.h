// The encoding tables of the Big5 variants, as the encoder reads them: spread at
// compile time from the generated rows (src/tables/rows/*_encode.h).
#ifndef CONVERTBIG5_ENCODE_TABLE_H
#define CONVERTBIG5_ENCODE_TABLE_H

#include <cstddef>
#include <cstdint>

#include "tables/encode_rows.h"

// The code points one slot each: U+0000..U+FFFF.
constexpr std::size_t kEncodeSlots = 0x10000;

// The code points beyond U+FFFF that a table may have codes for: U+10000..U+3FFFF,
// in blocks of 64.
constexpr std::uint32_t kAstralFirst = 0x10000;
constexpr std::uint32_t kAstralEnd = 0x40000;
constexpr std::size_t kAstralBlockBits = 6;
constexpr std::size_t kAstralBlockSize = std::size_t{1} << kAstralBlockBits;
constexpr std::size_t kAstralBlocks = (kAstralEnd - kAstralFirst) >> kAstralBlockBits;

// What the encoder reads of a variant's table. codes[c] is the code of code
// point c (U+0000..U+FFFF), 0 for none: the first byte in the high 8 bits, a
// code below 0x8000 being two ASCII bytes. Codes are 0 for U+0000..U+007F (ASCII
// is copied, never looked up), for the surrogates D800..DFFF and for U+FEFF. A
// code point c in U+10000..U+3FFFF has the code
// astralCodes[astralIndex[(c - 0x10000) / 64] * 64 + c % 64] (block 0 holds
// only zeros); beyond U+3FFFF none. pairs[0, pairCount) are the codes of two
// code points, both U+0080..U+07FF (two UTF-8 bytes each), in ascending order of
// (first, second).
struct EncodeTable {
    const std::uint16_t* codes;
    const std::uint16_t* astralIndex;
    const std::uint16_t* astralCodes;
    const EncodePairRow* pairs;
    std::int32_t pairCount;
};

// The slots of a variant's code points below U+10000.
struct EncodeSlots {
    std::uint16_t codes[kEncodeSlots];
};

// Spreads rows (strictly ascending code points from U+0080 and below U+40000,
// never a surrogate or U+FEFF, codes not 0) into slots; the rows beyond U+FFFF
// are left out (see spreadAstralRows). A row that breaks this stops the compile.
template <std::size_t N>
constexpr EncodeSlots spreadEncodeRows(const EncodeRow (&rows)[N]) {
    EncodeSlots t{};
    std::uint32_t last = 0x7F;
    for (const EncodeRow& r : rows) {
        if (r.codePoint <= last) {
            throw "rows not in ascending order, or an ASCII row";  // stops the compile
        }
        last = r.codePoint;
        if ((r.codePoint & 0xFFFFF800u) == 0xD800u || r.codePoint == 0xFEFF || r.code == 0 ||
            r.codePoint >= kAstralEnd) {
            throw "a row the encoder cannot take";  // stops the compile
        }
        if (r.codePoint < kEncodeSlots) {
            t.codes[r.codePoint] = r.code;
        }
    }
    return t;
}

// The blocks of 64 code points beyond U+FFFF that rows have codes in, and the
// empty block 0.
template <std::size_t N>
constexpr std::size_t countAstralBlocks(const EncodeRow (&rows)[N]) {
    std::size_t n = 1;
    std::uint32_t lastBlock = 0;
    for (const EncodeRow& r : rows) {
        const std::uint32_t block = r.codePoint >> kAstralBlockBits;
        if (r.codePoint >= kAstralFirst && block != lastBlock) {
            ++n;
            lastBlock = block;
        }
    }
    return n;
}

// The code points beyond U+FFFF as EncodeTable reads them: an index of blocks
// and the blocks.
template <std::size_t Blocks>
struct AstralSlots {
    std::uint16_t index[kAstralBlocks];
    std::uint16_t codes[Blocks * kAstralBlockSize];
};

// Spreads the rows beyond U+FFFF into blocks (rows as spreadEncodeRows takes them).
template <std::size_t Blocks, std::size_t N>
constexpr AstralSlots<Blocks> spreadAstralRows(const EncodeRow (&rows)[N]) {
    AstralSlots<Blocks> t{};
    std::size_t used = 0;
    for (const EncodeRow& r : rows) {
        if (r.codePoint < kAstralFirst) {
            continue;
        }
        const std::size_t block = (r.codePoint - kAstralFirst) >> kAstralBlockBits;
        if (t.index[block] == 0) {
            t.index[block] = static_cast<std::uint16_t>(++used);
        }
        t.codes[std::size_t{t.index[block]} * kAstralBlockSize +
                (r.codePoint & (kAstralBlockSize - 1))] = r.code;
    }
    if (used + 1 != Blocks) {
        throw "blocks miscounted";  // stops the compile
    }
    return t;
}

// Checks the pair rows as EncodeTable states them; one that breaks it stops
// the compile. Returns true.
template <std::size_t N>
constexpr bool checkEncodePairs(const EncodePairRow (&pairs)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        const EncodePairRow& p = pairs[i];
        if (p.first < 0x80 || p.first > 0x7FF || p.second < 0x80 || p.second > 0x7FF ||
            p.code == 0) {
            throw "a pair whose code points are not of two UTF-8 bytes";  // stops the compile
        }
        if (i > 0 && (pairs[i - 1].first > p.first ||
                      (pairs[i - 1].first == p.first && pairs[i - 1].second >= p.second))) {
            throw "pairs not in ascending order";  // stops the compile
        }
    }
    return true;
}

// The code of code point c (any value) in table t; 0 when it has none (and for
// c below 0x80, which the encoder copies).
inline std::uint16_t encodeCode(const EncodeTable& t, std::uint32_t c) {
    if (c < kEncodeSlots) {
        return t.codes[c];
    }
    if (c >= kAstralEnd) {
        return 0;
    }
    const std::size_t i = (c - kAstralFirst) >> kAstralBlockBits;
    return t.astralCodes[std::size_t{t.astralIndex[i]} * kAstralBlockSize +
                         (c & (kAstralBlockSize - 1))];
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

// The encoding tables of the three programs: convertBig5's (Big5 with the code
// page 950 additions), Big5-UAO 2.50, and Big5-HKSCS (the only one with code
// points beyond U+FFFF and pairs). Built at compile time; nothing to set up.
EncodeTable big5PlainEncodeTable();
EncodeTable big5UaoEncodeTable();
EncodeTable big5HkscsEncodeTable();

#endif
