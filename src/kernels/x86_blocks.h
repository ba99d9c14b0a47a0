// The SSE2 paths that every x86 kernel uses: ASCII in blocks of 16 and 64
// bytes (for every text form), pairs in blocks of eight. Internal linkage, as kernels/units.h says.
#ifndef CONVERTBIG5_KERNELS_X86_BLOCKS_H
#define CONVERTBIG5_KERNELS_X86_BLOCKS_H

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/units.h"
#include "tables/table.h"

namespace {  // NOLINT(cert-dcl59-cpp): each kernel file needs its own copy

// Keeps a constant of a loop in a register. Compiled for AVX2, GCC builds some
// vector constants anew inside the loops, from a general register (three
// instructions each time), rather than keep them; a value that has passed
// through an empty asm is no constant to it.
template <class Vector>
CONVERTBIG5_INLINE Vector inRegister(Vector v) {
    __asm__("" : "+x"(v));
    return v;
}

// Stores the 16 bytes of x (ASCII: each below 0x80) as 16 units at out.
template <typename Unit>
CONVERTBIG5_INLINE void storeUnits16(Unit* out, __m128i x) {
    if constexpr (sizeof(Unit) == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
    } else {
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = _mm_unpacklo_epi8(x, zero);
        const __m128i hi = _mm_unpackhi_epi8(x, zero);
        if constexpr (sizeof(Unit) == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(lo, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(hi, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(hi, zero));
        }
    }
}

// Copies the bytes below 0x80 from p onwards to out (bytes of UTF-8 or
// Latin-1, or the units of a wider form), up to the first other byte or end,
// and moves both pointers past them: in blocks of 16 bytes, and of 64 for
// units of one byte (a block of 16 wider units is already two or four
// stores). Whole blocks are stored before they are tested, so out must have
// room for as many units as bytes remain from p to end (the room of one unit
// per input byte guarantees it).
template <typename Unit>
CONVERTBIG5_INLINE void copyAscii(const Byte*& p, const Byte* end, Unit*& out) {
    // Runs of ASCII between characters are often short (a colour sequence, a
    // space, a newline), so one block of 16 is tried before blocks of 64;
    // wider units go in blocks of 16 alone.
    const auto block16 = [&p, &out]() {
        const __m128i a = kept(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        storeUnits16(out, a);
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(a));
        const int n = high != 0 ? __builtin_ctz(high) : 16;
        p += n;
        out += n;
        return high == 0;
    };
    if constexpr (sizeof(Unit) == 1) {
        if (end - p >= 16 && !block16()) {
            return;
        }
        while (end - p >= 64) {
            const auto* in = reinterpret_cast<const __m128i*>(p);
            auto* to = reinterpret_cast<__m128i*>(out);
            const __m128i a = kept(_mm_loadu_si128(in));
            const __m128i b = kept(_mm_loadu_si128(in + 1));
            const __m128i c = kept(_mm_loadu_si128(in + 2));
            const __m128i d = kept(_mm_loadu_si128(in + 3));
            _mm_storeu_si128(to, a);
            _mm_storeu_si128(to + 1, b);
            _mm_storeu_si128(to + 2, c);
            _mm_storeu_si128(to + 3, d);
            if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
                const std::uint64_t high =
                    static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
                    static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
                    static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
                    static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
                const auto n = __builtin_ctzll(high);
                p += n;
                out += n;
                return;
            }
            p += 64;
            out += 64;
        }
    }
    while (end - p >= 16) {
        if (!block16()) {
            return;
        }
    }
    copyAsciiTail(p, end, out);
}

// The values of the eight slots in the 16-bit lanes of slot (each a slot of
// the table), looked up one by one in the array.
CONVERTBIG5_INLINE __m128i lookupEight(const std::uint16_t* slots, __m128i slot) {
    __m128i v = _mm_setzero_si128();
    v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 0)], 0);
    v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 1)], 1);
    v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 2)], 2);
    v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 3)], 3);
    v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 4)], 4);
    v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 5)], 5);
    v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 6)], 6);
    v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 7)], 7);
    return v;
}

