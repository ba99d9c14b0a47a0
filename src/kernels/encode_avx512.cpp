// The encoder's AVX-512 path: sixteen characters at a time from 64 bytes of
// UTF-8, their codes read from the table with one gather; 32 UTF-16 or UCS-2
// units (two gathers) and 16 UCS-4 units (one) at a time the same way. Compiled with the
// sets src/sources.txt names for it; run only where the processor has them all
// (encode/encode.cpp).
//
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector,
// which -Wmaybe-uninitialized reports in every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kernels/encode_paths.h"

#if defined(CONVERTBIG5_AVX512)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/encode_runs.h"

namespace {

// 0, 1, ..., 63.
alignas(64) constexpr std::uint8_t kIota[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// Sixteen three-byte characters in the first 48 bytes: the bits that tell the
// form (1110xxxx at 0, 3, ..., 45, 10xxxxxx between) and their values; and the
// bytes of character i in 32-bit lane i (the third twice, one copy unused).
struct ThreeByteLayout {
    std::uint8_t mask[64];
    std::uint8_t bits[64];
    std::uint8_t lanes[64];
};

constexpr ThreeByteLayout threeByteLayout() {
    ThreeByteLayout t{};
    for (std::size_t i = 0; i < 48; ++i) {
        t.mask[i] = i % 3 == 0 ? 0xF0 : 0xC0;
        t.bits[i] = i % 3 == 0 ? 0xE0 : 0x80;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        t.lanes[4 * i] = static_cast<std::uint8_t>(3 * i);
        t.lanes[4 * i + 1] = static_cast<std::uint8_t>(3 * i + 1);
        t.lanes[4 * i + 2] = static_cast<std::uint8_t>(3 * i + 2);
        t.lanes[4 * i + 3] = static_cast<std::uint8_t>(3 * i + 2);
    }
    return t;
}

alignas(64) constexpr ThreeByteLayout kThreeBytes = threeByteLayout();

// By the count of leading one bits of a character's first byte (0 for ASCII,
// 2..4 for the lead bytes; 1 and 5..8 begin no character): its length in bytes
// (15 for none, which no distance between two first bytes equals), how far the
// code point assembled from four bytes is shifted down, and the least code
// point of that length (a smaller one is an overlong form).
constexpr std::int32_t kNone = 0x7FFFFFFF;
alignas(64) constexpr std::int32_t kLength[16] = {1,  15, 2,  3,  4,  15, 15, 15,
                                                  15, 15, 15, 15, 15, 15, 15, 15};
alignas(64) constexpr std::int32_t kShift[16] = {18, 0, 12, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
alignas(64) constexpr std::int32_t kLeast[16] = {0,     kNone, 0x80,  0x800, 0x10000, kNone,
                                                 kNone, kNone, kNone, kNone, kNone,   kNone,
                                                 kNone, kNone, kNone, kNone};

inline __m512i load64(const void* p) { return _mm512_load_si512(p); }

inline __m512i all32(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }

inline __m512i all8(unsigned x) { return _mm512_set1_epi8(static_cast<char>(x)); }

// The shuffle that puts bytes 1 and 0 of each 32-bit lane at 0 and 1 (a code,
// first byte first) and 0 in the others.
inline __m512i byteSwap() {
    return _mm512_set4_epi32(static_cast<int>(0x80800C0Du), static_cast<int>(0x80800809u),
                             static_cast<int>(0x80800405u), static_cast<int>(0x80800001u));
}

// The slots of the code points in lanes (indices into table.codes, slots past
// U+FFFF for plane 2), read four bytes each: the code is in the low 16 bits.
// The lanes not in mask are 0.
inline __m512i gatherCodes(__mmask16 mask, __m512i slots, const EncodeTable& table) {
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, slots, table.codes, 2);
}

// The lanes whose code (low 16 bits) is not 0.
inline __mmask16 haveCodes(__m512i codes) { return _mm512_test_epi32_mask(codes, all32(0xFFFF)); }

inline __m512i all16(unsigned x) { return _mm512_set1_epi16(static_cast<short>(x)); }

// The lanes of c (16 or 32 bits, below U+0800 in those of low) that begin a
// pair of table.
inline __mmask32 pairFirsts16(const EncodeTable& table, __m512i c, __mmask32 low) {
    __mmask32 firsts = 0;
    for (std::int32_t i = 0; i < table.pairCount && low != 0; ++i) {
        firsts |= _mm512_mask_cmpeq_epi16_mask(low, c, all16(table.pairs[i].first));
    }
    return firsts;
}

inline __mmask16 pairFirsts32(const EncodeTable& table, __m512i c, __mmask16 low) {
    __mmask16 firsts = 0;
    for (std::int32_t i = 0; i < table.pairCount && low != 0; ++i) {
        firsts |= _mm512_mask_cmpeq_epi32_mask(low, c, all32(table.pairs[i].first));
    }
    return firsts;
}

// The codes (16-bit lanes, first byte high) with their two bytes swapped, so
// that a store writes the first byte first.
inline __m512i swapBytes16(__m512i codes) {
    return _mm512_or_si512(_mm512_slli_epi16(codes, 8), _mm512_srli_epi16(codes, 8));
}

// Writes the 16-bit lanes of units in taken (lane k: its low byte, and its high
// byte unless k is in ascii) in order from out, storing 64 bytes; returns how
// many it wrote.
inline unsigned putUnits(__m512i units, std::uint64_t taken, std::uint64_t ascii, char* out) {
    const std::uint64_t keep =
        _pdep_u64(taken, 0x5555555555555555u) | _pdep_u64(taken & ~ascii, 0xAAAAAAAAAAAAAAAAu);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, units));
    return static_cast<unsigned>(__builtin_popcountll(keep));
}

