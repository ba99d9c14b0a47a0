// A plain Big5 to UTF-8 converter for the tests, written pair by pair without
// the converter's code: codes are looked up in the generated rows by binary
// search, and every rule is spelt out once.
#ifndef CONVERTBIG5_TESTS_REFERENCE_H
#define CONVERTBIG5_TESTS_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <string>

#include "big5tab.h"
#include "tables/rows/hkscstab.h"
#include "tables/rows/uaotab.h"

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
    } else if (v < 0x10000) {
        s += static_cast<char>(0xE0 | (v >> 12));
        s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (v >> 18));
        s += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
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

// The tables the reference knows: convertBig5's and the two variants'.
enum class Table { Big5, Uao, Hkscs };

constexpr Table kTables[] = {Table::Big5, Table::Uao, Table::Hkscs};

inline const char* tableName(Table t) {
    return t == Table::Big5 ? "big5" : t == Table::Uao ? "uao" : "hkscs";
}

// The UTF-8 of what code stands for in table, or "" when the table has no row
// for it.
inline std::string characterOf(Table table, unsigned code) {
    if (table == Table::Big5) {
        const long v = lookup(code);
        return v < 0 ? std::string() : utf8(static_cast<unsigned>(v));
    }
    const Big5WideEntry* first = table == Table::Uao ? Big5UaoTable : Big5HkscsTable;
    const Big5WideEntry* last =
        first + (table == Table::Uao ? Big5UaoTableSize : Big5HkscsTableSize);
    const Big5WideEntry* e = std::lower_bound(
        first, last, code, [](const Big5WideEntry& x, unsigned c) { return x.code < c; });
    if (e == last || e->code != code) {
        return std::string();
    }
    return utf8(e->first) + (e->second != 0 ? utf8(e->second) : std::string());
}

// Converts a whole input with table. Bytes 81..FF are lead bytes; 0x80 and a
// lead byte at the very end are units with no character, as is a lead byte whose
// pair has no row (with its second byte when that is 0x80 or above). Each such
// unit writes substitute; when substitute is empty the conversion stops in front
// of the first one and *stoppedAt (when given) is set to where it starts.
inline std::string convertWith(const std::string& in, Table table, const std::string& substitute,
                               std::size_t* stoppedAt = nullptr) {
    std::string out;
    std::size_t i = 0;
    const auto bad = [&](std::size_t units) {
        if (substitute.empty()) {
            return false;
        }
        out += substitute;
        i += units;
        return true;
    };
    while (i < in.size()) {
        const unsigned b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += in[i];
            i += 1;
        } else if (b == 0x80 || i + 1 == in.size()) {
            if (!bad(1)) {
                break;
            }
        } else {
            const unsigned t = static_cast<unsigned char>(in[i + 1]);
            const std::string v = characterOf(table, b << 8 | t);
            const std::size_t runEnd = t == 0x1B ? csiRunEnd(in, i + 1) : 0;
            const std::string split =
                runEnd != 0 && runEnd - (i + 1) <= 64 && runEnd < in.size()
                    ? characterOf(table, b << 8 | static_cast<unsigned char>(in[runEnd]))
                    : std::string();
            if (!split.empty()) {
                // A character with colour sequences between its halves: the
                // character, then the sequences.
                out += split;
                out += in.substr(i + 1, runEnd - (i + 1));
                i = runEnd + 1;
            } else if (!v.empty()) {
                out += v;
                i += 2;
            } else if (!bad(t < 0x80 ? 1 : 2)) {
                break;
            }
        }
    }
    if (stoppedAt != nullptr) {
        *stoppedAt = i;
    }
    return out;
}

// Converts a whole input with convertBig5's table and a one-byte substitute.
inline std::string convert(const std::string& in, char substitute = ' ') {
    return convertWith(in, Table::Big5, std::string(1, substitute));
}

}  // namespace reference

#endif
