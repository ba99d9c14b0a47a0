#include "big5.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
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
CONVERTBIG5_INLINE Run colourRun(const Byte* p, std::int32_t n, std::int32_t* length) {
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

#if defined(__SSE2__)
// Converts blocks of eight pairs at once while every pair of the block has a
// lead byte A1..FE and a three-byte form, and moves p and out past them. The
// eight values are looked up one by one in the array and encoded together; each
// block writes 26 bytes for its 24, so it runs only while two more input bytes
// follow (their room takes the extra two).
CONVERTBIG5_INLINE void convertPairBlocks(const std::uint16_t* slots, const Byte*& p,
                                          const Byte* end, char*& out) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i belowLead = _mm_set1_epi16(0xA0);
    const __m128i leadFF = _mm_set1_epi16(0xFF);
    const __m128i firstRow = _mm_set1_epi16(static_cast<short>(0xA100));
    const __m128i twoByteMax = _mm_set1_epi16(0x7FF);
    const __m128i sixBits = _mm_set1_epi16(0x3F);
    const __m128i mark3 = _mm_set1_epi16(0xE0);
    const __m128i markCont = _mm_set1_epi16(0x80);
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
        __m128i v = _mm_setzero_si128();
        v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 0)], 0);
        v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 1)], 1);
        v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 2)], 2);
        v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 3)], 3);
        v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 4)], 4);
        v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 5)], 5);
        v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 6)], 6);
        v = _mm_insert_epi16(v, slots[_mm_extract_epi16(slot, 7)], 7);
        // Values below 0x800 (and 0, no mapping) take the one-by-one path.
        const __m128i small = _mm_cmpeq_epi16(_mm_subs_epu16(v, twoByteMax), _mm_setzero_si128());
        if (_mm_movemask_epi8(small) != 0) {
            return;
        }
        const __m128i b0 = _mm_or_si128(_mm_srli_epi16(v, 12), mark3);
        const __m128i b1 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), sixBits), markCont);
        const __m128i b2 = _mm_or_si128(_mm_and_si128(v, sixBits), markCont);
        const __m128i b01 = _mm_or_si128(b0, _mm_slli_epi16(b1, 8));
        // Four bytes per character (the fourth 0), then two characters of six
        // bytes in each 64-bit half.
        __m128i lo = _mm_unpacklo_epi16(b01, b2);
        __m128i hi = _mm_unpackhi_epi16(b01, b2);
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

// Converts src[0, len) into dst. With Stream, stops in front of a lead byte
// whose trail byte has not been read yet, or in front of a lead byte and a colour
// run that the next bytes may finish; otherwise the trail byte of a last lead
// byte is src[len].
template <bool Stream>
Progress convert(const std::uint16_t (&codePoints)[94][256], const Byte* src, std::int32_t len,
                 char* dst, char substitute) {
    const std::uint16_t* const slots = &codePoints[0][0];
    const Byte* p = src;
    const Byte* const end = src + len;
    char* out = dst;
    while (p < end) {
        copyAscii(p, end, out);
#if defined(__SSE2__)
        convertPairBlocks(slots, p, end, out);
#endif
        // A run of characters with three-byte forms: most of Chinese text.
        while (end - p >= 2) {
            const unsigned slot = (unsigned{p[0]} << 8 | p[1]) - 0xA100u;
            if (slot >= 94u * 256u) {
                break;  // not a lead byte A1..FE
            }
            const unsigned v = slots[slot];
            if (v < 0x800) {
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
        if (b <= 0xA0) {
            *out++ = static_cast<char>(b);
            ++p;
            continue;
        }
        if (Stream && p + 1 == end) {
            break;  // the trail byte comes with the next read
        }
        const unsigned t = p[1];
        const unsigned v = lookup(codePoints, b, t);
        if (v != 0) {
            out += UTF8::writeUnicode(static_cast<std::uint16_t>(v), out);
            p += 2;
            continue;
        }
        if (t == 0x1B) {
            std::int32_t run = 0;
            const Run r = colourRun(p + 1, static_cast<std::int32_t>(end - p - 1), &run);
            if (Stream && r == Run::Unfinished) {
                break;
            }
            const unsigned v2 = r == Run::Complete ? lookup(codePoints, b, p[1 + run]) : 0;
            if (v2 != 0) {
                // The character goes where its lead byte stood, in the colour in
                // force there; the sequences follow it and colour what comes after.
                out += UTF8::writeUnicode(static_cast<std::uint16_t>(v2), out);
                std::memcpy(out, p + 1, static_cast<std::size_t>(run));
                out += run;
                p += run + 2;
                continue;
            }
        }
        *out++ = substitute;
        // An ASCII byte after a lead byte is never swallowed: a newline, an ESC
        // or a backslash keeps its meaning.
        p += t < 0x80 ? 1 : 2;
    }
    return {static_cast<std::int32_t>(p - src), static_cast<std::int32_t>(out - dst)};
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
