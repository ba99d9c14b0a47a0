#include "utf8.h"

#include <climits>

namespace {

inline unsigned byteAt(const char* p, int i) { return static_cast<unsigned char>(p[i]); }

// Digit values are computed on unsigned, where a character below '0' wraps to
// the two's complement form of its negative value: shifting and ORing those
// forms is well defined, and toInt maps the result back to the int it stands
// for. For non-negative digit values this is plain int arithmetic.
inline unsigned octalDigit(const char* p, int i) { return byteAt(p, i) - 0x30u; }

inline unsigned hexDigit(const char* p, int i) {
    const unsigned x = byteAt(p, i);
    return x > 0x60 ? x - 87u : x > 0x40 ? x - 55u : x - 48u;
}

inline int toInt(unsigned u) {
    return u <= static_cast<unsigned>(INT_MAX) ? static_cast<int>(u) : -static_cast<int>(~u) - 1;
}

}  // namespace

int UTF8::writeUnicode(std::uint16_t value, char* out) { return encodeUtf8(value, out); }

int UTF8::charLength(const char* p) {
    const unsigned b = byteAt(p, 0);
    if (b < 0x80) {
        return 1;
    }
    return (b & 0xE0) == 0xC0 ? 2 : 3;
}

int UTF8::copyChar(char* dst, const char* src) {
    const int n = charLength(src);
    for (int i = 0; i < n; ++i) {
        dst[i] = src[i];
    }
    return n;
}

const char* UTF8::nextChar(const char* p) {
    const unsigned b = byteAt(p, 0);
    if (b < 0x80) {
        return p + 1;
    }
    if ((b & 0xE0) == 0xE0) {
        return p + 3;
    }
    if ((b & 0xC0) == 0xC0) {
        return p + 2;
    }
    // Inside a sequence: skip to the first byte that is not a continuation byte.
    do {
        ++p;
    } while ((byteAt(p, 0) & 0xC0) == 0x80);
    return p;
}

int UTF8::readUnicode(std::uint16_t& out, const char* src) {
    const unsigned b = byteAt(src, 0);
    if (b < 0x80) {
        out = static_cast<std::uint16_t>(b);
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        out = static_cast<std::uint16_t>((b & 0x1F) << 6 | (byteAt(src, 1) & 0x3F));
        return 2;
    }
    out = static_cast<std::uint16_t>((b & 0x0F) << 12 | (byteAt(src, 1) & 0x3F) << 6 |
                                     (byteAt(src, 2) & 0x3F));
    return 3;
}

int findLength(const char* s, int limit) {
    int n = 0;
    while (n < limit && s[n] != '\0' && s[n] != '\x1B') {
        ++n;
    }
    return n;
}

int convertOctal(const char* p) {
    return toInt(octalDigit(p, 0) << 6 | octalDigit(p, 1) << 3 | octalDigit(p, 2));
}

int convertHex8(const char* p) { return toInt(hexDigit(p, 0) << 4 | hexDigit(p, 1)); }

int convertHex16(const char* p) {
    return toInt(hexDigit(p, 0) << 12 | hexDigit(p, 1) << 8 | hexDigit(p, 2) << 4 | hexDigit(p, 3));
}
