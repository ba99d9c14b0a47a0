// Decoding, measuring, stepping over and copying UTF-8 sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "utf8.h"

namespace {

using std::string;

TEST(ReadUnicode, ReadsBackEveryWrittenValue) {
    int wrong = 0;
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        char seq[3];
        const int n = UTF8::writeUnicode(static_cast<std::uint16_t>(v), seq);
        std::uint16_t back = 0;
        const int m = UTF8::readUnicode(back, seq);
        char copy[4] = {'x', 'x', 'x', 'x'};
        const int c = UTF8::copyChar(copy, seq);
        const bool ok = m == n && back == v && UTF8::charLength(seq) == n && c == n &&
                        std::memcmp(copy, seq, static_cast<std::size_t>(n)) == 0 &&
                        copy[n] == 'x' && UTF8::nextChar(seq) == seq + n;
        wrong += !ok;
        if (!ok && wrong <= 5) {
            ADD_FAILURE() << "value " << std::hex << v;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// No validation: the first byte alone decides the length, and the bytes after
// it are used whatever they are.
TEST(ReadUnicode, Cases) {
    const struct {
        string in;
        unsigned value;
        int length;
    } cases[] = {
        {"A", 0x0041, 1},
        {string(1, '\0'), 0x0000, 1},
        {"\xC2\xA5", 0x00A5, 2},
        {"\xE4\xB8\xAD", 0x4E2D, 3},
        {"\xEF\xBF\xBD", 0xFFFD, 3},
        {"\xC0\x80", 0x0000, 2},      // overlong form of NUL
        {"\xC3!", 0x00E1, 2},         // second byte not a continuation byte
        {"\xB8!?", 0x887F, 3},        // a continuation byte first reads as three bytes
        {"\xF0\x9F\x98", 0x07D8, 3},  // four-byte lead keeps its low four bits
        {"\xFF\xBF\xBF", 0xFFFF, 3},
    };
    for (const auto& c : cases) {
        std::uint16_t out = 0x5555;
        EXPECT_EQ(UTF8::readUnicode(out, c.in.data()), c.length) << c.in;
        EXPECT_EQ(out, c.value) << c.in;
        EXPECT_EQ(UTF8::charLength(c.in.data()), c.length) << c.in;
    }
}

TEST(CopyChar, CopiesOnlyItsSequence) {
    const struct {
        string in;
        int length;
    } cases[] = {
        {"Az", 1},
        {"\xC2\xA5z", 2},
        {"\xE4\xB8\xADz", 3},
        {"\xB8yz", 3},
    };
    for (const auto& c : cases) {
        char dst[5] = {'x', 'x', 'x', 'x', 'x'};
        EXPECT_EQ(UTF8::copyChar(dst, c.in.data()), c.length) << c.in;
        EXPECT_EQ(string(dst, 5), c.in.substr(0, static_cast<std::size_t>(c.length)) +
                                      string(static_cast<std::size_t>(5 - c.length), 'x'))
            << c.in;
    }
}

TEST(NextChar, FromEveryPositionOfMixedText) {
    // A, C2 A5, E4 B8 AD, newline, a run of three continuation bytes, F0 9F 98 80
    // (a lead byte of four counts as the first of three, leaving 80 behind),
    // z, and a continuation byte that the NUL ends.
    const char text[] = "A\xC2\xA5\xE4\xB8\xAD\n\xB8\x80\xBF\xF0\x9F\x98\x80z\x80";
    const int expected[] = {1, 3, 3, 6, 6, 6, 7, 10, 10, 10, 13, 14, 14, 14, 15, 16};
    ASSERT_EQ(sizeof expected / sizeof expected[0], sizeof text - 1);
    for (int i = 0; i < static_cast<int>(sizeof text - 1); ++i) {
        EXPECT_EQ(UTF8::nextChar(text + i) - text, expected[i]) << "from position " << i;
    }
}

TEST(NextChar, EveryFirstByte) {
    // The three-byte test comes before the two-byte one: E0..FF step three. A
    // continuation byte followed by 'a' steps one.
    int wrong = 0;
    for (unsigned b = 0; b <= 0xFF; ++b) {
        const char text[4] = {static_cast<char>(b), 'a', 'b', 'c'};
        const long step = UTF8::nextChar(text) - text;
        const long expected = b < 0xC0 ? 1 : b < 0xE0 ? 2 : 3;
        wrong += step != expected;
        const int length = b < 0x80 ? 1 : b >= 0xC0 && b < 0xE0 ? 2 : 3;
        wrong += UTF8::charLength(text) != length;
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
