// The AVX2 kernel: the SSSE3 kernel, with long runs of pairs converted sixteen
// at a time. Compiled with -mavx2; run only when the processor has AVX2.
#include "kernels.h"

#if defined(CONVERTBIG5_AVX2)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "convert_units.h"
#include "kernel_sse2.h"
#include "kernel_ssse3.h"

namespace {

// The forms (see formsAfter) of the four slots in the 16-bit lanes First..First
// + 3 of slot, in the 32-bit lanes of the result, looked up one by one.
template <int First>
CONVERTBIG5_INLINE __m128i lookupFourForms(const std::uint32_t* forms, __m128i slot) {
    __m128i f = _mm_cvtsi32_si128(static_cast<int>(forms[_mm_extract_epi16(slot, First)]));
    f = _mm_insert_epi32(f, static_cast<int>(forms[_mm_extract_epi16(slot, First + 1)]), 1);
    f = _mm_insert_epi32(f, static_cast<int>(forms[_mm_extract_epi16(slot, First + 2)]), 2);
    return _mm_insert_epi32(f, static_cast<int>(forms[_mm_extract_epi16(slot, First + 3)]), 3);
}

// Converts the run of pairs at p, sixteen at a time (32 bytes), while each pair
// has a lead byte FirstLead..FE and a three-byte form (with whole, a table with
// Specials: or is a special), and moves p and out past them. Each block takes
// its pairs up to the first that is not one of them: the lead bytes tell where
// the run ends before the values come, and the last pairs of a run need no
// loop of their own. Returns true when the run has ended (or its rest, where
// this starts, is shorter than eight pairs: the other paths take it), false
// when fewer than 64 bytes remain. Each block reads 32 bytes and writes 52 for
// at most 48 (with specials at most 64 for at most 64); the room of the 64
// bytes takes the rest. With Specials, *sawSpecial says at the end whether the
// run had specials (whole) or stopped at one (not whole).
//
// The values are looked up one by one, as for the blocks of eight: gathering
// them (eight to an instruction) measured slower on the test machine (0.088 s
// against 0.080 s for 64 MiB of Hong Kong prose), though it takes a sixth
// fewer instructions. With whole, the table's forms are looked up instead of
// its values: four bytes each, specials included, nothing to encode.
template <unsigned FirstLead, bool Specials>
CONVERTBIG5_INLINE bool convertPairBlocks16(const std::uint16_t* slots, const Byte*& p,
                                            const Byte* end, char*& out, bool whole,
                                            bool* sawSpecial) {
    const __m256i firstLead = inRegister(_mm256_set1_epi8(static_cast<char>(FirstLead)));
    const __m256i lastLead = inRegister(_mm256_set1_epi8(static_cast<char>(0xFE)));
    const __m256i firstRow = inRegister(_mm256_set1_epi16(static_cast<short>(FirstLead << 8)));
    const __m256i lastSlot =
        inRegister(_mm256_set1_epi16(static_cast<short>(((0xFFu - FirstLead) << 8) - 1)));
    // Swaps the two bytes of each pair: lead byte high, trail byte low.
    const __m256i swap =
        inRegister(_mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3,
                                    2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    const __m256i twoByteMax = inRegister(_mm256_set1_epi16(0x7FF));
    const __m256i sixBits = inRegister(_mm256_set1_epi16(0x3F));
    const __m256i markCont = inRegister(_mm256_set1_epi16(0x80));
    const __m256i markLead = inRegister(_mm256_set1_epi16(0xE0));
    // Four bytes of each form (the fourth 0) to twelve bytes in each 128-bit
    // half; z writes 0.
    constexpr char z = static_cast<char>(0x80);
    const __m256i pack =
        inRegister(_mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z, 0, 1, 2, 4,
                                    5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z));
    std::size_t fewest = 8;  // pairs a block must take: eight where this starts, then one
    unsigned seen = 0;       // with the forms whole: whether a block had specials
    while (end - p >= 64) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // Bit 2k: the lead byte of pair k is one of the rows, FirstLead..FE (FF,
        // above them, has none).
        const std::uint64_t leads = static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_max_epu8(x, firstLead), lastLead), x)));
        const auto n =
            static_cast<std::size_t>(__builtin_ctzll(~leads & 0x5555555555555555u)) / 2;  // 0..16
        if (n < fewest) {
            return true;
        }
        // Lanes of other pairs look up the last slot; n leaves them out.
        const __m256i slot =
            _mm256_min_epu16(_mm256_sub_epi16(_mm256_shuffle_epi8(x, swap), firstRow), lastSlot);
        if (Specials && whole) {
            // The forms, whole, of pairs 0..3 and 8..11 in a, 4..7 and 12..15
            // in b: a first byte Ex is a three-byte form, Fx a special; any
            // other (a two-byte form, 0 for no mapping) stops the run. Each
            // quarter of four is packed by one shuffle into 12 to 16 bytes.
            const std::uint32_t* forms = formsAfter(slots);
            const __m128i low = _mm256_castsi256_si128(slot);
            const __m128i high = _mm256_extracti128_si256(slot, 1);
            const __m256i a =
                _mm256_setr_m128i(lookupFourForms<0>(forms, low), lookupFourForms<0>(forms, high));
            const __m256i b =
                _mm256_setr_m128i(lookupFourForms<4>(forms, low), lookupFourForms<4>(forms, high));
            const __m256i nibble = _mm256_set1_epi32(0xF0);
            const __m256i aLead = _mm256_and_si256(a, nibble);
            const __m256i bLead = _mm256_and_si256(b, nibble);
            const __m256i aSpecial = _mm256_cmpeq_epi32(aLead, nibble);
            const __m256i bSpecial = _mm256_cmpeq_epi32(bLead, nibble);
            const __m256i three = _mm256_set1_epi32(0xE0);
            // Packed to 16-bit lanes, a and b give the pairs in order: two
            // bits for each pair.
            const __m256i ok =
                _mm256_packs_epi32(_mm256_or_si256(aSpecial, _mm256_cmpeq_epi32(aLead, three)),
                                   _mm256_or_si256(bSpecial, _mm256_cmpeq_epi32(bLead, three)));
            const auto okBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(ok));
            const auto threeByte =
                static_cast<std::size_t>(__builtin_ctzll(~std::uint64_t{okBits})) / 2;  // 0..16
            // Bits 0..3: pairs 0..3 (of b: 4..7), bits 4..7: pairs 8..11 (12..15).
            const auto aSp =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(aSpecial)));
            const auto bSp =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(bSpecial)));
            const auto* rows = reinterpret_cast<const std::uint8_t*>(packFour().row);
            const std::uint8_t* r0 = rows + (aSp << 5 & 0x1E0u);
            const std::uint8_t* r1 = rows + (bSp << 5 & 0x1E0u);
            const std::uint8_t* r2 = rows + (aSp << 1 & 0x1E0u);
            const std::uint8_t* r3 = rows + (bSp << 1 & 0x1E0u);
            const auto shuffle = [](const std::uint8_t* lo, const std::uint8_t* hi) {
                return _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo))),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(hi)), 1);
            };
            constexpr std::size_t length = offsetof(PackRow, length);
            const __m256i pa = _mm256_shuffle_epi8(a, shuffle(r0, r2));
            const __m256i pb = _mm256_shuffle_epi8(b, shuffle(r1, r3));
            char* o = out;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(pa));
            o += r0[length];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(pb));
            o += r1[length];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_extracti128_si256(pa, 1));
            o += r2[length];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_extracti128_si256(pb, 1));
            seen |= aSp | bSp;
            // Where the output of the first k pairs (k < 16) ends: two bits of
            // twice for each special before them.
            const auto endOf = [out, aSpecial, bSpecial](std::size_t k) {
                const auto twice = static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(_mm256_packs_epi32(aSpecial, bSpecial)));
                return out + 3 * k +
                       static_cast<std::size_t>(
                           __builtin_popcount(twice & ((1u << (2 * k)) - 1u))) /
                           2;
            };
            // p moves on by the lead bytes alone (see below). Whether the run
            // had specials tells how the next starts.
            if (__builtin_expect(threeByte < n, 0)) {
                p += 2 * threeByte;
                out = endOf(threeByte);
                *sawSpecial = seen != 0;
                return true;
            }
            p += 2 * n;
            if (n < 16) {
                out = endOf(n);
                *sawSpecial = seen != 0;
                return true;
            }
            out = o + r3[length];
            fewest = 1;
            continue;
        }
        const __m256i v = _mm256_setr_m128i(lookupEight(slots, _mm256_castsi256_si128(slot)),
                                            lookupEight(slots, _mm256_extracti128_si256(slot, 1)));
        // Values below 0x800 (and 0, no mapping) stop the run, and so do
        // specials here (D800..DFFF: these blocks take no specials).
        __m256i small =
            _mm256_cmpeq_epi16(_mm256_subs_epu16(v, twoByteMax), _mm256_setzero_si256());
        if (Specials) {
            small = _mm256_or_si256(
                small, _mm256_cmpeq_epi16(
                           _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800))),
                           _mm256_set1_epi16(static_cast<short>(kSpecialBase))));
        }
        // The three bytes of each form, in 16-bit lanes: the first two, the third.
        const __m256i b0 = _mm256_or_si256(_mm256_srli_epi16(v, 12), markLead);
        const __m256i b1 =
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 6), sixBits), markCont);
        const __m256i b2 = _mm256_or_si256(_mm256_and_si256(v, sixBits), markCont);
        const __m256i firstTwo = _mm256_or_si256(b0, _mm256_slli_epi16(b1, 8));
        // Four bytes for each form (the fourth 0): pairs 0..3 and 8..11 in a,
        // 4..7 and 12..15 in b.
        __m256i a = _mm256_unpacklo_epi16(firstTwo, b2);
        __m256i b = _mm256_unpackhi_epi16(firstTwo, b2);
        const auto smallBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(small));
        const auto threeByte =
            static_cast<std::size_t>(__builtin_ctzll(smallBits | std::uint64_t{1} << 32)) / 2;
        a = _mm256_shuffle_epi8(a, pack);
        b = _mm256_shuffle_epi8(b, pack);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_castsi256_si128(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(a, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm256_extracti128_si256(b, 1));
        // p moves on by the lead bytes alone, so that the next block's load
        // need not wait for the values: a pair with a two-byte form or no
        // mapping (rare in a run) is a branch.
        if (__builtin_expect(threeByte < n, 0)) {
            p += 2 * threeByte;
            out += 3 * threeByte;
            if (Specials) {
                // Stopped at a special? (Its lead byte is one of the rows: n.)
                *sawSpecial = isSpecial(slots[(unsigned{p[0]} << 8 | p[1]) - (FirstLead << 8)]);
            }
            return true;
        }
        p += 2 * n;
        out += 3 * n;
        if (n < 16) {
            return true;  // the run ends here
        }
        fewest = 1;
    }
    return false;
}

