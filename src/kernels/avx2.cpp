// The AVX2 kernel: the SSSE3 kernel, with long runs of pairs converted sixteen
// at a time. Compiled with -mavx2; run only when the processor has AVX2.
#include "kernels/kernels.h"

#if defined(CONVERTBIG5_AVX2)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/count.h"
#include "kernels/forms.h"
#include "kernels/layouts.h"
#include "kernels/units.h"
#include "kernels/x86_blocks.h"

namespace {

// The constants of the blocks of sixteen pairs, kept in registers.
template <unsigned FirstLead>
struct Avx2Slots {
    // Swaps the two bytes of each pair: lead byte high, trail byte low.
    const __m256i swap =
        inRegister(_mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3,
                                    2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
    const __m256i firstRow = inRegister(_mm256_set1_epi16(static_cast<short>(FirstLead << 8)));
    const __m256i lastSlot =
        inRegister(_mm256_set1_epi16(static_cast<short>(((0xFFu - FirstLead) << 8) - 1)));

    // The slots of the sixteen pairs of x in its 16-bit lanes. Lanes of pairs
    // whose lead byte is not one of the rows look up the last slot (trail byte
    // FF, which no table maps).
    CONVERTBIG5_INLINE __m256i of(__m256i x) const {
        return _mm256_min_epu16(_mm256_sub_epi16(_mm256_shuffle_epi8(x, swap), firstRow), lastSlot);
    }
};

// Converts the run of pairs at p, sixteen at a time (32 bytes), while each pair
// has a lead byte FirstLead..FE and a three-byte form, and moves p and out past
// them. Each block takes its pairs up to the first that is not one of them: the
// lead bytes tell where the run ends before the values come, and the last pairs
// of a run need no loop of their own. Returns true when the run has ended (or
// its rest, where this starts, is shorter than eight pairs: the other paths
// take it), false when fewer than 64 bytes remain. Each block reads 32 bytes
// and writes 52 for at most 48; the room of the 64 bytes takes the rest. With
// Specials, a special ends the run too, and *atSpecial says whether it did.
//
// The values are looked up one by one, as for the blocks of eight: gathering
// them (eight to an instruction) measured slower on the test machine (0.088 s
// against 0.080 s for 64 MiB of Hong Kong prose), though it takes a sixth
// fewer instructions.
template <unsigned FirstLead, bool Specials>
CONVERTBIG5_INLINE bool convertPairBlocks16(const std::uint16_t* slots, const Byte*& p,
                                            const Byte* end, char*& out, bool* atSpecial) {
    const __m256i firstLead = inRegister(_mm256_set1_epi8(static_cast<char>(FirstLead)));
    const __m256i lastLead = inRegister(_mm256_set1_epi8(static_cast<char>(0xFE)));
    const Avx2Slots<FirstLead> slotsOf;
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
    while (end - p >= 64) {
        const __m256i x = kept(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        // Bit 2k: the lead byte of pair k is one of the rows, FirstLead..FE (FF,
        // above them, has none).
        const std::uint64_t leads = static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_max_epu8(x, firstLead), lastLead), x)));
        const auto n =
            static_cast<std::size_t>(__builtin_ctzll(~leads & 0x5555555555555555u)) / 2;  // 0..16
        if (n < fewest) {
            return true;
        }
        const __m256i slot = slotsOf.of(x);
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
                // Stopped at a special? (Its lead byte was one of the rows: n.
                // Read again, it is bounded all the same.)
                *atSpecial = isSpecial(lookupRows<FirstLead>(slots, p[0], p[1]));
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

// The forms (see formsAfter) of the four slots in the 16-bit lanes First..First
// + 3 of slot, in the 32-bit lanes of the result, looked up one by one.
template <int First>
CONVERTBIG5_INLINE __m128i lookupFourForms(const std::uint32_t* forms, __m128i slot) {
    __m128i f = _mm_cvtsi32_si128(static_cast<int>(forms[_mm_extract_epi16(slot, First)]));
    f = _mm_insert_epi32(f, static_cast<int>(forms[_mm_extract_epi16(slot, First + 1)]), 1);
    f = _mm_insert_epi32(f, static_cast<int>(forms[_mm_extract_epi16(slot, First + 2)]), 2);
    return _mm_insert_epi32(f, static_cast<int>(forms[_mm_extract_epi16(slot, First + 3)]), 3);
}

// As convertPairBlocks16 for a table with specials, taking each pair with a
// three-byte form or a special of four bytes whose first is Fx: the table's
// forms are looked up in place of its values, four bytes each with nothing to
// encode, and each quarter of four is packed by one shuffle into its 12 to 16
// bytes. Pairs that are neither (a lead byte that is not one of the rows, a
// two-byte form, no mapping, the specials of two code points) end the run. A
// block of the first eight where this starts that ends the run takes nothing
// unless it takes at least fewest pairs. Each block reads 32 bytes and writes
// 64 for at most 64; the room of the 64 bytes takes the rest. When it takes
// any pairs, *hadSpecials says whether they had specials.
//
// The block goes on by 32 bytes whatever its forms, so that the next block's
// load need not wait for them; a block that ends the run is a branch.
template <unsigned FirstLead>
CONVERTBIG5_INLINE bool convertFormBlocks16(const std::uint16_t* slots, const Byte*& p,
                                            const Byte* end, char*& out, std::size_t fewest,
                                            bool* hadSpecials) {
    const Avx2Slots<FirstLead> slotsOf;
    // The first byte of a form is Ex or Fx: these bits are set in it.
    const __m256i threeOrFour = inRegister(_mm256_set1_epi32(0xE0));
    const std::uint32_t* const forms = formsAfter(slots);
    const auto* const rows = reinterpret_cast<const std::uint8_t*>(packFour().row);
    constexpr std::size_t length = offsetof(PackRow, length);
    const Byte* const start = p;
    char* const outStart = out;
    bool ended = false;
    while (end - p >= 64) {
        const __m256i slot =
            slotsOf.of(kept(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
        // The forms of pairs 0..3 and 8..11 in a, 4..7 and 12..15 in b.
        const __m128i low = _mm256_castsi256_si128(slot);
        const __m128i high = _mm256_extracti128_si256(slot, 1);
        const __m256i a =
            _mm256_setr_m128i(lookupFourForms<0>(forms, low), lookupFourForms<0>(forms, high));
        const __m256i b =
            _mm256_setr_m128i(lookupFourForms<4>(forms, low), lookupFourForms<4>(forms, high));
        // A form of four bytes has its top bit set (a continuation byte), one
        // of three bytes clear (0). Bits 0..3: pairs 0..3 (of b: 4..7), bits
        // 4..7: pairs 8..11 (12..15).
        const auto aFour = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(a)));
        const auto bFour = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(b)));
        const std::uint8_t* r0 = rows + (aFour << 5 & 0x1E0u);
        const std::uint8_t* r1 = rows + (bFour << 5 & 0x1E0u);
        const std::uint8_t* r2 = rows + (aFour << 1 & 0x1E0u);
        const std::uint8_t* r3 = rows + (bFour << 1 & 0x1E0u);
        const auto shuffle = [](const std::uint8_t* lo, const std::uint8_t* hi) {
            return _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo))),
                _mm_load_si128(reinterpret_cast<const __m128i*>(hi)), 1);
        };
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
        // Every first byte Ex or Fx: all sixteen taken.
        if (__builtin_expect(_mm256_testc_si256(_mm256_and_si256(a, b), threeOrFour) == 0, 0)) {
            const __m256i aTaken =
                _mm256_cmpeq_epi32(_mm256_and_si256(a, threeOrFour), threeOrFour);
            const __m256i bTaken =
                _mm256_cmpeq_epi32(_mm256_and_si256(b, threeOrFour), threeOrFour);
            // Packed to 16-bit lanes, a and b give the pairs in order: two
            // bits for each pair.
            const auto takenBits = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_packs_epi32(aTaken, bTaken)));
            const auto k =
                static_cast<std::size_t>(__builtin_ctzll(~std::uint64_t{takenBits})) / 2;  // 0..15
            if (k >= fewest) {
                // Bit j: pair j has four bytes.
                const unsigned four = (aFour & 0xFu) | (bFour & 0xFu) << 4 | (aFour & 0xF0u) << 4 |
                                      (bFour & 0xF0u) << 8;
                p += 2 * k;
                out +=
                    3 * k + static_cast<std::size_t>(__builtin_popcount(four & ((1u << k) - 1u)));
            }
            ended = true;
            break;
        }
        p += 32;
        out = o + r3[length];
        fewest = 0;
    }
    if (p != start) {
        // Three bytes for each pair taken and one more for each special.
        *hadSpecials = 2 * (out - outStart) != 3 * (p - start);
    }
    return ended;
}

