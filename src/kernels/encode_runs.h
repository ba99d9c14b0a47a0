// The encoder's runs: ASCII and characters that have a code, converted in
// tight loops between the units that encode.cpp takes one at a time. One loop
// for each form of text, compiled in each path's file (kernels/encode_portable.cpp plain,
// kernels/encode_ssse3.cpp with -mssse3, kernels/encode_avx512.cpp with the AVX-512 sets) with that
// path's blocks.
//
// Everything here has internal linkage: the paths' files are compiled for
// different instruction sets, and an inline function with external linkage
// would be linked once for the whole program, perhaps as the copy built for the
// newest set, which a processor without it cannot run.
#ifndef CONVERTBIG5_KERNELS_ENCODE_RUNS_H
#define CONVERTBIG5_KERNELS_ENCODE_RUNS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/encode_paths.h"
#include "kernels/kernels.h"
#include "tables/encode_table.h"

#if defined(CONVERTBIG5_SSE2)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define CONVERTBIG5_ENCODE_INLINE inline __attribute__((always_inline))
#else
#define CONVERTBIG5_ENCODE_INLINE inline
#endif

namespace {  // NOLINT(cert-dcl59-cpp): each path's file needs its own copy (see above)

using EncByte = unsigned char;

// The four and eight bytes at p, p[0] in the low 8 bits.
CONVERTBIG5_ENCODE_INLINE std::uint32_t encLoad32(const EncByte* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
#else
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
#endif
}

CONVERTBIG5_ENCODE_INLINE std::uint64_t encLoad64(const EncByte* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
#else
    return std::uint64_t{encLoad32(p)} | std::uint64_t{encLoad32(p + 4)} << 32;
#endif
}

// Writes code's two bytes, the first from the high 8 bits.
CONVERTBIG5_ENCODE_INLINE char* encPutCode(char* out, unsigned code) {
    out[0] = static_cast<char>(code >> 8);
    out[1] = static_cast<char>(code & 0xFFu);
    return out + 2;
}

// Writes the codes k0..k3 (16 bits each) in order, in one store where the byte
// order allows.
CONVERTBIG5_ENCODE_INLINE char* encPutCodes4(char* out, std::uint64_t k0, std::uint64_t k1,
                                             std::uint64_t k2, std::uint64_t k3) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__GNUC__)
    const std::uint64_t w = __builtin_bswap64(k3 | k2 << 16 | k1 << 32 | k0 << 48);
    std::memcpy(out, &w, 8);
    return out + 8;
#else
    out = encPutCode(out, static_cast<unsigned>(k0));
    out = encPutCode(out, static_cast<unsigned>(k1));
    out = encPutCode(out, static_cast<unsigned>(k2));
    return encPutCode(out, static_cast<unsigned>(k3));
#endif
}

// The four 16-bit units at p, p[0] in the low 16 bits.
CONVERTBIG5_ENCODE_INLINE std::uint64_t encLoad4x16(const std::uint16_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
#else
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 32 |
           std::uint64_t{p[3]} << 48;
#endif
}

// Writes the low bytes of the four 16-bit lanes of w (ASCII each) in order.
CONVERTBIG5_ENCODE_INLINE void encPutAscii4(char* out, std::uint64_t w) {
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<char>(w >> (16 * k) & 0xFFu);
    }
}

