// The compiled-in table: its size, order, fingerprint and pinned rows, and that
// every row and addition lands in its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "big5.h"
#include "convert_helpers.h"
#include "reference.h"

namespace {

// Checks the compiled Big5 table as data, then the lookup array built from it. The table tests
// walk the rows in order, count rows that break a rule and expect that count to be zero, so a bad
// table gives one failure and not thousands. The checksum here runs over a byte image of the rows
// and catches changes the structural counts miss. The last tests compare the additions with the
// table, and the converter's slots with the reference lookup.
std::uint32_t crc32(const unsigned char* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
            // polynomial is applied only when the bit shifted out was 1.
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

TEST(Table, CountOrderAndCrc) {
    ASSERT_EQ(sizeof Big5ToUnicodeTable / sizeof Big5ToUnicodeTable[0], 13710u);
    std::vector<unsigned char> bytes;
    int unordered = 0;
    for (int k = 0; k < Big5ToUnicodeTableSize; ++k) {
        const Big5ToUnicodeEntry& e = Big5ToUnicodeTable[k];
        // Equal codes count as unordered too, so this also rules out duplicates. The binary search
        // over the additions depends on this order.
        if (k > 0 && Big5ToUnicodeTable[k - 1].code >= e.code) {
            ++unordered;
        }
        // Each value goes in low byte first, so the checksum doesn't depend on the host's byte
        // order or struct padding: 0xA140 becomes 40 A1.
        for (unsigned v : {unsigned{e.code}, unsigned{e.unicode}}) {
            bytes.push_back(static_cast<unsigned char>(v & 0xFF));
            bytes.push_back(static_cast<unsigned char>(v >> 8));
        }
    }
    EXPECT_EQ(unordered, 0);
    // Four bytes a row: 13710 * 4 = 54840. This also ties Big5ToUnicodeTableSize, which bounds the
    // loop, to the array's real length.
    ASSERT_EQ(bytes.size(), 54840u);
    EXPECT_EQ(crc32(bytes.data(), bytes.size()), 0x90241DCEu);
}

TEST(Table, RowsPerLeadByte) {
    std::map<unsigned, int> perLead;
    int badTrail = 0;
    for (const Big5ToUnicodeEntry& e : Big5ToUnicodeTable) {
        ++perLead[e.code >> 8];
        const unsigned t = e.code & 0xFF;
        badTrail += !((t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE));
    }
    EXPECT_EQ(badTrail, 0);
    // Must come before the loop below, whose perLead[lead] inserts an entry for 0xC8 and would
    // make the size 89.
    EXPECT_EQ(perLead.size(), 88u);
    for (unsigned lead = 0xA1; lead <= 0xF9; ++lead) {
        // A full lead byte has 63 trails in 40..7E and 94 in A1..FE, 157 in all. F9 ends at D5, so
        // it has 63 + 53 = 116.
        const int expected = lead == 0xC8   ? 0
                             : lead == 0xA3 ? 94
                             : lead == 0xC7 ? 155
                             : lead == 0xF9 ? 116
                                            : 157;
        EXPECT_EQ(perLead[lead], expected) << std::hex << lead;
    }
    EXPECT_EQ(Big5ToUnicodeTable[Big5ToUnicodeTableSize - 1].code, 0xF9D5);
}

TEST(Table, Values) {
    std::set<unsigned> seen;
    int twice = 0, privateUse = 0, twoByte = 0, replacement = 0;
    unsigned lo = 0xFFFF, hi = 0;
    for (const Big5ToUnicodeEntry& e : Big5ToUnicodeTable) {
        const unsigned v = e.unicode;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        // Rows without a character share U+FFFD, so they skip the duplicate check. They have
        // already counted towards hi, which is why it ends at 0xFFFD.
        if (v == 0xFFFD) {
            ++replacement;
            continue;
        }
        twice += !seen.insert(v).second;
        privateUse += v >= 0xE000 && v <= 0xF8FF;
        twoByte += v >= 0x80 && v <= 0x7FF;
    }
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(privateUse, 0);
    EXPECT_EQ(twoByte, 118);
    EXPECT_EQ(replacement, 7);
    EXPECT_EQ(lo, 0xA2u);
    EXPECT_EQ(hi, 0xFFFDu);
}

TEST(Table, PinnedRows) {
    const std::pair<unsigned, unsigned> pinned[] = {
        {0xA140, 0x3000}, {0xA145, 0x2022}, {0xA14E, 0xFF64}, {0xA15A, 0xFFFD}, {0xA1C2, 0x203E},
        {0xA1C3, 0xFFFD}, {0xA1C5, 0xFFFD}, {0xA1E3, 0x223C}, {0xA1F2, 0x2641}, {0xA1F3, 0x2609},
        {0xA1FE, 0xFFFD}, {0xA240, 0xFFFD}, {0xA241, 0xFF0F}, {0xA242, 0xFF3C}, {0xA244, 0x00A5},
        {0xA246, 0x00A2}, {0xA247, 0x00A3}, {0xA2CC, 0xFFFD}, {0xA2CE, 0xFFFD}, {0xA344, 0x0391},
        {0xA3BF, 0x02CB}, {0xA440, 0x4E00}, {0xA451, 0x5341}, {0xA4A4, 0x4E2D}, {0xA4CA, 0x5345},
        {0xC67E, 0x7C72}, {0xC6A1, 0x30FE}, {0xC7FC, 0x247D}, {0xC940, 0x4E42}, {0xF9D5, 0x9F98},
        {0xC94A, 0xFA0C}, {0xDDFC, 0xFA0D},
    };
    for (const auto& [code, value] : pinned) {
        EXPECT_EQ(reference::lookup(code), static_cast<long>(value)) << std::hex << code;
    }
}

TEST(Table, AdditionsFillOnlyOpenSlots) {
    int listed = 0;
    for (const Big5ToUnicodeEntry& e : Big5ToUnicodeAdditions) {
        // The comparison looks at the code alone, so an addition counts as listed even if the
        // table maps that code to another character.
        listed +=
            std::binary_search(Big5ToUnicodeTable, Big5ToUnicodeTable + Big5ToUnicodeTableSize, e,
                               [](const Big5ToUnicodeEntry& a, const Big5ToUnicodeEntry& b) {
                                   return a.code < b.code;
                               });
    }
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(Big5ToUnicodeAdditions[0].code, 0xA3E1);
    EXPECT_EQ(Big5ToUnicodeAdditions[0].unicode, 0x20AC);
}

// Every slot of the array holds the table's value, an addition's, or 0.
TEST(CodePoints, EverySlot) {
    const Big5ToUnicode& c = converter();
    int wrong = 0;
    for (unsigned lead = 0xA1; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const long v = reference::lookup(lead << 8 | trail);
            // A negative lookup means no character, which the array stores as 0. Trails run over
            // all 256 values, so slots for impossible trail bytes are checked as well.
            wrong += c.codePoints[lead - 0xA1][trail] != (v < 0 ? 0 : v);
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
