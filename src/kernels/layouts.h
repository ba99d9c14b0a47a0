// The layouts of the SSSE3 and AVX2 kernels, and the loop those kernels share.
//
// Text where characters and ASCII alternate every few bytes (colour sequences
// between the characters of BBS text) goes through a table of the layouts of
// eight bytes, sixteen bytes at a time, with no branch on where each character
// starts. This needs SSSE3 (a byte shuffle), so it is chosen at run time.
//
// Everything but the layout table has internal linkage, as kernels/units.h
// says; the table is defined once, in kernels/ssse3.cpp. Only files compiled
// with SSSE3 (or a set that includes it) include this.
#ifndef CONVERTBIG5_KERNELS_LAYOUTS_H
#define CONVERTBIG5_KERNELS_LAYOUTS_H

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/units.h"
#include "kernels/x86_blocks.h"
#include "tables/table.h"

// The layout of eight bytes, given which of them are lead bytes and whether the
// first is the trail byte of a lead byte before them. A lead byte at the last
// position takes its trail byte from the byte after the eight.
struct alignas(16) Layout {
    std::uint8_t pairBytes[16];   // lanes 0..3: trail byte, lead byte of each pair; 0x80: none
    std::uint8_t asciiBytes[16];  // for each output byte, the input byte it copies; 0x80: none
    std::uint8_t formBytes[16];   // for each output byte, the byte of the encoded forms; 0x80: none
    std::uint8_t outLen;
    std::uint8_t pairIn[4];   // where each pair's lead byte is among the eight
    std::uint8_t pairOut[4];  // where each pair's form goes in the output
    std::uint8_t padding[7];  // to 64 bytes
};

// Pattern bits: bit 0 is set when the first byte is a trail byte; bit 1 + k
// when byte k is a lead byte. No two neighbouring bits are both set (a lead
// byte is followed by its trail byte): 89 of the 512 patterns are possible.
constexpr int kPatterns = 512;
constexpr bool possible(int pattern) { return (pattern & (pattern >> 1)) == 0; }

// The number of possible patterns.
constexpr int countLayouts() {
    int n = 0;
    for (int pattern = 0; pattern < kPatterns; ++pattern) {
        n += possible(pattern) ? 1 : 0;
    }
    return n;
}

constexpr int kLayouts = countLayouts();

struct LayoutTable {
    std::uint8_t index[kPatterns];
    Layout layouts[kLayouts];
};

// Builds the table (at compile time, in kernels/ssse3.cpp).
constexpr LayoutTable makeLayoutTable() {
    LayoutTable t{};
    int n = 0;
    for (int pattern = 0; pattern < kPatterns; ++pattern) {
        t.index[pattern] = 0;
        if (!possible(pattern)) {
            continue;
        }
        Layout& l = t.layouts[n];
        t.index[pattern] = static_cast<std::uint8_t>(n++);
        for (int k = 0; k < 16; ++k) {
            l.pairBytes[k] = 0x80;
            l.asciiBytes[k] = 0x80;
            l.formBytes[k] = 0x80;
        }
        int out = 0;
        std::size_t pairs = 0;
        for (int k = (pattern & 1) != 0 ? 1 : 0; k < 8; ++k) {
            if ((pattern >> (k + 1) & 1) != 0) {
                l.pairBytes[2 * pairs] = static_cast<std::uint8_t>(k + 1);
                l.pairBytes[2 * pairs + 1] = static_cast<std::uint8_t>(k);
                l.pairIn[pairs] = static_cast<std::uint8_t>(k);
                l.pairOut[pairs] = static_cast<std::uint8_t>(out);
                for (std::size_t b = 0; b < 3; ++b) {
                    l.formBytes[out++] = static_cast<std::uint8_t>(4 * pairs + b);
                }
                ++pairs;
                ++k;  // the trail byte
            } else {
                l.asciiBytes[out++] = static_cast<std::uint8_t>(k);
            }
        }
        l.outLen = static_cast<std::uint8_t>(out);
    }
    return t;
}

