// The kernels' paths for the text forms other than UTF-8 (FormKernels in
// kernels/kernels.h): code units of one, two or four bytes, one for each
// character. ASCII widens byte for byte to units, and a pair whose value is a
// character of one unit is that value. Internal linkage, as kernels/units.h
// says; the SSE2 paths only where the file is compiled for SSE2.
#ifndef CONVERTBIG5_KERNELS_FORMS_H
#define CONVERTBIG5_KERNELS_FORMS_H

#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/units.h"
#if defined(CONVERTBIG5_SSE2)
#include "kernels/x86_blocks.h"
#endif

namespace {  // NOLINT(cert-dcl59-cpp): each kernel file needs its own copy

// The largest value a pair gives in one unit of Unit: Latin-1 holds U+0000 to
// U+00FF; 16-bit units the values below U+10000 (a special, D800..DFFF, is
// never taken here); 32-bit units the same, as specials go to the rules.
template <typename Unit>
constexpr unsigned kOneUnitMax = sizeof(Unit) == 1 ? 0xFFu : 0xFFFFu;

// Converts pairs one at a time from p while each has a lead byte 81..FE and a
// value of one unit of Unit that is no special, and moves p and out past them.
// Reads nothing at or beyond end; the slot is bounded by the rows whatever the
// bytes read.
template <typename Unit>
CONVERTBIG5_INLINE void convertPairUnitRun(const std::uint16_t* slots, const Byte*& p,
                                           const Byte* end, Unit*& out) {
    while (end - p >= 2) {
        const unsigned v = lookupRows<0x81>(slots, p[0], p[1]);
        if (v == 0 || isSpecial(v) || v > kOneUnitMax<Unit>) {
            break;
        }
        *out++ = static_cast<Unit>(v);
        p += 2;
    }
}

// Where a kernel of units ends at p: at the end of the input or in front of a
// byte 0x80 or above that its paths left; ASCII at p: it goes on.
template <typename Unit>
CONVERTBIG5_INLINE bool unitKernelStops(const Byte* p, const Byte* end, Unit* out,
                                        FormKernelResult<Unit>& r) {
    if (p == end) {
        r = {p, out, KernelStop::Finished};
        return true;
    }
    if (*p >= 0x80) {
        r = {p, out, KernelStop::AtUnit};
        return true;
    }
    return false;
}

// The portable kernel of units: ASCII in words, pairs one at a time.
template <typename Unit>
FormKernelResult<Unit> convertUnitsPortable(const std::uint16_t* slots, const Byte* p,
                                            const Byte* end, Unit* out, KernelState* /*state*/) {
    for (;;) {
        copyAsciiWords(p, end, out);
        convertPairUnitRun(slots, p, end, out);
        if (FormKernelResult<Unit> r{}; unitKernelStops(p, end, out, r)) {
            return r;
        }
    }
}

#if defined(CONVERTBIG5_SSE2)
// Stores the eight 16-bit values of v as eight units (two or four bytes) at out.
template <typename Unit>
CONVERTBIG5_INLINE void storeValues8(Unit* out, __m128i v) {
    if constexpr (sizeof(Unit) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    } else {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(v, zero));
    }
}

// Converts pairs eight at a time from p (16 bytes, stored as eight units
// within their room) while each has a lead byte 81..FE and a value that is no
// special: the values are the units. A block with a pair that is not one of
// them takes the pairs in front of it. Moves p and out past what it takes.
template <typename Unit>
CONVERTBIG5_INLINE void convertPairUnitBlocks(const std::uint16_t* slots, const Byte*& p,
                                              const Byte* end, Unit*& out) {
    static_assert(sizeof(Unit) >= 2, "a unit that holds every value");
    const __m128i lowByte = inRegister(_mm_set1_epi16(0x00FF));
    const __m128i belowLead = inRegister(_mm_set1_epi16(0x80));
    const __m128i leadFF = inRegister(_mm_set1_epi16(0xFF));
    const __m128i firstRow = inRegister(_mm_set1_epi16(static_cast<short>(0x8100)));
    const __m128i specialMask = inRegister(_mm_set1_epi16(static_cast<short>(0xF800)));
    const __m128i specialBase = inRegister(_mm_set1_epi16(static_cast<short>(kSpecialBase)));
    while (end - p >= 16) {
        // Each 16-bit lane holds one pair: the lead byte low, the trail byte high.
        const __m128i pairs = kept(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128i lead = _mm_and_si128(pairs, lowByte);
        const auto leads = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi16(lead, belowLead), _mm_cmplt_epi16(lead, leadFF))));
        if (leads != 0xFFFF) {
            return;  // the pair run takes what comes before that lead byte
        }
        const __m128i code = _mm_or_si128(_mm_slli_epi16(pairs, 8), _mm_srli_epi16(pairs, 8));
        const __m128i v = lookupEight(slots, _mm_sub_epi16(code, firstRow));
        storeValues8(out, v);
        const auto bad = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi16(v, _mm_setzero_si128()),
                         _mm_cmpeq_epi16(_mm_and_si128(v, specialMask), specialBase))));
        if (bad != 0) {
            const auto n = __builtin_ctz(bad) / 2;
            p += 2 * n;
            out += n;
            return;
        }
        p += 16;
        out += 8;
    }
}

// The SSE2 kernel of units: ASCII in blocks of 16 (of 16 and 64 for
// Latin-1) and, for units of two and four bytes, pairs in blocks of eight;
// pairs one at a time between.
template <typename Unit>
FormKernelResult<Unit> convertUnitsSse2(const std::uint16_t* slots, const Byte* p, const Byte* end,
                                        Unit* out, KernelState* /*state*/) {
    for (;;) {
        copyAscii(p, end, out);
        if constexpr (sizeof(Unit) > 1) {
            convertPairUnitBlocks(slots, p, end, out);
        }
        convertPairUnitRun(slots, p, end, out);
        if (FormKernelResult<Unit> r{}; unitKernelStops(p, end, out, r)) {
            return r;
        }
    }
}
#endif

}  // namespace

#endif
