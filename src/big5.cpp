#include "big5.h"

#include <cstring>

#include "convert.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

#include "utf8.h"

namespace {

using Byte = unsigned char;

// The helpers of the conversion loop are inlined into it, so that their
// constants stay in registers across the many short runs of BBS text.
#if defined(__GNUC__)
#define CONVERTBIG5_INLINE inline __attribute__((always_inline))
#else
#define CONVERTBIG5_INLINE inline
#endif

// The converter is compiled for each kind of table: its first row (A1 or 81)
// and whether it has specials are constants in the loops.

// The value of the slot of code (lead byte, trail byte), or 0 when it has
// none: lead bytes below the table's first row and FF have no row.
template <unsigned FirstLead>
inline unsigned lookup(const std::uint16_t* slots, unsigned code) {
    const unsigned slot = code - (FirstLead << 8);
    return slot < (0xFFu - FirstLead) << 8 ? slots[slot] : 0;
}

// Whether a slot value is written as a three-byte form: 0x800 or above and not
// one of the values D800..DFFF that stand for specials.
template <bool Specials>
inline bool isThreeByte(unsigned v) {
    return v >= 0x800 && (!Specials || (v & 0xF800u) != kSpecialBase);
}

// A character whose two halves are coloured differently is sent as lead byte,
// colour sequences, trail byte. The sequences may take at most this many bytes.
constexpr std::int32_t kMaxColourRun = 64;

enum class Run { Complete, Unfinished, NotARun };

// Reads the ANSI CSI sequences (ESC [, parameter bytes 30..3F, intermediate
// bytes 20..2F, a final byte 40..7E) at p[0, n), p[0] being ESC. Complete: the
// sequences take *length bytes (at most kMaxColourRun) and p[*length] is the
// byte after them, not an ESC. Unfinished: p[0, n) is the start of such a run
// and the next bytes decide. NotARun otherwise. Reads nothing at or beyond p[n].
CONVERTBIG5_INLINE Run colourRun(const Byte* p, std::int32_t n, std::int32_t* length) {
#if defined(__SSE2__)
    // Most runs are one short sequence of parameters and a final byte: found
    // in one block of 16, with no branch per parameter byte.
    if (n >= 17 && p[1] == '[') {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i digits = _mm_cmpeq_epi8(
            _mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_set1_epi8(0x30));
        const auto other = ~static_cast<unsigned>(_mm_movemask_epi8(digits)) & ~3u;
        const auto k = static_cast<std::int32_t>(__builtin_ctz(other));  // 2..16
        if (k < 16 && p[k] >= 0x40 && p[k] <= 0x7E && p[k + 1] != 0x1B) {
            *length = k + 1;
            return Run::Complete;
        }
    }
#endif
    const std::int32_t limit = n < kMaxColourRun ? n : kMaxColourRun;
    std::int32_t j = 0;
    while (j < n && p[j] == 0x1B) {
        std::int32_t k = j + 1;
        if (k < limit && p[k] != '[') {
            return Run::NotARun;
        }
        ++k;
        while (k < limit && p[k] >= 0x30 && p[k] <= 0x3F) {
            ++k;
        }
        while (k < limit && p[k] >= 0x20 && p[k] <= 0x2F) {
            ++k;
        }
        if (k >= limit) {
            // Out of bytes: more input may finish it, unless the limit is reached.
            return n < kMaxColourRun ? Run::Unfinished : Run::NotARun;
        }
        if (p[k] < 0x40 || p[k] > 0x7E) {
            return Run::NotARun;
        }
        j = k + 1;
    }
    if (j >= n) {
        return Run::Unfinished;  // the trail byte has not come yet
    }
    *length = j;
    return Run::Complete;
}

// Copies the bytes below 0x80 from p onwards to out, up to the first other byte
// or end, and moves both pointers past them. Whole blocks are copied before they
// are tested, so out must have room for as many bytes as remain from p to end
// (the room of one output byte per input byte guarantees it).
CONVERTBIG5_INLINE void copyAscii(const Byte*& p, const Byte* end, char*& out) {
#if defined(__SSE2__)
    // Runs of ASCII between characters are often short (a colour sequence, a
    // space, a newline), so one block of 16 is tried before blocks of 64.
    const auto block16 = [&p, &out]() {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(a));
        const int n = high != 0 ? __builtin_ctz(high) : 16;
        p += n;
        out += n;
        return high == 0;
    };
    if (end - p >= 16 && !block16()) {
        return;
    }
    while (end - p >= 64) {
        const auto* in = reinterpret_cast<const __m128i*>(p);
        auto* to = reinterpret_cast<__m128i*>(out);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i d = _mm_loadu_si128(in + 3);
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
    while (end - p >= 16) {
        if (!block16()) {
            return;
        }
    }
#else
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if ((w & 0x8080808080808080u) != 0) {
            break;
        }
        std::memcpy(out, &w, 8);
        p += 8;
        out += 8;
    }
#endif
    while (p < end && *p < 0x80) {
        *out++ = static_cast<char>(*p++);
    }
}

