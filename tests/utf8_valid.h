// A strict UTF-8 check for the tests: every output of the converter must pass it,
// whatever its input.
#ifndef CONVERTBIG5_TESTS_UTF8_VALID_H
#define CONVERTBIG5_TESTS_UTF8_VALID_H

#include <string>

// Whether s is well-formed UTF-8: no stray continuation byte, no overlong form,
// no surrogate, nothing beyond U+10FFFF, no sequence cut short.
inline bool isValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned v = 0;
        unsigned min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1, v = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, v = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, v = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (s.size() - i <= n) {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            v = v << 6 | (c & 0x3F);
        }
        if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

#endif
