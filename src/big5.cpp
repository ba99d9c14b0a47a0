// Big5ToUnicode's table and asciiPrefixLength. Its conversions run the rules of
// decode/rules.cpp.
#include "big5.h"

#include <cstring>

#include "kernels/kernels.h"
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

Big5Table Big5ToUnicode::table() const { return {&codePoints[0][0], 0xA1, nullptr}; }