// Writes the three-byte UTF-8 form of v (0x800 or above) at out with one store
// of four bytes; the fourth is overwritten by whatever comes next, or by the
// terminating NUL, so out must have room for four bytes.
inline char* put3(char* out, unsigned v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const std::uint32_t form = 0x008080E0u | (v >> 12) | ((v & 0xFFFu) * 0x10004u & 0x3F3F00u);
    std::memcpy(out, &form, 4);
#else
    UTF8::writeUnicode(static_cast<std::uint16_t>(v), out);
#endif
    return out + 3;
}

// Writes the UTF-8 form of v, a value of the table (0x80 or above: none is
// ASCII), at out, which must have room for four bytes.
inline char* putForm(char* out, unsigned v, const std::uint8_t* specials) {
    if (v < 0x800) {
        out[0] = static_cast<char>(0xC0 | (v >> 6));
        out[1] = static_cast<char>(0x80 | (v & 0x3F));
        return out + 2;
    }
    if ((v & 0xF800u) == kSpecialBase) {
        std::memcpy(out, specials + std::size_t{4} * (v - kSpecialBase), 4);
        return out + 4;
    }
    return put3(out, v);
}

#if defined(__SSE2__)
// The values of the eight slots in the 16-bit lanes of slot (each below
// 94 * 256), looked up one by one in the array.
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

CONVERTBIG5_INLINE Forms threeByteForms(__m128i v) {
    const __m128i sixBits = _mm_set1_epi16(0x3F);
    const __m128i markCont = _mm_set1_epi16(0x80);
    const __m128i b0 = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
    const __m128i b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), sixBits), markCont);
    const __m128i b2 = _mm_or_si128(_mm_and_si128(v, sixBits), markCont);
    return {_mm_or_si128(b0, _mm_slli_epi16(b1, 8)), b2};
}

