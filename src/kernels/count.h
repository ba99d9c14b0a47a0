// The count of the units of Big5 text by the pairs that lead bytes begin
// (big5CountUnits, decode/cut.h), for every kernel: one loop over blocks of 64
// bytes, and each instruction set's masks of a block.
#ifndef CONVERTBIG5_KERNELS_COUNT_H
#define CONVERTBIG5_KERNELS_COUNT_H

#include <cstddef>
#include <cstdint>

#include "system/isa.h"
#if defined(CONVERTBIG5_SSE2)
#include <emmintrin.h>
#endif

namespace {  // NOLINT(cert-dcl59-cpp): each kernel file needs its own copy

// The masks of a block p of 64 bytes: the bit of each byte at or above 0x81
// (a lead byte where a unit starts), returned, and in *trail of each at or
// above 0x40 (a trail byte after one).
struct PortableMasks {
    static std::uint64_t of(const unsigned char* p, std::uint64_t* trail) {
        std::uint64_t lead = 0;
        std::uint64_t after = 0;
        for (unsigned k = 0; k < 64; ++k) {
            lead |= std::uint64_t{p[k] >= 0x81} << k;
            after |= std::uint64_t{p[k] >= 0x40} << k;
        }
        *trail = after;
        return lead;
    }
};

#if defined(CONVERTBIG5_SSE2)
struct Sse2Masks {
    static std::uint64_t of(const unsigned char* p, std::uint64_t* trail) {
        std::uint64_t lead = 0;
        std::uint64_t after = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(x));
            const auto is80 = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0x80)))));
            const auto from40 =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x3F))));
            lead |= std::uint64_t{high & ~is80} << (16 * k);
            after |= std::uint64_t{high | from40} << (16 * k);
        }
        *trail = after;
        return lead;
    }
};
#endif

// The bits set in x: the instruction where the file is built for it, else a
// sum of the bits in a few steps (not the compiler's routine, which the
// programs would then need its runtime for).
inline unsigned bitCount(std::uint64_t x) {
#if defined(__POPCNT__)
    return static_cast<unsigned>(__builtin_popcountll(x));
#else
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
#endif
}

// The units of p[0, len) (see big5CountUnits), reading each byte once, with
// the masks of Masks.
template <class Masks>
std::size_t countUnitsBy(const unsigned char* p, std::size_t len) {
    // In a run of lead-byte values, which starts a unit (the byte before it
    // is below 0x81: a unit, or the trail of the run before), the bytes at
    // even offsets are lead bytes and each takes the next; the last of a run
    // of odd length takes the byte after the run if that is 0x40 or above.
    // The runs of odd length are found by adding each run's first bit: the
    // carry leaves the run at the bit after its last, and runs begun at even
    // and at odd bits are added apart, so that the parity of that bit tells
    // the length's. A byte's parity is its bit's, blocks being 64 bytes.
    constexpr std::uint64_t kEven = 0x5555555555555555u;
    constexpr std::uint64_t kOdd = ~kEven;
    std::uint64_t lastBit = 0;    // the last byte of the block before was a lead-byte value
    std::uint64_t carryEven = 0;  // the sums' carries out of the block before
    std::uint64_t carryOdd = 0;
    std::size_t leads = 0;  // lead-byte values
    std::size_t odd = 0;    // runs of odd length
    std::size_t taken = 0;  // of which the last takes the byte after the run
    for (std::size_t at = 0;; at += 64) {
        std::uint64_t h = 0;
        std::uint64_t t = 0;
        if (at + 64 <= len) {
            h = Masks::of(p + at, &t);
        } else if (at < len) {
            unsigned char block[64] = {};  // past the end: bytes below 0x40
            for (std::size_t k = 0; k < len - at; ++k) {
                block[k] = p[at + k];
            }
            h = Masks::of(block, &t);
        }
        const std::uint64_t starts = h & ~((h << 1) | lastBit);
        lastBit = h >> 63;
        std::uint64_t evenSum = 0;
        std::uint64_t oddSum = 0;
        const bool e1 = __builtin_add_overflow(h, starts & kEven, &evenSum);
        const bool e2 = __builtin_add_overflow(evenSum, carryEven, &evenSum);
        const bool o1 = __builtin_add_overflow(h, starts & kOdd, &oddSum);
        const bool o2 = __builtin_add_overflow(oddSum, carryOdd, &oddSum);
        carryEven = e1 || e2 ? 1 : 0;
        carryOdd = o1 || o2 ? 1 : 0;
        // The bit after each run of odd length: odd after one begun at an
        // even bit, even after one begun at an odd bit.
        const std::uint64_t ends = (evenSum & ~h & kOdd) | (oddSum & ~h & kEven);
        leads += bitCount(h);
        odd += bitCount(ends);
        taken += bitCount(ends & t);
        if (at >= len) {
            break;  // a block past the end, for the carries of the last
        }
    }
    return len - ((leads - odd) / 2 + taken);
}

}  // namespace

#endif
