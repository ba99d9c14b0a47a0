// A plain Big5 to UTF-8 converter for the tests, written pair by pair without
// the converter's code: codes are looked up in the generated tables by binary
// search, and every rule is spelt out once.
#ifndef CONVERTBIG5_TESTS_REFERENCE_H
#define CONVERTBIG5_TESTS_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <string>

#include "big5tab.h"

namespace reference {

// The Unicode value of code, or -1 when neither table lists it.
inline long lookup(unsigned code) {
    auto find = [code](const Big5ToUnicodeEntry* first, const Big5ToUnicodeEntry* last) -> long {
        const Big5ToUnicodeEntry* e = std::lower_bound(
            first, last, code, [](const Big5ToUnicodeEntry& x, unsigned c) { return x.code < c; });
        return e != last && e->code == code ? e->unicode : -1;
    };
    long v = find(Big5ToUnicodeTable, Big5ToUnicodeTable + Big5ToUnicodeTableSize);
    if (v < 0) {
        // The additions are few and not required to be sorted.
        for (const Big5ToUnicodeEntry& e : Big5ToUnicodeAdditions) {
            if (e.code == code) {
                v = e.unicode;
            }
        }
    }
    return v;
}

inline std::string utf8(unsigned v) {
    std::string s;
    if (v < 0x80) {
        s += static_cast<char>(v);
    } else if (v < 0x800) {
        s += static_cast<char>(0xC0 | (v >> 6));
        s += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (v >> 12));
        s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (v & 0x3F));
    }
    return s;
}

// The end of the ANSI CSI sequences that start at in[from], or 0 when in[from]
// does not start a run of complete sequences.
inline std::size_t csiRunEnd(const std::string& in, std::size_t from) {
    auto at = [&in](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    std::size_t j = from;
    while (j < in.size() && at(j) == 0x1B) {
        if (j + 1 >= in.size() || at(j + 1) != '[') {
            return 0;
        }
        std::size_t k = j + 2;
        while (k < in.size() && at(k) >= 0x30 && at(k) <= 0x3F) {
            ++k;
        }
        while (k < in.size() && at(k) >= 0x20 && at(k) <= 0x2F) {
            ++k;
        }
        if (k >= in.size() || at(k) < 0x40 || at(k) > 0x7E) {
            return 0;
        }
        j = k + 1;
    }
    return j == from ? 0 : j;
}

// Converts a whole input. Bytes 81..FF are lead bytes; 0x80 and a lead byte at
// the very end write the substitute.
inline std::string convert(const std::string& in, char substitute = ' ') {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const unsigned b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += in[i];
            i += 1;
        } else if (b == 0x80) {
            out += substitute;
            i += 1;
        } else if (i + 1 == in.size()) {
            out += substitute;
            i += 1;
        } else {
            const unsigned t = static_cast<unsigned char>(in[i + 1]);
            const long v = lookup(b << 8 | t);
            const std::size_t runEnd = t == 0x1B ? csiRunEnd(in, i + 1) : 0;
            const long split = runEnd != 0 && runEnd - (i + 1) <= 64 && runEnd < in.size()
                                   ? lookup(b << 8 | static_cast<unsigned char>(in[runEnd]))
                                   : -1;
            if (split >= 0) {
                // A character with colour sequences between its halves: the
                // character, then the sequences.
                out += utf8(static_cast<unsigned>(split));
                out += in.substr(i + 1, runEnd - (i + 1));
                i = runEnd + 1;
            } else if (v >= 0) {
                out += utf8(static_cast<unsigned>(v));
                i += 2;
            } else if (t < 0x80) {
                out += substitute;
                i += 1;
            } else {
                out += substitute;
                i += 2;
            }
        }
    }
    return out;
}

}  // namespace reference

#endif
