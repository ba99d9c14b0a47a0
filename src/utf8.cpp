#include "utf8.h"

int UTF8::writeUnicode(std::uint16_t value, char* out) {
    const unsigned v = value;
    if (v < 0x80) {
        out[0] = static_cast<char>(v);
        return 1;
    }
    if (v < 0x800) {
        out[0] = static_cast<char>(0xC0 | (v >> 6));
        out[1] = static_cast<char>(0x80 | (v & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (v >> 12));
    out[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (v & 0x3F));
    return 3;
}

int findLength(const char* s, int limit) {
    int n = 0;
    while (n < limit && s[n] != '\0' && s[n] != '\x1B') {
        ++n;
    }
    return n;
}
