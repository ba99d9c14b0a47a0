#include "big5.h"

#include <cstring>

#include "utf8.h"

namespace {

using Byte = unsigned char;

struct Progress {
    std::int32_t read;
    std::int32_t written;
};

// The Unicode value of the pair lead, trail, or 0 when it has none. Lead byte FF
// has no row in the array.
inline unsigned lookup(const std::uint16_t (&codePoints)[94][256], unsigned lead, unsigned trail) {
    return lead < 0xFF ? codePoints[lead - 0xA1][trail] : 0;
}

// Converts src[0, len) into dst. With Stream, stops in front of a lead byte
// whose trail byte has not been read yet; otherwise the trail byte of a last
// lead byte is src[len].
template <bool Stream>
Progress convert(const std::uint16_t (&codePoints)[94][256], const Byte* src, std::int32_t len,
                 char* dst, char substitute) {
    std::int32_t i = 0;
    char* out = dst;
    while (i < len) {
        const unsigned b = src[i];
        if (b <= 0xA0) {
            *out++ = static_cast<char>(b);
            ++i;
            continue;
        }
        if (Stream && i + 1 == len) {
            break;  // the trail byte comes with the next read
        }
        const unsigned t = src[i + 1];
        const unsigned v = lookup(codePoints, b, t);
        if (v != 0) {
            out += UTF8::writeUnicode(static_cast<std::uint16_t>(v), out);
            i += 2;
            continue;
        }
        *out++ = substitute;
        // An ASCII byte after a lead byte is never swallowed: a newline, an ESC
        // or a backslash keeps its meaning.
        i += t < 0x80 ? 1 : 2;
    }
    return {i, static_cast<std::int32_t>(out - dst)};
}

}  // namespace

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

int Big5ToUnicode::convert_to_utf8(const char* src, const std::int32_t* srcLen, char* dst,
                                   std::int32_t* dstLen, char substitute) const {
    const Progress p =
        convert<false>(codePoints, reinterpret_cast<const Byte*>(src), *srcLen, dst, substitute);
    dst[p.written] = '\0';
    *dstLen = p.written;
    return 0;
}

int Big5ToUnicode::convert_to_utf8_stream(const char* src, std::int32_t* srcLen, char* dst,
                                          std::int32_t* dstLen, char substitute) const {
    const Progress p =
        convert<true>(codePoints, reinterpret_cast<const Byte*>(src), *srcLen, dst, substitute);
    dst[p.written] = '\0';
    *dstLen = p.written;
    *srcLen = p.read;
    return 0;
}
