// UTF-8 sequences of one to three bytes, each carrying one 16-bit Unicode value,
// and small text helpers.
#ifndef CONVERTBIG5_UTF8_H
#define CONVERTBIG5_UTF8_H

#include <cstdint>

class UTF8 {
public:
    UTF8() = delete;

    // Writes value as UTF-8 to out: one byte below 0x80, two below 0x800,
    // three otherwise (0xD800..0xDFFF included, like any other value). The
    // caller gives room for three bytes. Writes no terminator; returns the
    // number of bytes written (1, 2 or 3).
    static int writeUnicode(std::uint16_t value, char* out);
};

// Counts the bytes of s before its first NUL or ESC (0x1B), never more than
// limit. Reads no byte at or beyond s[limit]; returns the count (0 when limit is
// 0 or less).
int findLength(const char* s, int limit);

#endif