// Converts blocks of eight pairs at once while every pair of the block has a
// lead byte A1..FE and a three-byte form, and moves p and out past them. The
// eight values are looked up one by one in the array and encoded together; each
// block writes 26 bytes for its 24, so it runs only while two more input bytes
// follow (their room takes the extra two).
template <unsigned FirstLead, bool Specials>
CONVERTBIG5_INLINE void convertPairBlocks(const std::uint16_t* slots, const Byte*& p,
                                          const Byte* end, char*& out) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i belowLead = _mm_set1_epi16(static_cast<short>(FirstLead - 1));
    const __m128i leadFF = _mm_set1_epi16(0xFF);
    const __m128i firstRow = _mm_set1_epi16(static_cast<short>(FirstLead << 8));
    const __m128i twoByteMax = _mm_set1_epi16(0x7FF);
    const __m128i specialMask = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i specialBase = _mm_set1_epi16(static_cast<short>(kSpecialBase));
    const __m128i first3 = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i second3 = _mm_set1_epi64x(0x0000FFFFFF000000);
    while (end - p >= 18) {
        // Each 16-bit lane holds one pair: the lead byte low, the trail byte high.
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i lead = _mm_and_si128(pairs, lowByte);
        const __m128i isLead =
            _mm_and_si128(_mm_cmpgt_epi16(lead, belowLead), _mm_cmplt_epi16(lead, leadFF));
        if (_mm_movemask_epi8(isLead) != 0xFFFF) {
            return;
        }
        const __m128i code = _mm_or_si128(_mm_slli_epi16(pairs, 8), _mm_srli_epi16(pairs, 8));
        const __m128i slot = _mm_sub_epi16(code, firstRow);
        const __m128i v = lookupEight(slots, slot);
        // Values below 0x800 (and 0, no mapping) and specials take the
        // one-by-one path.
        __m128i small = _mm_cmpeq_epi16(_mm_subs_epu16(v, twoByteMax), _mm_setzero_si128());
        if (Specials) {
            small =
                _mm_or_si128(small, _mm_cmpeq_epi16(_mm_and_si128(v, specialMask), specialBase));
        }
        if (_mm_movemask_epi8(small) != 0) {
            return;
        }
        const Forms f = threeByteForms(v);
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
#endif

#if defined(__SSE2__) && defined(__GNUC__) && !defined(CONVERTBIG5_NO_SSSE3)
#define CONVERTBIG5_MIXED 1
// Text where characters and ASCII alternate every few bytes (colour sequences
// between the characters of BBS text) goes through a table of the layouts of
// eight bytes, sixteen bytes at a time, with no branch on where each character
// starts. This needs SSSE3 (a byte shuffle), so it is chosen at run time.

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

constexpr LayoutTable kLayoutTable = makeLayoutTable();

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

// A test of a word that the C runtime fills in before main (no guard, no
// library beyond libc).
inline bool hasSsse3() { return __builtin_cpu_supports("ssse3"); }

// Where the layouts stopped; atUnit: in front of a unit they do not cover (more
// such text is likely to follow), not at a block of another kind or the end.
struct MixedEnd {
    const Byte* p;
    char* out;
    bool atUnit;
};

// Converts 64-byte blocks from p (a character boundary) while at least 72
// bytes remain and a block mixes characters and ASCII, and stops in front of
// the first unit the layouts do not cover: a pair with no three-byte form (no
// mapping, a two-colour character, a two-byte form), or a byte 80..A0 or FF.
// A block that is all ASCII or all pairs is left to the other paths. Each
// eight bytes write 16 bytes for at most 12; the 16 bytes after them in the
// input give that room.
template <unsigned FirstLead, bool Specials>
__attribute__((target("ssse3"))) MixedEnd convertMixedBlocks(const std::uint16_t* slots,
                                                             const Byte* p, const Byte* end,
                                                             char* out) {
    const __m128i belowLead = _mm_set1_epi8(static_cast<char>(FirstLead - 1));
    const __m128i allOnes = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i firstRow = _mm_set1_epi16(static_cast<short>(FirstLead << 8));
    const __m128i twoByteMax = _mm_set1_epi16(0x7FF);
    const __m128i specialMask = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i specialBase = _mm_set1_epi16(static_cast<short>(kSpecialBase));
    const __m128i zero = _mm_setzero_si128();
    // Bit k of lead: byte k is a lead byte of the table's rows or FF; of odd:
    // byte k is 80 or above and below the first row, or FF.
    struct Masks {
        std::uint64_t lead;
        std::uint64_t odd;
    };
    const auto masks = [&](const Byte* at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // As signed bytes, the lead bytes of the rows, FF and the ASCII bytes
        // are above the byte before the first row.
        const __m128i above = _mm_cmpgt_epi8(x, belowLead);
        return Masks{static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(above, x))),
                     static_cast<unsigned>(_mm_movemask_epi8(
                         _mm_or_si128(_mm_andnot_si128(above, x), _mm_cmpeq_epi8(x, allOnes))))};
    };
    while (end - p >= 72) {
        const Masks m0 = masks(p);
        const Masks m1 = masks(p + 16);
        const Masks m2 = masks(p + 32);
        const Masks m3 = masks(p + 48);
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
        const Byte* stop = nullptr;  // a pair with no three-byte form
        for (std::ptrdiff_t q = 0; q < quarters; ++q) {
            const Byte* const at = p + 16 * q;
            const auto pattern0 = carry | static_cast<unsigned>(rest & 0xFFu) << 1;
            const auto pattern1 = static_cast<unsigned>(rest >> 7) & 0x1FFu;
            carry = static_cast<unsigned>(rest >> 15) & 1u;
            rest >>= 16;
            const Layout& l0 = kLayoutTable.layouts[kLayoutTable.index[pattern0]];
            const Layout& l1 = kLayoutTable.layouts[kLayoutTable.index[pattern1]];
            const __m128i bytes0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i bytes1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8));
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
        // A two-colour character (lead byte, colour sequences, trail byte) is
        // taken here when its trail byte and room for a copy of the sequences
        // in blocks of 16 are at hand; anything else goes back to the caller.
        std::int32_t run = 0;
        if (stop[1] != 0x1B ||
            colourRun(stop + 1, static_cast<std::int32_t>(end - stop - 1), &run) != Run::Complete ||
            end - stop < run + 18) {
            return {stop, out, true};
        }
        const unsigned v = slots[(unsigned{stop[0]} << 8 | stop[1 + run]) - (FirstLead << 8)];
        if (!isThreeByte<Specials>(v)) {
            return {stop, out, true};
        }
        out = put3(out, v);
        for (std::int32_t k = 0; k < run; k += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(stop + 1 + k)));
        }
        out += run;
        p = stop + run + 2;
    }
    return {p, out, false};
}

