// The decoding tables of the Big5 variants, as the converter reads them.
#ifndef CONVERTBIG5_TABLES_TABLE_H
#define CONVERTBIG5_TABLES_TABLE_H

#include <cstddef>
#include <cstdint>

#include "big5tab.h"
#include "tables/rows.h"
#include "utf8.h"

// What the converter reads of a table: slot (lead - firstLead) * 256 + trail
// holds the value of the pair lead, trail for every lead byte firstLead..FE
// (0xFF - firstLead rows). A value of 0 means no mapping; a value D800..DFFF
// (never a character of its own) stands for the four UTF-8 bytes at
// specials[4 * (value - 0xD800)]: a character beyond U+FFFF, or two characters
// that one code stands for. Any other value is a character.
struct Big5Table {
    const std::uint16_t* slots;
    unsigned firstLead;
    const std::uint8_t* specials;
};

// The value a slot gives for special number k.
constexpr unsigned kSpecialBase = 0xD800;
constexpr unsigned kMaxSpecials = 0x800;

// The slots of a table of lead bytes 81..FE.
constexpr std::size_t kWideSlots = std::size_t{126} * 256;

// A directly indexed table of lead bytes 81..FE, built at compile time from rows.
// The specials follow the slots with nothing between them: the kernels find
// them there (a test checks it). A table with specials has room for all of
// them, and after it the UTF-8 form of every slot's value in four bytes (the
// first byte lowest; 0 for no mapping, the unused bytes 0), for the kernel
// that takes its forms whole (see formsAfter).
template <std::size_t Specials>
struct WideTable {
    std::uint16_t slots[kWideSlots];
    std::uint8_t specials[Specials == 0 ? 4 : 4 * kMaxSpecials];
    std::uint32_t forms[Specials == 0 ? 1 : kWideSlots];

    // A table with no specials gives none, so the converter skips their tests.
    constexpr Big5Table view() const { return {slots, 0x81, Specials == 0 ? nullptr : specials}; }
};

// Whether a row needs a special: a value beyond U+FFFF or a second code point.
constexpr bool isSpecial(const Big5WideEntry& e) { return e.first > 0xFFFF || e.second != 0; }

template <std::size_t N>
constexpr std::size_t countSpecials(const Big5WideEntry (&rows)[N]) {
    std::size_t n = 0;
    for (const Big5WideEntry& e : rows) {
        // A loop: std::count_if is not constexpr before C++20.
        // cppcheck-suppress useStlAlgorithm
        n += isSpecial(e) ? 1u : 0u;
    }
    return n;
}

// Called where a table's rows break what spreadRows states. It is not constexpr,
// so reaching it while the compiler builds a table stops the compile, and it has
// no definition, so a call at run time would not link; a throw would stop the
// compile too, but not in a build without exceptions (the WebAssembly module).
void badTableRows(const char* why);

// Spreads rows (lead bytes 81..FE, values 0x80 or above and never D800..DFFF) into a
// WideTable; the specials are numbered in row order. Every special must take
// four UTF-8 bytes, which holds for the variants' tables (a character beyond
// U+FFFF, or a Latin letter of two bytes and a combining mark of two).
template <std::size_t Specials, std::size_t N>
constexpr WideTable<Specials> spreadRows(const Big5WideEntry (&rows)[N]) {
    static_assert(Specials <= kMaxSpecials, "too many specials for the surrogate range");
    WideTable<Specials> t{};
    std::size_t k = 0;
    for (const Big5WideEntry& e : rows) {
        const std::size_t slot = e.code - 0x8100u;
        if (!isSpecial(e)) {
            if (e.first < 0x80 || (e.first & 0xF800u) == kSpecialBase) {
                badTableRows("a value the slots cannot hold");
            }
            t.slots[slot] = static_cast<std::uint16_t>(e.first);
            continue;
        }
        std::uint8_t bytes[8] = {};
        int n = encodeUtf8(e.first, bytes);
        if (e.second != 0) {
            n += encodeUtf8(e.second, bytes + n);
        }
        if (n != 4) {
            badTableRows("a special that does not take four bytes");
        }
        for (std::size_t b = 0; b < 4; ++b) {
            t.specials[4 * k + b] = bytes[b];
        }
        t.slots[slot] = static_cast<std::uint16_t>(kSpecialBase + k);
        ++k;
    }
    if (Specials != 0) {
        for (std::size_t slot = 0; slot < kWideSlots; ++slot) {
            const unsigned v = t.slots[slot];
            std::uint8_t form[4] = {};
            const std::uint8_t* bytes = form;
            if ((v & 0xF800u) == kSpecialBase) {
                // Reads the specials written above (cppcheck takes it for a write).
                // cppcheck-suppress redundantAssignment
                bytes = t.specials + std::size_t{4} * (v - kSpecialBase);
            } else if (v != 0) {
                encodeUtf8(v, form);
            }
            t.forms[slot] = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                            std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
        }
    }
    return t;
}

// Spreads the rows of convertBig5's table and its additions (lead bytes A1..F9)
// into a WideTable: the same mapping for the library, with no setup.
template <std::size_t N, std::size_t M>
constexpr WideTable<0> spreadPlainRows(const Big5ToUnicodeEntry (&rows)[N],
                                       const Big5ToUnicodeEntry (&additions)[M]) {
    WideTable<0> t{};
    for (const Big5ToUnicodeEntry& e : additions) {
        t.slots[e.code - 0x8100u] = e.unicode;
    }
    for (const Big5ToUnicodeEntry& e : rows) {
        t.slots[e.code - 0x8100u] = e.unicode;
    }
    return t;
}

// convertBig5's table (Big5ToUnicodeTable and the code page 950 additions),
// built at compile time; nothing to set up. The other variants' tables are
// spread where their rows are (variants/variants.cpp).
Big5Table big5PlainTable();

#endif
