/*
 * Checks input piece by piece against the form of UTF-8 or against a Big5 table, carrying an
 * unfinished sequence or pair over to the next piece in InputCheck. A check starts from utf8Check
 * or big5Check, and checkInput then takes the pieces in input order, with the big5 pointer
 * choosing the scanner. looksLikeIt or looksSoFar reads the verdict from the state left behind.
 */
#include "filter/looks.h"

#include "decode/ascii.h"
#include "kernels/units.h"
#include "utf8.h"

namespace {

void checkUtf8(InputCheck& c, const unsigned char* p, std::int32_t n) {
    std::int32_t i = 0;
    while (i < n) {
        if (c.need == 0) {
            if (p[i] < 0x80) {
                i += asciiPrefixLength(reinterpret_cast<const char*>(p + i), n - i);
                if (i == n) {
                    return;
                }
            }
            const Utf8Lead lead = utf8Lead(p[i++]);
            if (lead.need == 0) {
                c.failed = true;  // a continuation byte, an overlong lead, or past U+10FFFF
                return;
            }
            c.need = lead.need;
            c.lo = lead.lo;
            c.hi = lead.hi;
            // Counted at the lead byte, so found already includes a sequence whose continuation
            // bytes are still to come.
            ++c.found;
            continue;
        }
        const unsigned b = p[i++];
        if (b < c.lo || b > c.hi) {
            c.failed = true;
            return;
        }
        // The range set by the lead byte holds for the first continuation byte only.
        c.lo = 0x80;
        c.hi = 0xBF;
        --c.need;
    }
}

void checkBig5(InputCheck& c, const unsigned char* p, std::int32_t n) {
    std::int32_t i = 0;
    while (i < n) {
        if (c.need == 0) {
            if (p[i] < 0x80) {
                i += asciiPrefixLength(reinterpret_cast<const char*>(p + i), n - i);
                if (i == n) {
                    return;
                }
            }
            c.hi = p[i++];
            c.need = 1;
            continue;
        }
        // Lead A4, perhaps kept from the previous call, and trail 40 look up A440.
        if (lookup(*c.big5, c.hi << 8 | p[i++]) == 0) {
            c.failed = true;  // 0x80, FF, or a pair with no character
            return;
        }
        c.need = 0;
        ++c.found;
    }
}

}  // namespace

InputCheck utf8Check() { return {nullptr, false, 0, 0x80, 0xBF, 0}; }

InputCheck big5Check(const Big5Table& table) { return {&table, false, 0, 0, 0, 0}; }

void checkInput(InputCheck& c, const char* text, std::int32_t n, bool ascii) {
    if (c.failed) {
        return;
    }
    if (ascii) {
        // ASCII in the middle of a sequence (of a pair, but for a trail byte
        // 40..7E) does not fit.
        if (c.need != 0 && n > 0) {
            if (c.big5 == nullptr) {
                c.failed = true;
            } else {
                // Only the first byte can complete the pair; the ASCII after it is skipped.
                checkBig5(c, reinterpret_cast<const unsigned char*>(text), n);
            }
        }
        return;
    }
    const auto* const p = reinterpret_cast<const unsigned char*>(text);
    if (c.big5 == nullptr) {
        checkUtf8(c, p, n);
    } else {
        checkBig5(c, p, n);
    }
}

bool looksLikeIt(const InputCheck& c) {
    // A nonzero need here means the input ended inside a sequence or pair.
    return !c.failed && c.need == 0 && c.found >= kLooksMinimum;
}

bool looksSoFar(const InputCheck& c) { return !c.failed && c.found >= kLooksMinimum; }
