// Encoding 16-bit values as UTF-8 (writeUnicode) and measuring lines (findLength).
#include <gtest/gtest.h>

#include <string>

#include "reference.h"
#include "utf8.h"

namespace {

TEST(WriteUnicode, Cases) {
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
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        char out[3];
        const int n = UTF8::writeUnicode(static_cast<std::uint16_t>(v), out);
        wrong += std::string(out, static_cast<std::size_t>(n)) != reference::utf8(v);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(FindLength, Cases) {
    EXPECT_EQ(findLength("", 10), 0);
    EXPECT_EQ(findLength("ab\x1B"
                         "cd",
                         10),
              2);
    EXPECT_EQ(findLength("abcdef", 4), 4);
    EXPECT_EQ(findLength("abc", 0), 0);
    // Nothing at or beyond the limit is read.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(findLength(unterminated, 3), 3);
}

}  // namespace