struct Avx512Blocks {
    // Converts 32 units at a time from p while all of them are ASCII or have
    // a code and begin no pair; stops in front of the first that does not,
    // or when fewer than 32 remain. Stores 64 bytes from out: the room of 32
    // units.
    static void run16(const EncodeTable& table, const std::uint16_t*& p, const std::uint16_t* end,
                      char*& out) {
        while (end - p >= 32) {
            const __m512i v = _mm512_loadu_si512(p);
            const __mmask32 ascii = _mm512_cmplt_epu16_mask(v, all16(0x80));
            if (ascii == 0xFFFFFFFFu) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi16_epi8(v));
                p += 32;
                out += 32;
                continue;
            }
            // Any 16-bit value is a slot, and four bytes from the last stay in
            // the table.
            const __m512i lo = _mm512_i32gather_epi32(
                _mm512_cvtepu16_epi32(_mm512_castsi512_si256(v)), table.codes, 2);
            const __m512i hi = _mm512_i32gather_epi32(
                _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1)), table.codes, 2);
            const __m512i codes = _mm512_inserti64x4(
                _mm512_castsi256_si512(_mm512_cvtepi32_epi16(lo)), _mm512_cvtepi32_epi16(hi), 1);
            __mmask32 none = ~ascii & _mm512_testn_epi16_mask(codes, codes);
            if (table.pairCount > 0) {
                none |= pairFirsts16(table, v, ~ascii & _mm512_cmplt_epu16_mask(v, all16(0x800)));
            }
            const __m512i units = _mm512_mask_mov_epi16(swapBytes16(codes), ascii, v);
            if (none == 0) {
                // The step depends on the units alone, not on the table's loads.
                out += putUnits(units, 0xFFFFFFFFu, ascii, out);
                p += 32;
                continue;
            }
            const auto n = static_cast<unsigned>(__builtin_ctz(none));
            out += putUnits(units, (std::uint64_t{1} << n) - 1, ascii, out);
            p += n;
            return;
        }
    }

    // The same for 32-bit units, 16 at a time; stores 32 bytes from out.
    static void run32(const EncodeTable& table, const std::uint32_t*& p, const std::uint32_t* end,
                      char*& out) {
        while (end - p >= 16) {
            const __m512i v = _mm512_loadu_si512(p);
            const __mmask16 ascii = _mm512_cmplt_epu32_mask(v, all32(0x80));
            if (ascii == 0xFFFFu) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(v));
                p += 16;
                out += 16;
                continue;
            }
            const __mmask16 bmp =
                _mm512_cmplt_epu32_mask(v, all32(static_cast<std::uint32_t>(kEncodeSlots)));
            const __mmask16 plane2 =
                table.plane2 ? _mm512_cmplt_epu32_mask(_mm512_sub_epi32(v, all32(kAstralFirst)),
                                                       all32(kAstralEnd - kAstralFirst))
                             : static_cast<__mmask16>(0);
            const __m512i slots = _mm512_mask_sub_epi32(
                v, plane2, v, all32(static_cast<std::uint32_t>(kEncodeSlots)));
            const __m256i codes = _mm512_cvtepi32_epi16(
                gatherCodes(static_cast<__mmask16>((bmp | plane2) & ~ascii), slots, table));
            __mmask16 none = static_cast<__mmask16>(~ascii & _mm256_testn_epi16_mask(codes, codes));
            if (table.pairCount > 0) {
                none |= pairFirsts32(table, v, ~ascii & _mm512_cmplt_epu32_mask(v, all32(0x800)));
            }
            const __m512i units = _mm512_castsi256_si512(_mm256_mask_mov_epi16(
                _mm512_castsi512_si256(swapBytes16(_mm512_castsi256_si512(codes))), ascii,
                _mm512_cvtepi32_epi16(v)));
            const std::uint64_t taken =
                none == 0 ? 0xFFFFu : (std::uint64_t{1} << __builtin_ctz(none)) - 1;
            // Only the first 32 bytes of the 64 stored count: the room of 16 units.
            const std::uint64_t keep = _pdep_u64(taken, 0x55555555u) |
                                       _pdep_u64(taken & ~std::uint64_t{ascii}, 0xAAAAAAAAu);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                _mm512_castsi512_si256(_mm512_maskz_compress_epi8(keep, units)));
            out += __builtin_popcountll(keep);
            if (none != 0) {
                p += __builtin_ctz(none);
                return;
            }
            p += 16;
        }
    }

    // Converts from p while the next sixteen characters (or the ASCII up to
    // the next other byte) convert: ASCII, and characters with a code that do
    // not begin a pair of the table. Stops in front of the first that does
    // not, or when fewer than 64 bytes remain.
    static void run(const EncodeTable& table, const EncByte*& p, const EncByte* end, char*& out) {
        const __m512i swap = byteSwap();
        const __m512i formMask = load64(kThreeBytes.mask);
        const __m512i formBits = load64(kThreeBytes.bits);
        const __m512i lanes = load64(kThreeBytes.lanes);
        while (end - p >= 64) {
            const __m512i v = _mm512_loadu_si512(p);
            const __mmask64 high = _mm512_movepi8_mask(v);
            // A run of six or more three-byte characters (as in prose) is
            // taken below in the fixed layout, which costs less there (as
            // measured); other text with bytes from 0x80 (short runs between
            // ASCII) is tried as a mixed block first, unless a four-byte
            // character in v (one every few, in HKSCS text) would fail it.
            const __mmask64 unlike = _mm512_mask_cmpneq_epi8_mask(
                0xFFFFFFFFFFFFu, _mm512_and_si512(v, formMask), formBits);
            if (high != 0 && (unlike & 0x3FFFFu) != 0 &&
                (!table.plane2 || _mm512_cmpge_epu8_mask(v, all8(0xF0)) == 0) &&
                mixedBlock(table, v, high, p, out)) {
                continue;
            }
            const auto ascii = static_cast<unsigned>(high != 0 ? __builtin_ctzll(high) : 64);
            if (ascii != 0) {
                // ASCII (up to the next other byte, at most 64 bytes).
                _mm512_storeu_si512(out, v);
                p += ascii;
                out += ascii;
                continue;
            }
            // Three-byte characters (most of Chinese text) in a fixed layout:
            // sixteen from 48 bytes, or those in front of the first that is
            // not one (a newline, say).
            const auto three = static_cast<unsigned>(
                unlike != 0 ? static_cast<unsigned>(__builtin_ctzll(unlike)) / 3 : 16u);
            // A run of them in front of ASCII (a line end) is taken here, with
            // the ASCII after it as far as v goes. Where the table has
            // characters beyond U+FFFF (a four-byte character every few, in
            // HKSCS text), a short run in front of other characters is left
            // to the blocks of any characters, which take it with what
            // follows; in front of 16 bytes of ASCII it is taken here.
            const unsigned shortest = table.plane2 ? 6u : 1u;
            if (three >= shortest || (three != 0 && (high >> (3 * three) & 0xFFFFu) == 0)) {
                const __m512i w =
                    _mm512_and_si512(_mm512_permutexvar_epi8(lanes, v), all32(0x003F3F0F));
                // (b0 * 64 + b1) * 64 + b2.
                const __m512i c = _mm512_madd_epi16(_mm512_maddubs_epi16(w, all32(0x00010140)),
                                                    all32(0x00010040));
                const auto wanted = static_cast<__mmask16>((1u << three) - 1u);
                const __mmask16 overlong = _mm512_cmplt_epi32_mask(c, all32(0x800));
                const __m512i codes = gatherCodes(wanted, c, table);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                    _mm512_cvtepi32_epi16(_mm512_shuffle_epi8(codes, swap)));
                const auto fine = static_cast<unsigned>(haveCodes(codes) & ~overlong & wanted);
                const unsigned ends = 3 * three;
                if (fine == wanted && three < 16 && (high >> ends & 1u) == 0) {
                    // The ASCII from ends to the next other byte or the end
                    // of v, stored as it is behind the codes.
                    const auto ascii2 = static_cast<unsigned>(
                        __builtin_ctzll(high >> ends | std::uint64_t{1} << (64 - ends)));
                    _mm512_mask_storeu_epi8(
                        out + std::size_t{2} * three, ~std::uint64_t{0} >> ends,
                        _mm512_permutexvar_epi8(_mm512_add_epi8(load64(kIota), all8(ends)), v));
                    p += ends + ascii2;
                    out += 2 * three + ascii2;
                    continue;
                }
                // The step depends on the form alone unless a character has no code.
                const std::size_t n =
                    fine == wanted ? three : static_cast<std::size_t>(__builtin_ctz(~fine));
                if (n != 0) {
                    p += 3 * n;
                    out += 2 * n;
                    continue;
                }
            }
            if (!anyCharacters(table, v, p, out)) {
                return;
            }
        }
    }

    // Converts the ASCII and three-byte characters that begin at p (within v,
    // the 64 bytes there, high its bytes from 0x80) up to the seventeenth
    // three-byte character or one that v cuts, in one go, when all of them
    // are ASCII or three-byte characters with a code; returns whether it did.
    // Chinese text in messages and markup has short runs of each, so blocks of
    // either kind alone would stop at each change.
    static bool mixedBlock(const EncodeTable& table, __m512i v, __mmask64 high, const EncByte*& p,
                           char*& out) {
        const __mmask64 leads = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, all8(0xF0)), all8(0xE0));
        const __mmask64 trails =
            _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, all8(0xC0)), all8(0x80));
        // The block ends in front of the seventeenth lead, or of one at 62 or
        // 63 (its character runs past v); the step depends on the leads alone.
        const std::uint64_t stops =
            _pdep_u64(std::uint64_t{1} << 16, leads) | (leads & 0xC000000000000000u);
        const auto length = static_cast<unsigned>(stops != 0 ? __builtin_ctzll(stops) : 64);
        const std::uint64_t inside = _bzhi_u64(~std::uint64_t{0}, length);
        const std::uint64_t firsts = leads & inside;
        const std::uint64_t seconds = firsts << 1;
        const std::uint64_t follow = seconds | firsts << 2;
        // Each lead followed by two trail bytes (within v: a lead at 61 at
        // most), no other trail byte and no other byte from 0x80.
        if (((high & inside & ~(firsts | follow)) | (follow & ~trails)) != 0) {
            return false;
        }
        const auto count = static_cast<unsigned>(__builtin_popcountll(firsts));
        const __m512i at = _mm512_maskz_compress_epi8(firsts, load64(kIota));
        // Lane i: the three bytes of the i-th character (and one more).
        const __m512i spread = _mm512_set4_epi32(0x0C0C0C0C, 0x08080808, 0x04040404, 0);
        const __m512i w = _mm512_permutexvar_epi8(
            _mm512_add_epi8(
                _mm512_shuffle_epi8(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(at)), spread),
                all32(0x03020100)),
            v);
        // (b0 * 64 + b1) * 64 + b2.
        const __m512i c = _mm512_madd_epi16(
            _mm512_maddubs_epi16(_mm512_and_si512(w, all32(0x003F3F0F)), all32(0x00010140)),
            all32(0x00010040));
        const auto wanted = static_cast<__mmask16>((1u << count) - 1u);
        const __m512i codes = gatherCodes(wanted, c, table);
        const __mmask16 overlong = _mm512_cmplt_epi32_mask(c, all32(0x800));
        if ((haveCodes(codes) & ~overlong & wanted) != wanted) {
            return false;
        }
        // The codes, first byte first, put at their leads and the bytes after
        // them, the ASCII kept where it is; then the trail bytes left out.
        const __m512i pairs =
            _mm512_castsi256_si512(_mm512_cvtepi32_epi16(_mm512_shuffle_epi8(codes, byteSwap())));
        const __m512i units =
            _mm512_mask_mov_epi8(_mm512_maskz_expand_epi8(firsts | seconds, pairs), ~high, v);
        const std::uint64_t keep = (~high | firsts | seconds) & inside;
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, units));
        out += __builtin_popcountll(keep);
        p += length;
        return true;
    }

    // Converts the first sixteen characters that begin at p (within v, the 64
    // bytes there), or those before the first that does not convert; returns
    // whether it converted any.
    static bool anyCharacters(const EncodeTable& table, __m512i v, const EncByte*& p, char*& out) {
        const __m512i iota = load64(kIota);
        const __mmask64 firsts =
            _mm512_cmpneq_epi8_mask(_mm512_and_si512(v, all8(0xC0)), all8(0x80));
        if ((firsts & 1u) == 0) {
            return false;  // a byte 10xxxxxx that no character before it takes
        }
        // The offsets of the first bytes in order, then 64s; character i runs
        // from offset i to offset i + 1.
        const __m512i at = _mm512_mask_compress_epi8(all8(64), firsts, iota);
        const __m512i from = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(at));
        const __m512i to = _mm512_cvtepu8_epi32(
            _mm512_castsi512_si128(_mm512_permutexvar_epi8(_mm512_add_epi8(iota, all8(1)), at)));
        // Lane i: the four bytes from character i's first.
        const __m512i spread = _mm512_set4_epi32(0x0C0C0C0C, 0x08080808, 0x04040404, 0);
        const __m512i w = _mm512_permutexvar_epi8(
            _mm512_add_epi8(_mm512_shuffle_epi8(from, spread), all32(0x03020100)), v);
        const __m512i ones =
            _mm512_lzcnt_epi32(_mm512_xor_si512(_mm512_slli_epi32(w, 24), all32(0xFFFFFFFFu)));
        const __mmask16 shaped = _mm512_cmpeq_epi32_mask(
            _mm512_permutexvar_epi32(ones, load64(kLength)), _mm512_sub_epi32(to, from));
        // The code point: the lead's bits and six from each of the next three
        // bytes, (((b0 * 64 + b1) * 64 + b2) * 64 + b3), then shifted down past
        // the bytes beyond its length.
        const __m512i bits = _mm512_and_si512(
            w, _mm512_or_si512(all32(0x3F3F3F00), _mm512_srlv_epi32(all32(0x7F), ones)));
        const __m512i four =
            _mm512_madd_epi16(_mm512_maddubs_epi16(bits, all32(0x01400140)), all32(0x00011000));
        const __m512i c = _mm512_srlv_epi32(four, _mm512_permutexvar_epi32(ones, load64(kShift)));
        const __mmask16 whole =
            shaped & _mm512_cmpge_epi32_mask(c, _mm512_permutexvar_epi32(ones, load64(kLeast)));
        const __mmask16 isAscii = _mm512_cmplt_epi32_mask(c, all32(0x80));
        const __mmask16 bmp =
            whole & ~isAscii &
            _mm512_cmplt_epi32_mask(c, all32(static_cast<std::uint32_t>(kEncodeSlots)));
        const __mmask16 plane2 =
            table.plane2
                ? static_cast<__mmask16>(whole & _mm512_cmpge_epi32_mask(c, all32(kAstralFirst)) &
                                         _mm512_cmplt_epi32_mask(c, all32(kAstralEnd)))
                : static_cast<__mmask16>(0);
        const __m512i slots =
            _mm512_mask_sub_epi32(c, plane2, c, all32(static_cast<std::uint32_t>(kEncodeSlots)));
        const __m512i codes = gatherCodes(bmp | plane2, slots, table);
        auto fine = static_cast<unsigned>((whole & isAscii) | haveCodes(codes));
        // The first characters of pairs are of two bytes, rare in text that
        // has pairs at all.
        const __mmask16 twoBytes = bmp & _mm512_cmplt_epi32_mask(c, all32(0x800));
        if (table.pairCount > 0 && twoBytes != 0) {
            for (std::int32_t i = 0; i < table.pairCount; ++i) {
                fine &=
                    ~static_cast<unsigned>(_mm512_cmpeq_epi32_mask(c, all32(table.pairs[i].first)));
            }
        }
        const auto n = static_cast<unsigned>(__builtin_ctz(~fine));
        if (n == 0) {
            return false;
        }
        const auto taken = static_cast<__mmask16>((1u << n) - 1u);
        // Lane i: ASCII as its byte, a code as its two bytes, first byte first.
        const __m512i units =
            _mm512_mask_mov_epi32(_mm512_shuffle_epi8(codes, byteSwap()), isAscii, c);
        const __mmask64 keep = _mm512_movepi8_mask(_mm512_mask_mov_epi32(
            _mm512_maskz_mov_epi32(taken, all32(0x80)), taken & ~isAscii, all32(0x8080)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm512_castsi512_si256(_mm512_maskz_compress_epi8(keep, units)));
        out += __builtin_popcountll(keep);
        if (n == 16) {
            // The step depends on the first bytes alone (the seventeenth's
            // offset, or 64), not on the table's loads.
            const std::uint64_t next = _pdep_u64(std::uint64_t{1} << 16, firsts);
            p += next != 0 ? __builtin_ctzll(next) : 64;
        } else {
            p += static_cast<unsigned>(_mm_cvtsi128_si32(
                     _mm512_castsi512_si128(_mm512_permutexvar_epi8(all8(n), at)))) &
                 0xFFu;
        }
        return true;
    }
};

EncodeRunsResult avx512Runs(const EncodeTable& t, const EncByte* p, const EncByte* end, char* out) {
    return encodeRuns<Avx512Blocks>(t, p, end, out);
}

EncodeRunsResult avx512RunsLatin1(const EncodeTable& t, const EncByte* p, const EncByte* end,
                                  char* out) {
    return encodeRunsLatin1(t, p, end, out);
}

EncodeRuns16Result avx512Runs16(const EncodeTable& t, const std::uint16_t* p,
                                const std::uint16_t* end, char* out) {
    return encodeRuns16<Avx512Blocks>(t, p, end, out);
}

EncodeRuns32Result avx512Runs32(const EncodeTable& t, const std::uint32_t* p,
                                const std::uint32_t* end, char* out) {
    return encodeRuns32<Avx512Blocks>(t, p, end, out);
}

}  // namespace

const EncodePath kAvx512EncodePath = {"avx512", avx512Runs, avx512RunsLatin1, avx512Runs16,
                                      avx512Runs32};
#endif
