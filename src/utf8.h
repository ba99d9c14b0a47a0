// UTF-8: the encoder of code points (encodeUtf8, usable at compile time, which
// every writer of UTF-8 in the converter uses), sequences of one to three bytes
// each carrying one 16-bit Unicode value, and small text helpers.
//
// Bytes are read as unsigned values 0x00..0xFF whatever the signedness of char.
// None of these functions checks for the end of a buffer or validates its
// input, and none writes a terminator.
#ifndef CONVERTBIG5_UTF8_H
#define CONVERTBIG5_UTF8_H

#include <cstdint>

// Writes the UTF-8 form of v, which takes Length bytes (1: v below 0x80; 2:
// 0x80..0x7FF; 3: 0x800..0xFFFF; 4: 0x10000..0x10FFFF), at out[0, Length):
// for a caller that knows the length, with no test of v. Out is char or
// std::uint8_t.
template <int Length, class Out>
constexpr void encodeUtf8As(std::uint32_t v, Out* out) {
    static_assert(sizeof(Out) == 1 && Length >= 1 && Length <= 4, "one to four bytes");
    if constexpr (Length == 1) {
        out[0] = static_cast<Out>(v);
    } else if constexpr (Length == 2) {
        out[0] = static_cast<Out>(0xC0 | (v >> 6));
        out[1] = static_cast<Out>(0x80 | (v & 0x3F));
    } else if constexpr (Length == 3) {
        out[0] = static_cast<Out>(0xE0 | (v >> 12));
        out[1] = static_cast<Out>(0x80 | ((v >> 6) & 0x3F));
        out[2] = static_cast<Out>(0x80 | (v & 0x3F));
    } else {
        out[0] = static_cast<Out>(0xF0 | (v >> 18));
        out[1] = static_cast<Out>(0x80 | ((v >> 12) & 0x3F));
        out[2] = static_cast<Out>(0x80 | ((v >> 6) & 0x3F));
        out[3] = static_cast<Out>(0x80 | (v & 0x3F));
    }
}

// Writes the UTF-8 form of code point v (at most 0x10FFFF; D800..DFFF are
// written like any other value) at out: one byte below 0x80, two below 0x800,
// three below 0x10000, four otherwise. The caller gives room for that many
// bytes (four always do). Writes no terminator; returns the number written.
// Out is char or std::uint8_t.
template <class Out>
constexpr int encodeUtf8(std::uint32_t v, Out* out) {
    if (v < 0x80) {
        encodeUtf8As<1>(v, out);
        return 1;
    }
    if (v < 0x800) {
        encodeUtf8As<2>(v, out);
        return 2;
    }
    if (v < 0x10000) {
        encodeUtf8As<3>(v, out);
        return 3;
    }
    encodeUtf8As<4>(v, out);
    return 4;
}

// What the byte b (0x80 or above) begins in well-formed UTF-8: need, the
// continuation bytes after it (0: b begins no sequence: 80..C1, F5..FF), and
// lo..hi, the range of the first of them, which leaves out overlong forms,
// surrogates and values past U+10FFFF (E0: A0..BF, ED: 80..9F, F0: 90..BF,
// F4: 80..8F, else 80..BF). The later continuation bytes are 80..BF.
struct Utf8Lead {
    int need;
    unsigned lo;
    unsigned hi;
};
constexpr Utf8Lead utf8Lead(unsigned b) {
    if (b >= 0xC2 && b <= 0xDF) {
        return {1, 0x80, 0xBF};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return {2, b == 0xE0 ? 0xA0u : 0x80u, b == 0xED ? 0x9Fu : 0xBFu};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        return {3, b == 0xF0 ? 0x90u : 0x80u, b == 0xF4 ? 0x8Fu : 0xBFu};
    }
    return {0, 0x80, 0xBF};
}

class UTF8 {
public:
    UTF8() = delete;

    // Writes value as UTF-8 to out (encodeUtf8): one byte below 0x80, two
    // below 0x800, three otherwise (0xD800..0xDFFF included, like any other
    // value). The caller gives room for three bytes. Writes no terminator;
    // returns the number of bytes written (1, 2 or 3).
    static int writeUnicode(std::uint16_t value, char* out);

    // Reads only p[0] and returns the length of the sequence it starts: 1 below
    // 0x80, 2 for 110xxxxx (0xC0..0xDF), 3 for any other byte (a continuation
    // byte or 0xF0..0xFF included).
    static int charLength(const char* p);

    // Copies the sequence at src, of the length charLength(src) gives, to dst.
    // Reads that many bytes of src whatever they are; the caller gives room for
    // them in dst. Returns the number of bytes copied (1, 2 or 3).
    static int copyChar(char* dst, const char* src);

    // Returns the start of the sequence after the one at p: p + 1 below 0x80,
    // p + 3 for 0xE0..0xFF, p + 2 for 0xC0..0xDF (tested in that order), reading
    // only p[0]. At a continuation byte (10xxxxxx) it reads on past it and every
    // continuation byte after it, and returns the first position whose byte is
    // not one (a NUL ends the run); the caller's text must hold such a byte.
    static const char* nextChar(const char* p);

    // Decodes the sequence at src into out without examining the bytes after
    // the first: below 0x80 reads one byte; for 110xxxxx reads two, out =
    // (low 5 bits << 6) | (low 6 bits of src[1]); for any other first byte
    // reads three, out = (low 4 bits << 12) | (low 6 bits of src[1] << 6) |
    // (low 6 bits of src[2]). Returns the number of bytes read (1, 2 or 3),
    // always charLength(src). Reads back what writeUnicode writes.
    static int readUnicode(std::uint16_t& out, const char* src);
};

// Counts the bytes of s before its first NUL or ESC (0x1B), never more than
// limit. Reads no byte at or beyond s[limit]; returns the count (0 when limit is
// 0 or less).
int findLength(const char* s, int limit);

// The digit functions read exactly their number of characters p[0], p[1], ...,
// with no prefix and no validation, and return an int built by shift and OR of
// the characters' digit values (most significant first). Each character is
// taken as its byte value x, 0..255:
// - an octal digit value is x - 0x30;
// - a hexadecimal digit value is x - 87 when x > 0x60, x - 55 when x > 0x40,
//   and x - 48 otherwise.
// So '0'..'9', 'a'..'f' and 'A'..'F' give their usual values, 'g' gives 16 and
// '8' as an octal digit gives 8. A byte above 0x7F gives a larger value (0xFF is
// 207 as an octal digit, 168 as a hexadecimal one), and so does any non-digit
// from '0' up, so the result can exceed the range of the digits' base:
// convertHex8("\xFF\xFF") is (168 << 4) | 168 = 2728. A character below '0' has
// a negative digit value; shifting it by k multiplies it by 2^k and OR works on
// two's complement forms, so convertHex8("/0") is -16 and convertHex8("/h") is
// -16 | 17 = -15. No result overflows and no undefined behaviour occurs for any
// input.

// Returns the value of the three octal digits p[0..2], 0..511 for digits.
int convertOctal(const char* p);

// Returns the value of the two hexadecimal digits p[0..1], 0..255 for digits.
int convertHex8(const char* p);

// Returns the value of the four hexadecimal digits p[0..3], 0..65535 for
// digits.
int convertHex16(const char* p);

#endif
