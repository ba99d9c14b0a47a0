// Big5ToUnicode's table; its conversions (convert_to_utf8) are in
// decode/rules.cpp.
#include "big5.h"

#include <cstring>

void Big5ToUnicode::CreateCodePoints() {
    std::memset(codePoints, 0, sizeof codePoints);
    for (const Big5ToUnicodeEntry& e : Big5ToUnicodeAdditions) {
        // Code 0xA440 lands in row 3, column 0x40; a lead byte outside A1..FE would index outside
        // the array.
        codePoints[(e.code >> 8) - 0xA1][e.code & 0xFF] = e.unicode;
    }
    // Runs after the additions, so a code in both lists keeps this table's character.
    for (int k = 0; k < Big5ToUnicodeTableSize; ++k) {
        const Big5ToUnicodeEntry& e = Big5ToUnicodeTable[k];
        codePoints[(e.code >> 8) - 0xA1][e.code & 0xFF] = e.unicode;
    }
}

Big5Table Big5ToUnicode::table() const { return {&codePoints[0][0], 0xA1, nullptr}; }