// The bytes of the three-byte forms of the eight values (0x800 or above) in the
// 16-bit lanes of v: the first two of each form in a lane of firstTwo, the third
// in the low byte of a lane of third (its high byte 0).
struct Forms {
    __m128i firstTwo;
    __m128i third;
};

#if defined(__SSSE3__)
// A byte shuffle that packs four forms of four bytes (three bytes and 0, or the
// four of a special) into their length; 32 bytes, so that a row is found from
// the bits of its choice with one shift and one mask.
struct alignas(32) PackRow {
    std::uint8_t shuffle[16];
    std::uint8_t length;
    std::uint8_t unused[15];
};

// The rows for each choice of which forms are specials (bit k: form k).
struct PackFour {
    PackRow row[16];
};

constexpr PackFour makePackFour() {
    PackFour t{};
    for (unsigned m = 0; m < 16; ++m) {
        PackRow& r = t.row[m];
        unsigned o = 0;
        for (unsigned k = 0; k < 4; ++k) {
            for (unsigned b = 0; b < ((m >> k & 1u) != 0 ? 4u : 3u); ++b) {
                r.shuffle[o++] = static_cast<std::uint8_t>(4 * k + b);
            }
        }
        r.length = static_cast<std::uint8_t>(o);
        while (o < 16) {
            r.shuffle[o++] = 0x80;
        }
    }
    return t;
}

// The shuffles, made at compile time (a constant: no guard at run time).
CONVERTBIG5_INLINE const PackFour& packFour() {
    static constexpr PackFour kPack = makePackFour();
    return kPack;
}

// Packs the four forms of four bytes at forms with the row of their choice and
// stores them at out (16 bytes); returns the end of what it wrote.
CONVERTBIG5_INLINE char* putPackedFour(const std::uint8_t* forms, const PackRow& row, char* out) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(forms)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(row.shuffle))));
    return out + row.length;
}
#endif

CONVERTBIG5_INLINE Forms threeByteForms(__m128i v) {
    const __m128i sixBits = _mm_set1_epi16(0x3F);
    const __m128i markCont = _mm_set1_epi16(0x80);
    const __m128i b0 = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
    const __m128i b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), sixBits), markCont);
    const __m128i b2 = _mm_or_si128(_mm_and_si128(v, sixBits), markCont);
    return {_mm_or_si128(b0, _mm_slli_epi16(b1, 8)), b2};
}

// Writes the forms of the eight values of v (f: their three-byte forms) at out,
// where the pairs whose bits are set in special (bit k for pair k) stand for
// specials; returns the end of what it wrote (24 bytes and one more for each
// special). It stores at most 32 bytes from out.
CONVERTBIG5_INLINE char* putFormsWithSpecials(const std::uint8_t* specials, __m128i v, Forms f,
                                              unsigned special, char* out) {
    // Four bytes for each pair (a form of three and 0), the specials put in.
    alignas(16) std::uint8_t forms[32];
    alignas(16) std::uint16_t values[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(forms), _mm_unpacklo_epi16(f.firstTwo, f.third));
    _mm_store_si128(reinterpret_cast<__m128i*>(forms + 16),
                    _mm_unpackhi_epi16(f.firstTwo, f.third));
    _mm_store_si128(reinterpret_cast<__m128i*>(values), v);
    for (unsigned bits = special; bits != 0; bits &= bits - 1) {
        const auto k = static_cast<unsigned>(__builtin_ctz(bits));
        std::memcpy(forms + std::size_t{4} * k,
                    specials + std::size_t{4} * (values[k] - kSpecialBase), 4);
    }
#if defined(__SSSE3__)
    // Each half of four packed by one shuffle into its 12 to 16 bytes.
    const PackFour& pack = packFour();
    out = putPackedFour(forms, pack.row[special & 15u], out);
    return putPackedFour(forms + 16, pack.row[special >> 4], out);
#else
    for (unsigned k = 0; k < 8; ++k) {
        std::memcpy(out, forms + std::size_t{4} * k, 4);
        out += 3 + (special >> k & 1u);
    }
    return out;
#endif
}

