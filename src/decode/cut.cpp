// The cut rule (the last control byte other than ESC, looked for from the
// end) and the count of units by the pairs that lead bytes begin.
#include "decode/cut.h"

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::int32_t big5CutEnd(const char* src, std::int32_t len) {
    const auto* const p = reinterpret_cast<const unsigned char*>(src);
    std::int32_t n = len;
#if defined(__SSE2__)
    const __m128i controlMax = _mm_set1_epi8(0x1F);
    const __m128i esc = _mm_set1_epi8(0x1B);
    while (n >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, controlMax), x);
        const auto cuts = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(x, esc), control)));
        if (cuts != 0) {
            return n + 16 - __builtin_clz(cuts);  // just after the highest bit's byte
        }
        n -= 16;
    }
#endif
    while (n > 0 && (p[n - 1] >= 0x20 || p[n - 1] == 0x1B)) {
        --n;
    }
    return n;
}

std::size_t big5CountUnits(const char* src, std::size_t len) {
    return activeKernel().countUnits(reinterpret_cast<const unsigned char*>(src), len);
}