// The first eight pairs of a run go through the block of eight: most runs of
// mixed text end soon after, and a block of sixteen that is mostly past the
// run costs more than it saves. Longer runs go on sixteen at a time, and the
// blocks of eight take their last bytes. With specials: a run that meets one
// goes on with the forms whole, and after a run that had some (text with a
// character beyond U+FFFF every few) the next starts with them at once: there
// most blocks of eight have a special, which they write through memory. Text
// without specials (most Hong Kong text) keeps the values, whose table is half
// the size.
struct Avx2PairBlocks {
    bool specialsSeen = false;  // in the last blocks of sixteen of the last run

    template <unsigned FirstLead, bool Specials>
    CONVERTBIG5_INLINE void run(const std::uint16_t* slots, const Byte*& p, const Byte* end,
                                char*& out) {
        const Byte* const start = p;
        const bool atOnce = Specials && specialsSeen;
        if (!atOnce) {
            convertPairBlocks<FirstLead, Specials, 1>(slots, p, end, out);
        }
        if (atOnce || p != start) {
            bool sawSpecial = false;
            bool ended =
                convertPairBlocks16<FirstLead, Specials>(slots, p, end, out, atOnce, &sawSpecial);
            if (Specials && !atOnce && sawSpecial) {
                // Stopped at a special: the rest of the run with the forms.
                ended =
                    convertPairBlocks16<FirstLead, Specials>(slots, p, end, out, true, &sawSpecial);
            }
            if (p != start) {
                specialsSeen = sawSpecial;
            }
            if (!ended) {
                convertPairBlocks<FirstLead, Specials>(slots, p, end, out);
            }
        }
    }
};

template <unsigned FirstLead, bool Specials>
KernelResult convertAvx2(const std::uint16_t* slots, const Byte* p, const Byte* end, char* out,
                         KernelState* state) {
    return convertWithLayouts<FirstLead, Specials, Avx2PairBlocks>(slots, p, end, out, state);
}

}  // namespace

const Kernel kAvx2Kernel = {"avx2", convertAvx2<0xA1, false>, convertAvx2<0x81, false>,
                            convertAvx2<0x81, true>};
#endif