// Whether the layouts go on with the text after the unit they stopped at, and
// where they may next be tried. Where they stop soon after they start (text of
// two-byte forms, bytes that are not Big5, another encoding, a block of
// another kind), they rest for a while: the other paths are faster there.
struct MixedMode {
    bool on;
    const Byte* from;

    // Runs them from p; returns whether they converted anything.
    template <unsigned FirstLead, bool Specials>
    bool run(const std::uint16_t* slots, const Byte*& p, const Byte* end, char*& out) {
        const MixedEnd m = convertMixedBlocks<FirstLead, Specials>(slots, p, end, out);
        on = m.atUnit;
        if (m.p - p < 64) {
            on = false;
            from = end - m.p > 256 ? m.p + 256 : end;
        }
        const bool moved = m.p != p;
        p = m.p;
        out = m.out;
        return moved;
    }
};
#endif

// Whole: the input ends at src[len - 1]. PastEnd: the same, but the trail
// byte of a last lead byte is src[len]. Stream: the text goes on after
// src[len - 1]; stops in front of a lead byte whose trail byte has not been
// read yet, or in front of a lead byte and a colour run that the next bytes may
// finish.
enum class Mode { Whole, PastEnd, Stream };

// Converts src[0, len) into dst as Mode says.
template <Mode M, unsigned FirstLead, bool Specials>
Big5Progress convert(const Big5Table& t, const Byte* src, std::int32_t len, char* dst,
                     const Big5Substitute& substitute) {
    const std::uint16_t* const slots = t.slots;
    constexpr unsigned firstRow = FirstLead << 8;
    constexpr unsigned slotCount = (0xFFu - FirstLead) << 8;
    const Byte* p = src;
    const Byte* const end = src + len;
    char* out = dst;
    bool stopped = false;
#if defined(CONVERTBIG5_MIXED)
    // Short runs of ASCII and of characters in turn, as in coloured text, go
    // through the layouts, which need no branch per run. They take over after
    // fewer than 16 ASCII bytes followed by fewer than eight pairs (MixedMode
    // says for how long).
    const bool mixed = hasSsse3();
    MixedMode mode{false, src};
#endif
    while (p < end) {
#if defined(CONVERTBIG5_MIXED)
        const Byte* const asciiStart = p;
#endif
        copyAscii(p, end, out);
#if defined(CONVERTBIG5_MIXED)
        if (mode.on) {
            mode.run<FirstLead, Specials>(slots, p, end, out);
        }
        const Byte* const pairStart = p;
#endif
#if defined(__SSE2__)
        convertPairBlocks<FirstLead, Specials>(slots, p, end, out);
#endif
#if defined(CONVERTBIG5_MIXED)
        if (mixed && !mode.on && p >= mode.from && p == pairStart && pairStart - asciiStart < 16) {
            if (mode.run<FirstLead, Specials>(slots, p, end, out) && !mode.on) {
                continue;  // in front of a block of another kind
            }
        }
#endif
        // A run of characters with three-byte forms: most of Chinese text.
        while (end - p >= 2) {
            const unsigned slot = (unsigned{p[0]} << 8 | p[1]) - firstRow;
            if (slot >= slotCount) {
                break;  // not a lead byte of the table's rows
            }
            const unsigned v = slots[slot];
            if (!isThreeByte<Specials>(v)) {
                break;
            }
            out = put3(out, v);
            p += 2;
        }
        if (p == end) {
            break;
        }
        // Everything else, one unit at a time.
        const unsigned b = *p;
        if (b < 0x80) {
            continue;
        }
        // A byte 0x80 is no byte of any Big5 variant; anything else is a lead byte.
        std::int32_t units = 1;
        if (b != 0x80) {
            if (M != Mode::PastEnd && p + 1 == end) {
                if (M == Mode::Stream) {
                    break;  // the trail byte comes with the next read
                }
            } else {
                const unsigned trail = p[1];
                const unsigned v = lookup<FirstLead>(slots, b << 8 | trail);
                if (v != 0) {
                    out = putForm(out, v, t.specials);
                    p += 2;
                    continue;
                }
                if (trail == 0x1B) {
                    std::int32_t run = 0;
                    const Run r = colourRun(p + 1, static_cast<std::int32_t>(end - p - 1), &run);
                    if (M == Mode::Stream && r == Run::Unfinished) {
                        break;
                    }
                    const unsigned v2 =
                        r == Run::Complete ? lookup<FirstLead>(slots, b << 8 | p[1 + run]) : 0;
                    if (v2 != 0) {
                        // The character goes where its lead byte stood, in the
                        // colour in force there; the sequences follow it and
                        // colour what comes after.
                        out = putForm(out, v2, t.specials);
                        std::memcpy(out, p + 1, static_cast<std::size_t>(run));
                        out += run;
                        p += run + 2;
                        continue;
                    }
                }
                // An ASCII byte after a lead byte is never swallowed: a newline,
                // an ESC or a backslash keeps its meaning.
                units = trail < 0x80 ? 1 : 2;
            }
        }
        if (substitute.length == 0) {
            stopped = true;
            break;
        }
        std::memcpy(out, substitute.bytes, static_cast<std::size_t>(substitute.length));
        out += substitute.length;
        p += units;
    }
    return {static_cast<std::int32_t>(p - src), static_cast<std::int32_t>(out - dst), stopped};
}

}  // namespace

