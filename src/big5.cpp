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

// A character whose two halves are coloured differently is sent as lead byte,
// colour sequences, trail byte. The sequences may take at most this many bytes.
constexpr std::int32_t kMaxColourRun = 64;

enum class Run { Complete, Unfinished, NotARun };

// Reads the ANSI CSI sequences (ESC [, parameter bytes 30..3F, intermediate
// bytes 20..2F, a final byte 40..7E) at p[0, n), p[0] being ESC. Complete: the
// sequences take *length bytes (at most kMaxColourRun) and p[*length] is the
// byte after them, not an ESC. Unfinished: p[0, n) is the start of such a run
// and the next bytes decide. NotARun otherwise. Reads nothing at or beyond p[n].
Run colourRun(const Byte* p, std::int32_t n, std::int32_t* length) {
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

// Converts src[0, len) into dst. With Stream, stops in front of a lead byte
// whose trail byte has not been read yet, or in front of a lead byte and a colour
// run that the next bytes may finish; otherwise the trail byte of a last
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
        if (t == 0x1B) {
            std::int32_t run = 0;
            const Run r = colourRun(src + i + 1, len - i - 1, &run);
            if (Stream && r == Run::Unfinished) {
                break;
            }
            const unsigned v2 = r == Run::Complete ? lookup(codePoints, b, src[i + 1 + run]) : 0;
            if (v2 != 0) {
                // The character goes where its lead byte stood, in the colour in
                // force there; the sequences follow it and colour what comes after.
                out += UTF8::writeUnicode(static_cast<std::uint16_t>(v2), out);
                std::memcpy(out, src + i + 1, static_cast<std::size_t>(run));
                out += run;
                i += run + 2;
                continue;
            }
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