extern const LayoutTable kLayoutTable;

namespace {  // NOLINT(cert-dcl59-cpp): each kernel file needs its own copy

// The lead bytes of 64 bytes that begin at a character boundary, given the
// bytes A1..FF among them (bit k for byte k): in each run of such bytes, the
// first, third, fifth... A byte after a lead byte is its trail byte, whatever
// its value.
inline std::uint64_t leadBytes(std::uint64_t high) {
    constexpr std::uint64_t even = 0x5555555555555555u;
    const std::uint64_t follows = high << 1;
    const std::uint64_t oddStarts = high & ~follows & ~even;
    // Adding the start of a run that begins at an odd position clears the run;
    // runs that begin at an even position stay.
    const std::uint64_t evenRuns = oddStarts + high;
    const std::uint64_t trails = (even ^ (evenRuns << 1)) & follows;
    return high & ~trails;
}

// Where the layouts stopped; atUnit: in front of a unit they do not cover (more
// such text is likely to follow), not at a block of another kind or the end.
struct MixedEnd {
    const Byte* p;
    char* out;
    bool atUnit;
};

// Converts 64-byte blocks from p (a character boundary) while at least 72
// bytes remain and a block mixes characters and ASCII. The layouts take ASCII
// and pairs with three-byte forms; where they meet a special (four bytes) or a
// two-colour character of a three-byte form (with the room to copy its
// sequences), it is taken on its own and the layouts go on after it. They stop
// in front of any other pair (no mapping, a two-byte form, another two-colour
// character) and of a byte 80 or above that is no lead byte of the rows (80
// and FF; 81..A0 too for rows from A1). A block that is all ASCII or all
// pairs is left to the other paths. Each
// eight bytes write 16 bytes for at most 12; the 16 bytes after them in the
// input give that room.
template <unsigned FirstLead, bool Specials>
MixedEnd convertMixedBlocks(const std::uint16_t* slots, const Byte* p, const Byte* end, char* out) {
    const __m128i belowLead = _mm_set1_epi8(static_cast<char>(FirstLead - 1));
    const __m128i allOnes = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i firstRow = _mm_set1_epi16(static_cast<short>(FirstLead << 8));
    const __m128i twoByteMax = _mm_set1_epi16(0x7FF);
    const __m128i specialMask = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i specialBase = _mm_set1_epi16(static_cast<short>(kSpecialBase));
    const __m128i zero = _mm_setzero_si128();
    // Bit k of lead: byte k of x is a lead byte of the table's rows or FF; of
    // odd: byte k is 80 or above and below the first row, or FF.
    struct Masks {
        std::uint64_t lead;
        std::uint64_t odd;
    };
    const auto masks = [&](__m128i x) {
        // As signed bytes, the lead bytes of the rows, FF and the ASCII bytes
        // are above the byte before the first row.
        const __m128i above = _mm_cmpgt_epi8(x, belowLead);
        return Masks{static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(above, x))),
                     static_cast<unsigned>(_mm_movemask_epi8(
                         _mm_or_si128(_mm_andnot_si128(above, x), _mm_cmpeq_epi8(x, allOnes))))};
    };
    while (end - p >= 72) {
        // The 72 bytes are read once: the layouts, the pairs looked up and the
        // ASCII copied all come from these loads, so that input that another
        // thread rewrites meanwhile gives some text, never a pair whose lead
        // byte is no row's nor a byte 0x80 or above among the ASCII. Quarter q
        // is block[q], the eight bytes after it begin block[q + 1].
        __m128i block[5];
        for (std::size_t q = 0; q < 4; ++q) {
            block[q] = kept(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q)));
        }
        block[4] = kept(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 64)));
        const Masks m0 = masks(block[0]);
        const Masks m1 = masks(block[1]);
        const Masks m2 = masks(block[2]);
        const Masks m3 = masks(block[3]);
        const std::uint64_t lead = m0.lead | m1.lead << 16 | m2.lead << 32 | m3.lead << 48;
        const std::uint64_t odd = m0.odd | m1.odd << 16 | m2.odd << 32 | m3.odd << 48;
        const std::uint64_t leads = leadBytes(lead);
        if ((lead | odd) == 0 || (leads == 0x5555555555555555u && odd == 0)) {
            break;  // all ASCII or all pairs
        }
        // Sixteen bytes at a time up to the first odd byte; the trail byte of
        // a lead byte at the end of the sixteen counts with them.
        const std::ptrdiff_t quarters = odd == 0 ? 4 : __builtin_ctzll(odd) / 16;
        // Layout patterns: bit 0 set when the first byte is the trail byte of
        // the lead byte before it, bit 1 + k when byte k is a lead byte.
        std::uint64_t rest = leads;
        unsigned carry = 0;
        const Byte* stop = nullptr;  // the first pair the layouts do not take
        for (std::ptrdiff_t q = 0; q < quarters; ++q) {
            const Byte* const at = p + 16 * q;
            const auto pattern0 = carry | static_cast<unsigned>(rest & 0xFFu) << 1;
            const auto pattern1 = static_cast<unsigned>(rest >> 7) & 0x1FFu;
            carry = static_cast<unsigned>(rest >> 15) & 1u;
            rest >>= 16;
            const Layout& l0 = kLayoutTable.layouts[kLayoutTable.index[pattern0]];
            const Layout& l1 = kLayoutTable.layouts[kLayoutTable.index[pattern1]];
            const __m128i bytes0 = block[q];
            const __m128i bytes1 = _mm_alignr_epi8(block[q + 1], block[q], 8);
            const __m128i pairs = _mm_unpacklo_epi64(
                _mm_shuffle_epi8(bytes0,
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(l0.pairBytes))),
                _mm_shuffle_epi8(bytes1,
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(l1.pairBytes))));
            // Lanes with no pair look up slot 0 and then count as large.
            const __m128i none = _mm_cmpeq_epi16(pairs, zero);
            const __m128i slot = _mm_andnot_si128(none, _mm_sub_epi16(pairs, firstRow));
            __m128i v = lookupEight(slots, slot);
            v = _mm_or_si128(v, none);
            __m128i smallLanes = _mm_cmpeq_epi16(_mm_subs_epu16(v, twoByteMax), zero);
            if (Specials) {
                smallLanes = _mm_or_si128(
                    smallLanes, _mm_cmpeq_epi16(_mm_and_si128(v, specialMask), specialBase));
            }
            const auto small = static_cast<unsigned>(_mm_movemask_epi8(smallLanes));
            // Three bytes of each form in a 32-bit lane.
            const Forms f = threeByteForms(v);
            const __m128i text0 = _mm_or_si128(
                _mm_shuffle_epi8(bytes0,
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(l0.asciiBytes))),
                _mm_shuffle_epi8(_mm_unpacklo_epi16(f.firstTwo, f.third),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(l0.formBytes))));
            const __m128i text1 = _mm_or_si128(
                _mm_shuffle_epi8(bytes1,
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(l1.asciiBytes))),
                _mm_shuffle_epi8(_mm_unpackhi_epi16(f.firstTwo, f.third),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(l1.formBytes))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + l0.outLen), text1);
            if (small != 0) {
                const auto pair = static_cast<unsigned>(__builtin_ctz(small)) / 2;
                if (pair < 4) {
                    stop = at + l0.pairIn[pair];
                    out += l0.pairOut[pair];
                } else {
                    stop = at + 8 + l1.pairIn[pair - 4];
                    out += l0.outLen + l1.pairOut[pair - 4];
                }
                break;
            }
            out += l0.outLen + l1.outLen;
        }
        if (stop == nullptr) {
            if (quarters < 4) {
                // Stop at the character boundary in front of the odd byte's sixteen.
                return {p + 16 * quarters + carry, out, true};
            }
            p += 64 + (leads >> 63);
            continue;
        }
        // The pair at stop is read again from the input: its slot is bounded.
        if (Specials && stop[1] != 0x1B) {
            // A special: four bytes, and the layouts go on after it.
            const unsigned v = lookupRows<FirstLead>(slots, stop[0], stop[1]);
            if (isSpecial(v)) {
                out = putSpecial(out, specialsAfter(slots), v);
                p = stop + 2;
                continue;
            }
        }
        // A two-colour character (lead byte, colour sequences, trail byte) is
        // taken here when its trail byte and room for a copy of the sequences
        // in blocks of 16 are at hand; anything else goes back to the caller.
        std::int32_t run = 0;
        if (stop[1] != 0x1B ||
            colourRun(stop + 1, static_cast<std::int32_t>(end - stop - 1), &run) != Run::Complete ||
            end - stop < run + 18) {
            return {stop, out, true};
        }
        const unsigned v = lookupRows<FirstLead>(slots, stop[0], stop[1 + run]);
        if (!isThreeByte<Specials>(v)) {
            return {stop, out, true};
        }
        out = put3(out, v);
        // The sequences as ASCII, as copyColourRun copies them.
        const __m128i ascii = _mm_set1_epi8(0x7F);
        for (std::int32_t k = 0; k < run; k += 16) {
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(out + k),
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stop + 1 + k)),
                              ascii));
        }
        out += run;
        p = stop + run + 2;
    }
    return {p, out, false};
}

