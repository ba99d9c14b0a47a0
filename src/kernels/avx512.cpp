// The AVX-512 kernel: the AVX2 kernel's UTF-8, and the units of UTF-16 and of
// a str 64 bytes at a time: ASCII widened, runs of pairs eight at a time, and
// blocks that mix them with the lead bytes gathered, their values looked up
// sixteen to a gather and put in order among the ASCII. Compiled with the
// encoder's AVX-512 sets (src/sources.txt); run only when the processor has
// them.
//
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector,
// which -Wmaybe-uninitialized reports in every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kernels/kernels.h"

#if defined(CONVERTBIG5_AVX512)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/count.h"
#include "kernels/forms.h"
#include "kernels/units.h"

namespace {

// The slot of pair FE FF, which no table maps: the slots of bytes that are no
// lead byte of the rows (80, FF, and ASCII that another thread wrote in
// meanwhile) are bounded to it, and so give no character.
constexpr unsigned kLastSlot = ((0xFFu - 0x81u) << 8) - 1;

// 0, 1, ..., 63.
alignas(64) constexpr unsigned char kIota64[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// The 128-bit lane k (0..3) of v.
CONVERTBIG5_INLINE __m128i lane128(__m512i v, int k) {
    return k == 0   ? _mm512_castsi512_si128(v)
           : k == 1 ? _mm512_extracti32x4_epi32(v, 1)
           : k == 2 ? _mm512_extracti32x4_epi32(v, 2)
                    : _mm512_extracti32x4_epi32(v, 3);
}

// Stores the 64 bytes of v (of which the ASCII before the first other byte
// counts) as 64 units at out.
template <typename Unit>
CONVERTBIG5_INLINE void putAscii64(Unit* out, __m512i v) {
    if constexpr (sizeof(Unit) == 2) {
        _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
        _mm512_storeu_si512(out + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
    } else {
        for (int k = 0; k < 4; ++k) {
            _mm512_storeu_si512(out + std::ptrdiff_t{16} * k, _mm512_cvtepu8_epi32(lane128(v, k)));
        }
    }
}

// The values of the four slots in the 16-bit lanes First..First + 3 of slot,
// in the four 16-bit parts of a word (lane First lowest).
template <int First>
CONVERTBIG5_INLINE std::uint64_t fourValues(const std::uint16_t* slots, __m128i slot) {
    return std::uint64_t{slots[_mm_extract_epi16(slot, First)]} |
           std::uint64_t{slots[_mm_extract_epi16(slot, First + 1)]} << 16 |
           std::uint64_t{slots[_mm_extract_epi16(slot, First + 2)]} << 32 |
           std::uint64_t{slots[_mm_extract_epi16(slot, First + 3)]} << 48;
}

// Looks up the eight pairs of x (a lead byte at each even offset, as the
// caller found in x itself) one by one, in two words of four (eight 2-byte
// stores read back as one vector would wait for the stores), and stores their
// values as eight units at out. Returns the pairs that are no unit (no
// mapping, or a special): both bits of pair k in the 16-bit mask.
template <typename Unit>
CONVERTBIG5_INLINE unsigned eightPairs(const std::uint16_t* slots, __m128i x, Unit* out) {
    const __m128i code = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    const __m128i slot =
        _mm_min_epu16(_mm_sub_epi16(code, _mm_set1_epi16(static_cast<short>(0x8100))),
                      _mm_set1_epi16(static_cast<short>(kLastSlot)));
    const std::uint64_t half[2] = {fourValues<0>(slots, slot), fourValues<4>(slots, slot)};
    const __m128i v =
        _mm_set_epi64x(static_cast<long long>(half[1]), static_cast<long long>(half[0]));
    if constexpr (sizeof(Unit) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu16_epi32(v));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi16(v, _mm_setzero_si128()),
                     _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))),
                                     _mm_set1_epi16(static_cast<short>(kSpecialBase))))));
}

