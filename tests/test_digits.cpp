// The digit functions of utf8.h: octal and hexadecimal text to numbers.
#include <gtest/gtest.h>

#include "utf8.h"

namespace {

TEST(DigitFunctions, Cases) {
    const struct {
        int (*f)(const char*);
        const char* name;
        const char* in;
        int value;
    } cases[] = {
        {convertOctal, "octal", "101", 65},
        {convertOctal, "octal", "377", 255},
        {convertOctal, "octal", "000", 0},
        {convertOctal, "octal", "777", 511},
        {convertOctal, "octal", "008", 8},         // 8 counts as 8
        {convertOctal, "octal", "018", 8},         // (1 << 3) | 8
        {convertOctal, "octal", "999", 585},       // digit values ORed, not added
        {convertOctal, "octal", "\37700", 13248},  // FF 30 30; 0xFF is 207: 207 << 6
        {convertOctal, "octal", " 00", -1024},     // ' ' is -16: -16 << 6
        {convertHex8, "hex8", "4e", 78},
        {convertHex8, "hex8", "4E", 78},
        {convertHex8, "hex8", "00", 0},
        {convertHex8, "hex8", "fF", 255},
        {convertHex8, "hex8", "0g", 16},              // g counts as 16
        {convertHex8, "hex8", "hh", 273},             // (17 << 4) | 17 = 0x111
        {convertHex8, "hex8", ":@", (10 << 4) | 16},  // x - 48 up to 0x40
        {convertHex8, "hex8", "0`", 41},              // x - 55 up to 0x60
        {convertHex8, "hex8", "\2000", 656},          // 80 30; 0x80 is 41: 41 << 4
        {convertHex8, "hex8", "\xFF\xFF", 2728},      // (168 << 4) | 168
        {convertHex8, "hex8", "/0", -16},             // '/' is -1: -1 << 4
        {convertHex8, "hex8", "/h", -15},             // -16 | 17
        {convertHex16, "hex16", "4E2D", 20013},
        {convertHex16, "hex16", "ffff", 65535},
        {convertHex16, "hex16", "0000", 0},
        {convertHex16, "hex16", "aBcD", 0xABCD},
        {convertHex16, "hex16", "g000", 65536},
        {convertHex16, "hex16", "\377000", 688128},  // FF 30 30 30: 168 << 12
        {convertHex16, "hex16", "0/00", -256},       // -1 << 8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.f(c.in), c.value) << c.name << " \"" << c.in << "\"";
    }
}

}  // namespace
