/*
 * Skips wholly ASCII blocks of 64 bytes where SSE2 is available, then finds the prefix's exact end
 * byte by byte.
 */
#include "decode/ascii.h"

#include "system/isa.h"
#if defined(CONVERTBIG5_SSE2)
#include <emmintrin.h>
#endif

std::int32_t asciiPrefixLength(const char* src, std::int32_t len) {
    const auto* const start = reinterpret_cast<const unsigned char*>(src);
    const unsigned char* p = start;
    const unsigned char* const end = start + len;
#if defined(CONVERTBIG5_SSE2)
    while (end - p >= 64) {
        const auto* in = reinterpret_cast<const __m128i*>(p);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(in), _mm_loadu_si128(in + 1)),
                         _mm_or_si128(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3)));
        // Some byte of the block has its top bit set; p stays at the block's start for the loop
        // below to find it.
        if (_mm_movemask_epi8(any) != 0) {
            break;
        }
        p += 64;
    }
#endif
    // After the blocks, 70 ASCII bytes leave 6 here.
    while (p < end && *p < 0x80) {
        ++p;
    }
    return static_cast<std::int32_t>(p - start);
}