// Writes up to 64 characters at out as units: character k is the byte of
// firsts (ASCII) when bit k of isPair is 0, else the next of the values of
// the pairs (up to 16, in the 32-bit lanes of pairs).
template <typename Unit>
CONVERTBIG5_INLINE void putInOrder(Unit* out, __m512i firsts, std::uint64_t isPair, __m512i pairs) {
    const __m512i iota = _mm512_load_si512(kIota64);
    if constexpr (sizeof(Unit) == 2) {
        const __m512i units = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(pairs));
        const auto low = static_cast<short>(__builtin_popcount(static_cast<std::uint32_t>(isPair)));
        const __m512i rest = _mm512_permutexvar_epi16(
            _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(iota)),
                             _mm512_set1_epi16(low)),
            units);
        _mm512_storeu_si512(
            out, _mm512_mask_expand_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(firsts)),
                                          static_cast<__mmask32>(isPair), units));
        _mm512_storeu_si512(
            out + 32,
            _mm512_mask_expand_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(firsts, 1)),
                                     static_cast<__mmask32>(isPair >> 32), rest));
    } else {
        const __m512i iota32 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(iota));
        int before = 0;
        for (int k = 0; k < 4; ++k) {
            const auto mine = static_cast<__mmask16>(isPair >> (16 * k));
            const __m512i from = _mm512_permutexvar_epi32(
                _mm512_add_epi32(iota32, _mm512_set1_epi32(before)), pairs);
            _mm512_storeu_si512(
                out + std::ptrdiff_t{16} * k,
                _mm512_mask_expand_epi32(_mm512_cvtepu8_epi32(lane128(firsts, k)), mine, from));
            before += __builtin_popcount(mine);
        }
    }
}

// Converts 64-byte blocks from p (a character boundary) while 64 bytes remain:
// ASCII, runs of pairs, and blocks that mix them, taking the pairs whose
// value is one unit (no special); stops in front of any other unit. Moves p
// and out past what it converts. Every decision and every value of a block
// comes from the one load of its bytes; each block stores 64 units, within
// the room of the 64 bytes.
template <typename Unit>
CONVERTBIG5_INLINE void convertBlocks64(const std::uint16_t* slots, const Byte*& pIn,
                                        const Byte* end, Unit*& outIn) {
    constexpr std::uint64_t even = 0x5555555555555555u;
    const Byte* p = pIn;
    Unit* out = outIn;
    const __m512i iota = _mm512_load_si512(kIota64);
    while (end - p >= 64) {
        const __m512i v = kept(_mm512_loadu_si512(p));
        const std::uint64_t high = _mm512_movepi8_mask(v);
        const unsigned ascii = high != 0 ? static_cast<unsigned>(__builtin_ctzll(high)) : 64u;
        if (ascii >= 16) {
            putAscii64(out, v);
            out += ascii;
            p += ascii;
            continue;
        }
        if ((high & 0xFFFF & even) == (0xFFFF & even)) {
            // A lead byte at each even offset of 16: eight pairs at a time
            // while they go on so, and where a run ends before a byte below
            // 0x80 the pairs in front of it and the ASCII after them.
            std::size_t pairs = 8;
            __m128i x = _mm512_castsi512_si128(v);
            for (;;) {
                const unsigned bad = eightPairs(slots, x, out) & ((1u << (2 * pairs)) - 1);
                if (bad != 0) {
                    const auto n = static_cast<std::size_t>(__builtin_ctz(bad)) / 2;
                    out += n;
                    p += 2 * n;
                    pIn = p;
                    outIn = out;
                    return;
                }
                out += pairs;
                p += 2 * pairs;
                if (pairs < 8) {
                    const __m512i after = kept(_mm512_loadu_si512(p));
                    const std::uint64_t highAfter = _mm512_movepi8_mask(after);
                    putAscii64(out, after);
                    const unsigned n =
                        highAfter != 0 ? static_cast<unsigned>(__builtin_ctzll(highAfter)) : 64u;
                    out += n;
                    p += n;
                }
                if (end - p < 16) {
                    break;
                }
                x = kept(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
                const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(x)) & 0x5555u;
                if (m == 0x5555u) {
                    pairs = 8;
                    continue;
                }
                pairs = static_cast<std::size_t>(__builtin_ctz(~m & 0x5555u)) / 2;
                if (pairs == 0 || end - p < 2 * static_cast<std::ptrdiff_t>(pairs) + 64) {
                    break;
                }
            }
            continue;
        }
        // Lead bytes: in each run of bytes 0x80 or above, the first, third,
        // fifth... (a lead byte takes the byte after it, whatever it is). The
        // runs that start at an even offset are cleared by adding their first
        // bits; a lead byte at 63 waits for the next block.
        const std::uint64_t starts = high & ~(high << 1);
        const std::uint64_t oddRuns = (high + (starts & even)) & high;
        const std::uint64_t leadsAll = ((high & ~oddRuns) & even) | (oddRuns & ~even);
        const std::uint64_t cut = leadsAll >> 63;
        const std::uint64_t leads = leadsAll & ~(cut << 63);
        const std::uint64_t firsts = ~(leads << 1) & ~(cut << 63);
        // The first sixteen lead bytes, and the ASCII among and after them, up
        // to the seventeenth.
        const auto leadCount = static_cast<unsigned>(__builtin_popcountll(leads));
        const std::uint64_t seventeenth = _pdep_u64(std::uint64_t{1} << 16, leads);
        const unsigned reach = seventeenth != 0
                                   ? static_cast<unsigned>(__builtin_ctzll(seventeenth))
                                   : 64u - static_cast<unsigned>(cut);
        const std::uint64_t chars =
            reach == 64 ? firsts : firsts & ((std::uint64_t{1} << reach) - 1);
        const __m512i at = _mm512_maskz_compress_epi8(leads, iota);
        const __m512i lead =
            _mm512_cvtepu8_epi32(_mm512_castsi512_si128(_mm512_permutexvar_epi8(at, v)));
        const __m512i trail = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(
            _mm512_permutexvar_epi8(_mm512_add_epi8(at, _mm512_set1_epi8(1)), v)));
        const __m512i slot =
            _mm512_min_epu32(_mm512_sub_epi32(_mm512_or_si512(_mm512_slli_epi32(lead, 8), trail),
                                              _mm512_set1_epi32(0x8100)),
                             _mm512_set1_epi32(static_cast<int>(kLastSlot)));
        const auto want =
            static_cast<__mmask16>(leadCount >= 16 ? 0xFFFFu : (1u << leadCount) - 1u);
        // Four bytes at each slot: the slot's value and the next one's
        // (kLastSlot's next lies in the table's specials).
        const __m512i values = _mm512_and_si512(
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), want, slot, slots, 2),
            _mm512_set1_epi32(0xFFFF));
        const __mmask16 found =
            _mm512_test_epi32_mask(values, values) &
            _mm512_cmpneq_epi32_mask(_mm512_and_si512(values, _mm512_set1_epi32(0xF800)),
                                     _mm512_set1_epi32(static_cast<int>(kSpecialBase)));
        putInOrder(out, _mm512_maskz_compress_epi8(chars, v), _pext_u64(leads, chars), values);
        if (found == want) {
            out += __builtin_popcountll(chars);
            p += reach;
            continue;
        }
        // Up to the first pair with no unit.
        const auto n = static_cast<unsigned>(__builtin_ctz(~static_cast<unsigned>(found)));
        const auto stop =
            static_cast<unsigned>(__builtin_ctzll(_pdep_u64(std::uint64_t{1} << n, leads)));
        out += __builtin_popcountll(firsts & ((std::uint64_t{1} << stop) - 1));
        p += stop;
        break;
    }
    pIn = p;
    outIn = out;
}

