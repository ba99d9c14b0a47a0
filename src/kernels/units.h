// The units of Big5 text as the conversion reads and writes them: the rules
// loop (decode/rules.cpp) and the kernels (kernels/*.cpp) share these.
//
// Everything here has internal linkage. The kernel files are compiled for
// different instruction sets (kernels/avx2.cpp with -mavx2), and an inline
// function with external linkage would be linked once for the whole program,
// perhaps as the copy built for the newest set, which a processor without it
// cannot run. .ci/run checks the kernel objects for such symbols.
#ifndef CONVERTBIG5_KERNELS_UNITS_H
#define CONVERTBIG5_KERNELS_UNITS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convertbig5.h"
#include "kernels/kernels.h"
#include "tables/table.h"
#include "utf8.h"
#if defined(CONVERTBIG5_SSE2)
#include <emmintrin.h>
#endif

// The helpers of the kernels are inlined into their loops, so that their
// constants stay in registers across the many short runs of BBS text.
#if defined(__GNUC__)
#define CONVERTBIG5_INLINE inline __attribute__((always_inline))
#else
#define CONVERTBIG5_INLINE inline
#endif

namespace {  // NOLINT(cert-dcl59-cpp): each kernel file needs its own copy (see above)

using Byte = unsigned char;

// A character whose two halves are coloured differently is sent as lead byte,
// colour sequences, trail byte. The sequences may take at most this many bytes:
// what a conversion holds back (CB5_MAX_HELD) less the lead byte.
inline constexpr std::int32_t kMaxColourRun = CB5_MAX_HELD - 1;

enum class Run { Complete, Unfinished, NotARun };

// Reads the ANSI CSI sequences (ESC [, parameter bytes 30..3F, intermediate
// bytes 20..2F, a final byte 40..7E) at p[0, n), p[0] being ESC. Complete: the
// sequences take *length bytes (at most kMaxColourRun) and p[*length] is the
// byte after them, not an ESC. Unfinished: p[0, n) is the start of such a run
// and the next bytes decide. NotARun otherwise. Reads nothing at or beyond p[n].
CONVERTBIG5_INLINE Run colourRun(const Byte* p, std::int32_t n, std::int32_t* length) {
#if defined(CONVERTBIG5_SSE2)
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

// The value of table's slot for the pair code (lead byte high, trail byte low),
// or 0 when it has none: lead bytes below the table's first row and FF have no
// row.
inline unsigned lookup(const Big5Table& table, unsigned code) {
    const unsigned slot = code - (table.firstLead << 8);
    return slot < (0xFFu - table.firstLead) << 8 ? table.slots[slot] : 0;
}

// lookup for the kernels, whose rows begin at FirstLead: where a kernel reads
// a pair again after its blocks chose it (input that another thread rewrites
// may have changed meanwhile), the slot is bounded by the rows all the same.
template <unsigned FirstLead>
CONVERTBIG5_INLINE unsigned lookupRows(const std::uint16_t* slots, unsigned lead, unsigned trail) {
    const unsigned slot = (lead << 8 | trail) - (FirstLead << 8);
    return slot < (0xFFu - FirstLead) << 8 ? slots[slot] : 0;
}

// Copies the bytes below 0x80 from p to out (bytes of UTF-8, or the units of
// another form), one at a time, up to the first other byte or end, and moves
// both pointers past them. Each byte is read once: the byte tested is the
// byte copied, even in input that another thread rewrites meanwhile.
template <typename Unit>
CONVERTBIG5_INLINE void copyAsciiTail(const Byte*& p, const Byte* end, Unit*& out) {
    while (p < end) {
        const unsigned b = __atomic_load_n(p, __ATOMIC_RELAXED);  // one load, kept
        if (b >= 0x80) {
            break;
        }
        *out++ = static_cast<Unit>(b);
        ++p;
    }
}

// Copies the bytes below 0x80 from p to out as copyAsciiTail does, eight
// bytes to a word (one load, tested and then copied) while eight remain.
// Left to the compiler to inline: forced, it lays out the portable kernel's
// loop of UTF-8 otherwise, and that measured 4% slower.
template <typename Unit>
inline void copyAsciiWords(const Byte*& p, const Byte* end, Unit*& out) {
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        w = kept(w);
        if ((w & 0x8080808080808080u) != 0) {
            break;
        }
        if constexpr (sizeof(Unit) == 1) {
            std::memcpy(out, &w, 8);
        } else {
            unsigned char bytes[8];
            std::memcpy(bytes, &w, 8);
            for (int k = 0; k < 8; ++k) {
                out[k] = static_cast<Unit>(bytes[k]);
            }
        }
        p += 8;
        out += 8;
    }
    copyAsciiTail(p, end, out);
}

// Copies the n bytes of colour sequences at p to out (bytes of UTF-8 or the
// units of another form), as ASCII: they were read as such, and a byte that
// another thread has changed since then still writes ASCII, so that the
// output stays UTF-8.
template <typename Unit>
CONVERTBIG5_INLINE Unit* copyColourRun(Unit* out, const Byte* p, std::int32_t n) {
    for (std::int32_t k = 0; k < n; ++k) {
        out[k] = static_cast<Unit>(p[k] & 0x7Fu);
    }
    return out + n;
}

// Whether a slot value stands for a special (four bytes of UTF-8).
CONVERTBIG5_INLINE bool isSpecial(unsigned v) { return (v & 0xF800u) == kSpecialBase; }

// Whether a slot value is written as a three-byte form: 0x800 or above and not
// one of the values D800..DFFF that stand for specials. The kernels are
// compiled for each kind of table, so Specials is a constant in their loops.
template <bool Specials>
CONVERTBIG5_INLINE bool isThreeByte(unsigned v) {
    return v >= 0x800 && (!Specials || !isSpecial(v));
}

// The specials of a table that has them: they lie right after its slots (see
// WideTable), so the kernels, which get the slots, have them too.
CONVERTBIG5_INLINE const std::uint8_t* specialsAfter(const std::uint16_t* slots) {
    return reinterpret_cast<const std::uint8_t*>(slots + kWideSlots);
}

// The UTF-8 forms of a table with specials, one for each slot in four bytes
// (see WideTable): after the room of the specials.
CONVERTBIG5_INLINE const std::uint32_t* formsAfter(const std::uint16_t* slots) {
    return reinterpret_cast<const std::uint32_t*>(specialsAfter(slots) +
                                                  std::size_t{4} * kMaxSpecials);
}

// Writes the three-byte UTF-8 form of v (0x800..0xFFFF) at out; returns the
// end of it. Where the processor is little-endian the form is built in a word
// and stored with one store of four bytes, whose fourth (0) lies past the form:
// whatever is written next overwrites it, so out must have room for four bytes.
CONVERTBIG5_INLINE char* put3(char* out, unsigned v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The bytes of encodeUtf8As<3>, first byte lowest.
    const std::uint32_t form = 0x008080E0u | (v >> 12) | ((v & 0xFFFu) * 0x10004u & 0x3F3F00u);
    std::memcpy(out, &form, 4);
#else
    encodeUtf8As<3>(v, out);
#endif
    return out + 3;
}

// Writes the four bytes of special v (a slot value D800..DFFF) of the table
// whose specials are at specials at out; returns the end of them.
CONVERTBIG5_INLINE char* putSpecial(char* out, const std::uint8_t* specials, unsigned v) {
    std::memcpy(out, specials + std::size_t{4} * (v - kSpecialBase), 4);
    return out + 4;
}

// Writes the UTF-8 form of v, a value of a table with the given specials (none
// when nullptr; 0x80 or above: no value is ASCII), at out, which must have room
// for four bytes.
inline char* putForm(char* out, unsigned v, const std::uint8_t* specials) {
    if (v < 0x800) {
        encodeUtf8As<2>(v, out);
        return out + 2;
    }
    if (specials != nullptr && isSpecial(v)) {
        return putSpecial(out, specials, v);
    }
    return put3(out, v);
}

// Whether a kernel's loop ends at p, after its fast paths: at the end of the
// input (Finished) or in front of a byte 0x80 or above that they left (AtUnit),
// with r set to say so. ASCII at p: the loop goes on.
CONVERTBIG5_INLINE bool kernelStops(const Byte* p, const Byte* end, char* out, KernelResult& r) {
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

// Converts pairs one at a time from p while each has a lead byte of the rows
// FirstLead..FE and a three-byte form (most of Chinese text) or, with Specials,
// stands for a special (four bytes), and moves p and out past them. Reads
// nothing at or beyond end.
template <unsigned FirstLead, bool Specials>
CONVERTBIG5_INLINE void convertPairRun(const std::uint16_t* slots, const Byte*& p, const Byte* end,
                                       char*& out) {
    constexpr unsigned firstRow = FirstLead << 8;
    constexpr unsigned slotCount = (0xFFu - FirstLead) << 8;
    while (end - p >= 2) {
        const unsigned slot = (unsigned{p[0]} << 8 | p[1]) - firstRow;
        if (slot >= slotCount) {
            break;  // not a lead byte of the table's rows
        }
        const unsigned v = slots[slot];
        if (Specials && isSpecial(v)) {
            // A character beyond U+FFFF, or two: four bytes.
            out = putSpecial(out, specialsAfter(slots), v);
            p += 2;
            continue;
        }
        if (v < 0x800) {
            break;
        }
        out = put3(out, v);
        p += 2;
    }
}

}  // namespace

#endif