// Runs the layouts from p, moves p and out past what they convert and returns
// whether they converted anything. They resume after the unit they stopped at
// when they stopped in front of one they do not cover (more such text is likely
// to follow). Where they stop soon after they start (text of two-byte forms,
// bytes that are not Big5, another encoding, a block of another kind), they
// rest for a while: the other paths are faster there.
template <unsigned FirstLead, bool Specials>
inline bool runLayouts(const std::uint16_t* slots, const Byte*& p, const Byte* end, char*& out,
                       KernelState* state) {
    const MixedEnd m = convertMixedBlocks<FirstLead, Specials>(slots, p, end, out);
    state->resume = m.atUnit;
    if (m.p - p < 64) {
        state->resume = false;
        state->restUntil = end - m.p > 256 ? m.p + 256 : end;
    }
    const bool moved = m.p != p;
    p = m.p;
    out = m.out;
    return moved;
}

// The loop of the kernels with layouts, whose blocks of pairs are
// PairBlocks{}.run<FirstLead, Specials> (the same contract as
// convertPairBlocks). Short runs of ASCII and of pairs in turn, as in coloured
// text, go through the layouts, which need no branch per run: they take over
// after fewer than 16 ASCII bytes followed by fewer than eight pairs, unless
// they rest, and go on after a unit they stopped at.
template <unsigned FirstLead, bool Specials, class PairBlocks>
CONVERTBIG5_INLINE KernelResult convertWithLayouts(const std::uint16_t* slots, const Byte* p,
                                                   const Byte* end, char* out, KernelState* state) {
    PairBlocks blocks{};  // may keep what it learns from run to run
    for (;;) {
        const Byte* const asciiStart = p;
        copyAscii(p, end, out);
        if (state->resume) {
            runLayouts<FirstLead, Specials>(slots, p, end, out, state);
        }
        const Byte* const pairStart = p;
        blocks.template run<FirstLead, Specials>(slots, p, end, out);
        if (!state->resume && p >= state->restUntil && p == pairStart &&
            pairStart - asciiStart < 16) {
            if (runLayouts<FirstLead, Specials>(slots, p, end, out, state) && !state->resume) {
                continue;  // in front of a block of another kind
            }
        }
        convertPairRun<FirstLead, Specials>(slots, p, end, out);
        if (KernelResult r{}; kernelStops(p, end, out, r)) {
            return r;
        }
    }
}

}  // namespace

#endif