// The first eight pairs of a run go through the block of eight: most runs of
// mixed text end soon after, and a block of sixteen that is mostly past the
// run costs more than it saves. Longer runs go on sixteen at a time, and the
// blocks of eight take their last bytes. With specials: a run that meets one
// goes on with the forms, and after a run that had some (text with a character
// beyond U+FFFF every few) the next starts with them at once: there most
// blocks of eight have a special, which they write through memory. Text
// without specials (most Hong Kong text) keeps the values, whose table is half
// the size.
struct Avx2PairBlocks {
    bool specialsSeen = false;  // in the blocks of sixteen of the last run that had any

    template <unsigned FirstLead, bool Specials>
    CONVERTBIG5_INLINE void run(const std::uint16_t* slots, const Byte*& p, const Byte* end,
                                char*& out) {
        const Byte* const start = p;
        bool ended = false;
        if (Specials && specialsSeen) {
            ended = convertFormBlocks16<FirstLead>(slots, p, end, out, 8, &specialsSeen);
        } else {
            convertPairBlocks<FirstLead, Specials, 1>(slots, p, end, out);
            if (p == start) {
                return;
            }
            bool atSpecial = false;
            ended = convertPairBlocks16<FirstLead, Specials>(slots, p, end, out, &atSpecial);
            if (Specials && atSpecial) {
                // Stopped at a special: the rest of the run with the forms.
                ended = convertFormBlocks16<FirstLead>(slots, p, end, out, 1, &specialsSeen);
            }
        }
        if (!ended) {
            convertPairBlocks<FirstLead, Specials>(slots, p, end, out);
        }
    }
};