std::int32_t asciiPrefixLength(const char* src, std::int32_t len) {
    const auto* const start = reinterpret_cast<const Byte*>(src);
    const Byte* p = start;
    const Byte* const end = start + len;
#if defined(__SSE2__)
    while (end - p >= 64) {
        const auto* in = reinterpret_cast<const __m128i*>(p);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(in), _mm_loadu_si128(in + 1)),
                         _mm_or_si128(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3)));
        if (_mm_movemask_epi8(any) != 0) {
            break;
        }
        p += 64;
    }
#endif
    while (p < end && *p < 0x80) {
        ++p;
    }
    return static_cast<std::int32_t>(p - start);
}

void Big5ToUnicode::CreateCodePoints() {
    std::memset(codePoints, 0, sizeof codePoints);
    for (const Big5ToUnicodeEntry& e : Big5ToUnicodeAdditions) {
        codePoints[(e.code >> 8) - 0xA1][e.code & 0xFF] = e.unicode;
    }
    for (int k = 0; k < Big5ToUnicodeTableSize; ++k) {
        const Big5ToUnicodeEntry& e = Big5ToUnicodeTable[k];
        codePoints[(e.code >> 8) - 0xA1][e.code & 0xFF] = e.unicode;
    }
}

Big5Progress convertBig5Text(const Big5Table& table, const char* src, std::int32_t len, char* dst,
                             bool stream, const Big5Substitute& substitute) {
    const auto* const in = reinterpret_cast<const Byte*>(src);
    if (table.firstLead == 0xA1) {
        return stream ? convert<Mode::Stream, 0xA1, false>(table, in, len, dst, substitute)
                      : convert<Mode::Whole, 0xA1, false>(table, in, len, dst, substitute);
    }
    if (table.specials == nullptr) {
        return stream ? convert<Mode::Stream, 0x81, false>(table, in, len, dst, substitute)
                      : convert<Mode::Whole, 0x81, false>(table, in, len, dst, substitute);
    }
    return stream ? convert<Mode::Stream, 0x81, true>(table, in, len, dst, substitute)
                  : convert<Mode::Whole, 0x81, true>(table, in, len, dst, substitute);
}

Big5Table Big5ToUnicode::table() const { return {&codePoints[0][0], 0xA1, nullptr}; }

int Big5ToUnicode::convert_to_utf8(const char* src, const std::int32_t* srcLen, char* dst,
                                   std::int32_t* dstLen, char substitute) const {
    const Big5Progress p = convert<Mode::PastEnd, 0xA1, false>(
        table(), reinterpret_cast<const Byte*>(src), *srcLen, dst, {{substitute, 0, 0}, 1});
    dst[p.written] = '\0';
    *dstLen = p.written;
    return 0;
}

int Big5ToUnicode::convert_to_utf8_stream(const char* src, std::int32_t* srcLen, char* dst,
                                          std::int32_t* dstLen, char substitute) const {
    const Big5Progress p = convert<Mode::Stream, 0xA1, false>(
        table(), reinterpret_cast<const Byte*>(src), *srcLen, dst, {{substitute, 0, 0}, 1});
    dst[p.written] = '\0';
    *dstLen = p.written;
    *srcLen = p.read;
    return 0;
}
