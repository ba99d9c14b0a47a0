// Encoding code points as UTF-8 (encodeUtf8, and writeUnicode over it for
// 16-bit values) and measuring lines (findLength).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "reference.h"
#include "utf8.h"

namespace {

// The tables are spread with encodeUtf8 at compile time.
constexpr bool encodesAtCompileTime() {
    // The zero initialiser matters: before C++20 a constexpr function may not declare an
    // uninitialised array. 0x10FFFF splits into the bit groups 100, 001111, 111111, 111111, which
    // give F4 8F BF BF.
    std::uint8_t b[4] = {};
    const int n = encodeUtf8(0x10FFFFu, b);
    return n == 4 && b[0] == 0xF4 && b[1] == 0x8F && b[2] == 0xBF && b[3] == 0xBF;
}
static_assert(encodesAtCompileTime(), "encodeUtf8 works in a constant expression");

TEST(EncodeUtf8, Cases) {
    // The values sit on both sides of each length change: 7F/80, 7FF/800 and FFFF/10000. The zero
    // row needs the count constructor, because a string built from a literal would end at the NUL
    // and be empty.
    const struct {
        std::uint32_t v;
        std::string bytes;
    } cases[] = {
        {0x0000, std::string(1, '\0')}, {0x007F, "\x7F"},
        {0x0080, "\xC2\x80"},           {0x07FF, "\xDF\xBF"},
        {0x0800, "\xE0\xA0\x80"},       {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},  {0x2A6A5, "\xF0\xAA\x9A\xA5"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        // One byte more than the longest sequence, so out[n] is still inside the array when n is
        // 4.
        char out[5] = {'x', 'x', 'x', 'x', 'x'};
        const int n = encodeUtf8(c.v, out);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.bytes) << std::hex << c.v;
        EXPECT_EQ(out[n], 'x') << "wrote past its sequence";
        std::uint8_t bytes[4] = {};
        EXPECT_EQ(encodeUtf8(c.v, bytes), n);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n)),
                  c.bytes);
    }
}

TEST(EncodeUtf8, AllCodePoints) {
    int wrong = 0;
    // The range includes the surrogates D800 to DFFF, so encodeUtf8 and reference::utf8 must agree
    // on those too.
    for (std::uint32_t v = 0; v <= 0x10FFFF; ++v) {
        char out[4];
        const int n = encodeUtf8(v, out);
        wrong += std::string(out, static_cast<std::size_t>(n)) != reference::utf8(v) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WriteUnicode, Cases) {
    // A lone surrogate is encoded like any other three-byte value: D800 splits into 1101, 100000,
    // 000000 and gives ED A0 80, which isValidUtf8 would reject.
    const struct {
        unsigned v;
        std::string bytes;
    } cases[] = {
        {0x0000, std::string(1, '\0')},
        {0x0041, "A"},
        {0x007F, "\x7F"},
        {0x0080, "\xC2\x80"},
        {0x00A5, "\xC2\xA5"},
        {0x07FF, "\xDF\xBF"},
        {0x0800, "\xE0\xA0\x80"},
        {0x4E2D, "\xE4\xB8\xAD"},
        {0xD800, "\xED\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
    };
    for (const auto& c : cases) {
        char out[4] = {'x', 'x', 'x', 'x'};
        const int n = UTF8::writeUnicode(static_cast<std::uint16_t>(c.v), out);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.bytes) << std::hex << c.v;
        EXPECT_EQ(out[n], 'x') << "wrote past its sequence";
    }
}

TEST(WriteUnicode, AllValues) {
    int wrong = 0;
    // The counter must be wider than 16 bits: a uint16_t would wrap from FFFF to 0 and the loop
    // would never end.
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        char out[3];
        const int n = UTF8::writeUnicode(static_cast<std::uint16_t>(v), out);
        wrong += std::string(out, static_cast<std::size_t>(n)) != reference::utf8(v);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(FindLength, Cases) {
    EXPECT_EQ(findLength("", 10), 0);
    // The literal is split because a hex escape takes every hex digit that follows, so c and d
    // would become part of \x1B.
    EXPECT_EQ(findLength("ab\x1B"
                         "cd",
                         10),
              2);
    // With no stopping byte before it, the limit itself is the result.
    EXPECT_EQ(findLength("abcdef", 4), 4);
    EXPECT_EQ(findLength("abc", 0), 0);
    // Nothing at or beyond the limit is read.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(findLength(unterminated, 3), 3);
}

}  // namespace