template <unsigned FirstLead, bool Specials>
KernelResult convertAvx2(const std::uint16_t* slots, const Byte* p, const Byte* end, char* out,
                         KernelState* state) {
    return convertWithLayouts<FirstLead, Specials, Avx2PairBlocks>(slots, p, end, out, state);
}

}  // namespace

namespace {

// The masks of countUnitsBy (kernels/count.h), 32 bytes at a time.
struct Avx2Masks {
    static std::uint64_t of(const unsigned char* p, std::uint64_t* trail) {
        std::uint64_t lead = 0;
        std::uint64_t after = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
            const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
            const auto is80 = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0x80)))));
            const auto from40 = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(0x3F))));
            lead |= std::uint64_t{high & ~is80} << (32 * k);
            after |= std::uint64_t{high | from40} << (32 * k);
        }
        *trail = after;
        return lead;
    }
};

}  // namespace

const Kernel kAvx2Kernel = {"avx2",
                            convertAvx2<0xA1, false>,
                            convertAvx2<0x81, false>,
                            convertAvx2<0x81, true>,
                            {convertUnitsSse2<std::uint8_t>, convertUnitsSse2<std::uint16_t>,
                             convertUnitsSse2<std::uint32_t>},
                            countUnitsBy<Avx2Masks>};
#endif