// Writes the low bytes of the eight 16-bit lanes of w0 and w1 (ASCII each) in
// order.
CONVERTBIG5_ENCODE_INLINE void encPutAscii8(char* out, std::uint64_t w0, std::uint64_t w1) {
#if defined(CONVERTBIG5_SSE2)
    const __m128i v = _mm_set_epi64x(static_cast<long long>(w1), static_cast<long long>(w0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
#else
    encPutAscii4(out, w0);
    encPutAscii4(out + 4, w1);
#endif
}

// Whether one of the four 16-bit lanes of w is 0.
CONVERTBIG5_ENCODE_INLINE bool encAnyZero16(std::uint64_t w) {
    return ((w - 0x0001000100010001u) & ~w & 0x8000800080008000u) != 0;
}

// Converts the four-byte character at p (4 bytes or more remain) when it is one
// with a code, and moves p and out past it; returns whether it did.
CONVERTBIG5_ENCODE_INLINE bool encFourByteChar(const EncodeTable& t, const EncByte*& p,
                                               char*& out) {
    const std::uint32_t w = encLoad32(p);
    if ((w & 0xC0C0C0F8u) != 0x808080F0u) {
        return false;
    }
    const std::uint32_t c =
        (w & 0x7u) << 18 | (w << 4 & 0x3F000u) | (w >> 10 & 0xFC0u) | (w >> 24 & 0x3Fu);
    if (!t.plane2 || c < kAstralFirst || c >= kAstralEnd) {
        return false;
    }
    const unsigned code = t.codes[c - kEncodeSlots];
    if (code == 0) {
        return false;
    }
    out = encPutCode(out, code);
    p += 4;
    return true;
}

#if defined(CONVERTBIG5_SSE2)
// Copies the 16 bytes at p to out and moves both past the ASCII among them:
// all 16 (true), or up to the first byte 0x80 or above (false).
CONVERTBIG5_ENCODE_INLINE bool encAscii16(const EncByte*& p, char*& out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    const int n = mask != 0 ? __builtin_ctz(mask) : 16;
    p += n;
    out += n;
    return mask == 0;
}
#endif

// Copies the bytes below 0x80 from p to out, up to the first other byte or end.
// Stores whole blocks before it tests them: out needs room for end - p bytes.
CONVERTBIG5_ENCODE_INLINE void encCopyAscii(const EncByte*& p, const EncByte* end, char*& out) {
#if defined(CONVERTBIG5_SSE2)
    // Runs of ASCII between characters are often short (a newline, a colour
    // sequence), so one block of 16 comes before the blocks of 64.
    if (end - p >= 16 && !encAscii16(p, out)) {
        return;
    }
    while (end - p >= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), d);
        p += 64;
        out += 64;
    }
    while (end - p >= 16) {
        if (!encAscii16(p, out)) {
            return;
        }
    }
#else
    while (end - p >= 8) {
        const std::uint64_t w = encLoad64(p);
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

// Converts runs of ASCII and of three- and four-byte characters that have a
// code from p, and returns where it stopped: at end, or in front of a unit these
// runs do not take. Blocks::run converts blocks from p while it can: the SSSE3
// blocks three-byte characters and the four-byte ones between them (each block
// needs 16 bytes remaining), the AVX-512 blocks any characters with a code but
// the first of a pair (64 bytes). Writes no more than it reads, and stores
// (without counting) only within the bytes not yet read (at most 16 from out
// here, 64 in the AVX-512 blocks), so it keeps within the room.
template <class Blocks>
EncodeRunsResult encodeRuns(const EncodeTable& t, const EncByte* p, const EncByte* const end,
                            char* out) {
    const std::uint16_t* const codes = t.codes;
    for (;;) {
        encCopyAscii(p, end, out);
        Blocks::run(t, p, end, out);
        // Two characters at a time, from eight bytes (two of them the next
        // character's): both three-byte forms, not overlong, with codes.
        while (end - p >= 8) {
            const std::uint64_t w = encLoad64(p);
            if ((w & 0xC0C0F0C0C0F0u) != 0x8080E08080E0u) {
                break;
            }
            const auto c0 =
                static_cast<unsigned>((w & 0xFu) << 12 | (w >> 2 & 0xFC0u) | (w >> 16 & 0x3Fu));
            const auto c1 =
                static_cast<unsigned>((w >> 12 & 0xF000u) | (w >> 26 & 0xFC0u) | (w >> 40 & 0x3Fu));
            const unsigned k0 = codes[c0];
            const unsigned k1 = codes[c1];
            if (((k0 == 0) | (k1 == 0) | (c0 < 0x800) | (c1 < 0x800)) != 0) {
                break;
            }
            out = encPutCode(encPutCode(out, k0), k1);
            p += 6;
        }
        while (end - p >= 3) {
            const unsigned b0 = p[0];
            const unsigned b1 = p[1];
            const unsigned b2 = p[2];
            if ((b0 & 0xF0u) != 0xE0u || ((b1 & 0xC0u) | (b2 & 0xC0u) << 8) != 0x8080u) {
                break;
            }
            const unsigned c = (b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
            // Surrogates have no code, so only the overlong forms need a test.
            const unsigned code = codes[c];
            if (c < 0x800 || code == 0) {
                break;
            }
            out = encPutCode(out, code);
            p += 3;
        }
        // A four-byte character with a code, between runs of others.
        if (end - p >= 4 && encFourByteChar(t, p, out)) {
            continue;
        }
        if (p == end || *p >= 0x80) {
            return {p, out};
        }
    }
}

// Converts Latin-1 from p as EncodeRunsLatin1Fn states: ASCII in blocks, the
// characters from U+0080 one at a time (a few in Chinese text: a degree sign, a
// section sign).
inline EncodeRunsResult encodeRunsLatin1(const EncodeTable& t, const EncByte* p,
                                         const EncByte* const end, char* out) {
    const std::uint16_t* const codes = t.codes;
    for (;;) {
        encCopyAscii(p, end, out);
        if (p == end) {
            return {p, out};
        }
        const unsigned code = codes[*p];
        if (code == 0) {
            return {p, out};
        }
        out = encPutCode(out, code);
        ++p;
    }
}

// Writes the unit c (loaded once) of a block: ASCII as its byte, anything else
// as code; returns the end of what it wrote.
CONVERTBIG5_ENCODE_INLINE char* encPutUnit(char* out, std::uint32_t c, unsigned code) {
    const bool ascii = c < 0x80;
    const unsigned v = ascii ? static_cast<unsigned>(c) << 8 : code;
    out[0] = static_cast<char>(v >> 8);
    out[1] = static_cast<char>(v & 0xFFu);
    return out + 2 - static_cast<int>(ascii);
}

// Whether the unit c (of a block, loaded once) with code may not go in a
// block: a code point from U+0080 with no code (a surrogate among them), or
// one below U+0800 in a table with pairs (firsts is then 0x800), which the
// loop one at a time tells from the firsts of pairs.
CONVERTBIG5_ENCODE_INLINE unsigned encStops(std::uint32_t c, unsigned code, unsigned firsts) {
    return static_cast<unsigned>(c >= 0x80) &
           (static_cast<unsigned>(code == 0) | static_cast<unsigned>(c < firsts));
}

// Converts 16-bit units (UTF-16 or UCS-2) from p as EncodeRuns16Fn states.
// Blocks::run16 converts blocks from p while it can; then blocks of eight,
// loaded once, either all ASCII or with no branch on each unit (ASCII between
// codes, as in mail and posts, would mispredict), and then one unit at a time
// up to the end of a block that stopped.
template <class Blocks>
EncodeRuns16Result encodeRuns16(const EncodeTable& t, const std::uint16_t* p,
                                const std::uint16_t* const end, char* out) {
    const std::uint16_t* const codes = t.codes;
    const unsigned firsts = t.pairCount > 0 ? 0x800u : 0x80u;
    for (;;) {
        Blocks::run16(t, p, end, out);
        while (end - p >= 8) {
            const std::uint64_t w[2] = {kept(encLoad4x16(p)), kept(encLoad4x16(p + 4))};
            if (((w[0] | w[1]) & 0xFF80FF80FF80FF80u) == 0) {
                encPutAscii8(out, w[0], w[1]);
                p += 8;
                out += 8;
                continue;
            }
            char* q = out;
            unsigned stop = 0;
            for (int k = 0; k < 8; ++k) {
                const auto c = static_cast<unsigned>(w[k / 4] >> (16 * (k % 4)) & 0xFFFFu);
                const unsigned code = codes[c];
                stop |= encStops(c, code, firsts);
                q = encPutUnit(q, c, code);
            }
            if (stop != 0) {
                break;
            }
            p += 8;
            out = q;
        }
        const std::uint16_t* const stop = end - p >= 8 ? p + 8 : end;
        while (p < stop) {
            const unsigned c = kept(*p);
            const unsigned code = codes[c];
            if (encStops(c, code, firsts) != 0 && (code == 0 || isPairFirst(t, c))) {
                return {p, out};
            }
            out = encPutUnit(out, c, code);
            ++p;
        }
        if (p == end) {
            return {p, out};
        }
    }
}

// The code of the code point c (any value, loaded once) in t, 0 for none or
// for ASCII, with no branch on c.
CONVERTBIG5_ENCODE_INLINE unsigned encCode32(const EncodeTable& t, std::uint32_t c) {
    const std::uint32_t slot = c < kEncodeSlots ? c : c - static_cast<std::uint32_t>(kEncodeSlots);
    const bool known =
        c < kEncodeSlots || (t.plane2 && c - kAstralFirst < kAstralEnd - kAstralFirst);
    return t.codes[known ? slot : 0];
}

// Converts 32-bit units (UCS-4) from p as EncodeRuns32Fn states, in blocks of
// four as encodeRuns16 does eight (all ASCII, or with no branch on each).
template <class Blocks>
EncodeRuns32Result encodeRuns32(const EncodeTable& t, const std::uint32_t* p,
                                const std::uint32_t* const end, char* out) {
    const unsigned firsts = t.pairCount > 0 ? 0x800u : 0x80u;
    for (;;) {
        Blocks::run32(t, p, end, out);
        while (end - p >= 4) {
            std::uint32_t loaded[4];
            std::memcpy(loaded, p, 16);
            const std::uint32_t u[4] = {kept(loaded[0]), kept(loaded[1]), kept(loaded[2]),
                                        kept(loaded[3])};
            if ((u[0] | u[1] | u[2] | u[3]) < 0x80) {
                for (int k = 0; k < 4; ++k) {
                    out[k] = static_cast<char>(u[k]);
                }
                p += 4;
                out += 4;
                continue;
            }
            char* q = out;
            unsigned stop = 0;
            for (const std::uint32_t c : u) {
                const unsigned code = encCode32(t, c);
                stop |= encStops(c, code, firsts);
                q = encPutUnit(q, c, code);
            }
            if (stop != 0) {
                break;
            }
            p += 4;
            out = q;
        }
        const std::uint32_t* const stop = end - p >= 4 ? p + 4 : end;
        while (p < stop) {
            const std::uint32_t c = kept(*p);
            const unsigned code = encCode32(t, c);
            if (c >= 0x80 && (code == 0 || (c < 0x800 && isPairFirst(t, c)))) {
                return {p, out};
            }
            out = encPutUnit(out, c, code);
            ++p;
        }
        if (p == end) {
            return {p, out};
        }
    }
}

}  // namespace

#endif