// The kernel of 16- and 32-bit units: the blocks of 64 bytes, and the SSE2
// paths for what is left.
template <typename Unit>
FormKernelResult<Unit> convertUnitsAvx512(const std::uint16_t* slots, const Byte* p,
                                          const Byte* end, Unit* out, KernelState* /*state*/) {
    for (;;) {
        convertBlocks64(slots, p, end, out);
        copyAscii(p, end, out);
        convertPairUnitBlocks(slots, p, end, out);
        convertPairUnitRun(slots, p, end, out);
        if (FormKernelResult<Unit> r{}; unitKernelStops(p, end, out, r)) {
            return r;
        }
    }
}

// UTF-8 with the AVX2 kernel (this file's sets include AVX2's): its functions,
// read when a conversion calls them.
KernelResult avx2Big5(const std::uint16_t* slots, const Byte* in, const Byte* end, char* out,
                      KernelState* state) {
    return kAvx2Kernel.rowsA1(slots, in, end, out, state);
}

KernelResult avx2Wide(const std::uint16_t* slots, const Byte* in, const Byte* end, char* out,
                      KernelState* state) {
    return kAvx2Kernel.rows81(slots, in, end, out, state);
}

KernelResult avx2WideSpecials(const std::uint16_t* slots, const Byte* in, const Byte* end,
                              char* out, KernelState* state) {
    return kAvx2Kernel.rows81Specials(slots, in, end, out, state);
}

}  // namespace

namespace {

// The masks of countUnitsBy (kernels/count.h), a block in one load.
struct Avx512Masks {
    static std::uint64_t of(const unsigned char* p, std::uint64_t* trail) {
        const __m512i x = _mm512_loadu_si512(p);
        *trail = _mm512_cmpge_epu8_mask(x, _mm512_set1_epi8(0x40));
        return _mm512_cmpge_epu8_mask(x, _mm512_set1_epi8(static_cast<char>(0x81)));
    }
};

}  // namespace

const Kernel kAvx512Kernel = {"avx512",
                              avx2Big5,
                              avx2Wide,
                              avx2WideSpecials,
                              {convertUnitsSse2<std::uint8_t>, convertUnitsAvx512<std::uint16_t>,
                               convertUnitsAvx512<std::uint32_t>},
                              countUnitsBy<Avx512Masks>};
#endif