// Converts blocks of eight pairs at once (at most MaxBlocks of them, when that
// is not negative) while every pair of the block has a lead byte FirstLead..FE
// and a three-byte form or, with Specials, stands for a special (four bytes),
// and moves p and out past them. The eight values are looked up one by one in
// the array and encoded together. A block stores 26 bytes for its 24, so it
// runs only while two more input bytes follow (their room takes the extra two);
// a block with specials writes 24 bytes and one more for each and stores up to
// 32, within the room of two bytes for each of its own 16 that a table with
// specials has (see kernels.h).
template <unsigned FirstLead, bool Specials, int MaxBlocks = -1>
CONVERTBIG5_INLINE void convertPairBlocks(const std::uint16_t* slots, const Byte*& p,
                                          const Byte* end, char*& out) {
    const __m128i lowByte = inRegister(_mm_set1_epi16(0x00FF));
    const __m128i belowLead = inRegister(_mm_set1_epi16(static_cast<short>(FirstLead - 1)));
    const __m128i leadFF = inRegister(_mm_set1_epi16(0xFF));
    const __m128i firstRow = inRegister(_mm_set1_epi16(static_cast<short>(FirstLead << 8)));
    const __m128i twoByteMax = inRegister(_mm_set1_epi16(0x7FF));
    const __m128i specialMask = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i specialBase = _mm_set1_epi16(static_cast<short>(kSpecialBase));
    const __m128i first3 = inRegister(_mm_set1_epi64x(0x0000000000FFFFFF));
    const __m128i second3 = inRegister(_mm_set1_epi64x(0x0000FFFFFF000000));
    for (int blocks = 0; (MaxBlocks < 0 || blocks < MaxBlocks) && end - p >= 18; ++blocks) {
        // Each 16-bit lane holds one pair: the lead byte low, the trail byte high.
        const __m128i pairs = kept(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128i lead = _mm_and_si128(pairs, lowByte);
        const __m128i isLead =
            _mm_and_si128(_mm_cmpgt_epi16(lead, belowLead), _mm_cmplt_epi16(lead, leadFF));
        if (_mm_movemask_epi8(isLead) != 0xFFFF) {
            return;
        }
        const __m128i code = _mm_or_si128(_mm_slli_epi16(pairs, 8), _mm_srli_epi16(pairs, 8));
        const __m128i slot = _mm_sub_epi16(code, firstRow);
        const __m128i v = lookupEight(slots, slot);
        // Values below 0x800 (and 0, no mapping) take the one-by-one path.
        const __m128i small = _mm_cmpeq_epi16(_mm_subs_epu16(v, twoByteMax), _mm_setzero_si128());
        if (_mm_movemask_epi8(small) != 0) {
            return;
        }
        const Forms f = threeByteForms(v);
        if (Specials) {
            // Bit k: pair k is a special, four bytes in place of three.
            const auto special = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
                _mm_cmpeq_epi16(_mm_and_si128(v, specialMask), specialBase), _mm_setzero_si128())));
            if (special != 0) {
                out = putFormsWithSpecials(specialsAfter(slots), v, f, special, out);
                p += 16;
                continue;
            }
        }
        // Four bytes per character (the fourth 0), then two characters of six
        // bytes in each 64-bit half.
        __m128i lo = _mm_unpacklo_epi16(f.firstTwo, f.third);
        __m128i hi = _mm_unpackhi_epi16(f.firstTwo, f.third);
        lo = _mm_or_si128(_mm_and_si128(lo, first3), _mm_and_si128(_mm_srli_epi64(lo, 8), second3));
        hi = _mm_or_si128(_mm_and_si128(hi, first3), _mm_and_si128(_mm_srli_epi64(hi, 8), second3));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_unpackhi_epi64(lo, lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 18), _mm_unpackhi_epi64(hi, hi));
        p += 16;
        out += 24;
    }
}

}  // namespace

#endif
