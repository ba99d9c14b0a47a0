// convertBig5Text with each program's table and each kernel, against the
// reference converter: every pair, every row, long and short-run texts whole and
// in pieces, a unit of each kind at every place of a long run, and the other
// substitutes (U+FFFD, none).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "convert_helpers.h"
#include "decode/convert.h"
#include "kernels/kernels.h"
#include "kernels/units.h"
#include "reference.h"
#include "variants/variants.h"

namespace {

using reference::Table;
using std::string;

// Each test runs with each table and each kernel.
class Tables : public ::testing::TestWithParam<std::tuple<Table, const Kernel*>> {
protected:
    static Table table() { return std::get<0>(GetParam()); }

private:
    KernelScope kernel_{*std::get<1>(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(
    All, Tables,
    ::testing::Combine(::testing::ValuesIn(reference::kTables),
                       ::testing::ValuesIn(kernelsToTest())),
    [](const ::testing::TestParamInfo<std::tuple<Table, const Kernel*>>& info) {
        return string(reference::tableName(std::get<0>(info.param))) + "_" +
               std::get<1>(info.param)->name;
    });

// The codes of a table, as the generated rows list them.
std::vector<unsigned> codesOf(Table table) {
    std::vector<unsigned> codes;
    for (unsigned code = 0x8100; code <= 0xFEFF; ++code) {
        if (!reference::characterOf(table, code).empty()) {
            codes.push_back(code);
        }
    }
    return codes;
}

string bytesOf(unsigned code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Every byte pair after a lead byte, followed by a marker, whole and with a
// colour sequence between the two bytes.
TEST_P(Tables, EveryPair) {
    int wrong = 0;
    int wrongColour = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const string in = {static_cast<char>(lead), static_cast<char>(trail), 'z'};
            const string out = convertText(table(), in);
            wrong += out != reference::convertWith(in, table(), " ") || !isValidUtf8(out);
            const string split = string(1, static_cast<char>(lead)) + "\x1B[0;1;37m" +
                                 static_cast<char>(trail) + "z";
            wrongColour +=
                convertText(table(), split) != reference::convertWith(split, table(), " ");
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrongColour, 0);
}

// All rows in one text, so that they go through the block paths too.
TEST_P(Tables, AllRowsInOneText) {
    string rows;
    for (unsigned code : codesOf(table())) {
        rows += bytesOf(code);
    }
    const string want = reference::convertWith(rows, table(), " ");
    EXPECT_EQ(convertText(table(), rows), want);
    EXPECT_EQ(convertTextPieces(table(), rows, {4093, 1, 17}), want);
}

// Texts that change every few bytes between ASCII, characters of the table,
// colour sequences, two-colour characters and units with no character.
TEST_P(Tables, ShortRunsMatchTheReference) {
    const std::vector<unsigned> codes = codesOf(table());
    std::uint32_t seed = 7;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto pair = [&](string& s) {
        s += bytesOf(codes[next(static_cast<std::uint32_t>(codes.size()))]);
    };
    int wrong = 0;
    int wrongPieces = 0;
    for (int round = 0; round < 3000; ++round) {
        string in;
        const std::uint32_t size = 72 + next(round % 16 == 0 ? 2000 : 200);
        while (in.size() < size) {
            const std::uint32_t kind = next(100);
            if (kind < 40) {
                pair(in);
            } else if (kind < 60) {
                in += static_cast<char>(0x20 + next(0x5F));
            } else if (kind < 70) {
                in += "\x1B[1;3" + std::to_string(next(8)) + "m";
            } else if (kind < 75) {
                pair(in);
                const char trail = in.back();
                in.back() = '\x1B';  // a two-colour character
                in += "[1;3" + std::to_string(next(8)) + "m";
                in += trail;
            } else if (kind < 82) {
                for (std::uint32_t k = next(20); k > 0; --k) {
                    pair(in);
                }
            } else {
                static const char* const kOdd[] = {"\x80", "\x81\x40", "\x9F",   "\xA0\xA1",
                                                   "\xFF", "\xFF\xA4", "\xA4\n", "\xC8\x41",
                                                   "\n",   "\x1B"};
                in += kOdd[next(std::size(kOdd))];
            }
        }
        const string want = reference::convertWith(in, table(), " ");
        const string got = convertText(table(), in);
        wrong += got != want || !isValidUtf8(got);
        if (round % 8 == 0) {
            wrongPieces += convertTextPieces(table(), in, {next(100) + 1, next(100) + 1}) != want;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrongPieces, 0);
}

// A unit of each kind that ends a run of three-byte pairs, at every place of a
// run long enough for every block path, with runs that end at every distance
// from the end of the input.
TEST_P(Tables, EveryUnitAtEveryPlaceOfARun) {
    const std::vector<unsigned> codes = codesOf(table());
    std::vector<string> threeByte;
    string twoByte;
    string special;
    for (unsigned code : codes) {
        const std::size_t n = reference::characterOf(table(), code).size();
        if (n == 3 && threeByte.size() < 97 && code % 7 == 0) {
            threeByte.push_back(bytesOf(code));
        }
        if (n == 2 && twoByte.empty()) {
            twoByte = bytesOf(code);
        }
        if (n == 4 && special.empty()) {
            special = bytesOf(code);
        }
    }
    string unmapped;
    for (unsigned code = 0xA1A1; unmapped.empty(); ++code) {
        if ((code & 0xFF) >= 0xA1 && reference::characterOf(table(), code).empty()) {
            unmapped = bytesOf(code);
        }
    }
    ASSERT_EQ(threeByte.size(), 97u);
    ASSERT_FALSE(twoByte.empty());
    const string twoColour = threeByte[5].substr(0, 1) + "\x1B[1;31m" + threeByte[5].substr(1);
    const string units[] = {twoByte, special,    unmapped,  "\xFF\xA4", "\xA4\xFF",
                            "x",     "\x80\xA4", twoColour, "\n"};
    int wrong = 0;
    for (const string& unit : units) {
        if (unit.empty()) {
            continue;  // no special in this table
        }
        for (std::size_t at = 0; at < 70; ++at) {
            for (std::size_t after : {0u, 5u, 31u, 40u}) {
                string in = "ab";
                for (std::size_t k = 0; k < at; ++k) {
                    in += threeByte[k];
                }
                in += unit;
                for (std::size_t k = 0; k < after; ++k) {
                    in += threeByte[96 - k];
                }
                wrong += convertText(table(), in) != reference::convertWith(in, table(), " ");
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A substitute of three bytes (U+FFFD) and none (stop at the first unit with
// no character, and say where it starts).
TEST_P(Tables, OtherSubstitutes) {
    const string samples[] = {
        "ab\x80"
        "cd",
        "\xA4\xA4\xFF\xA4z",
        "\xA4\xA4\x81\nz",
        "xy\xA4",
        "\xA4\xA4\xA4\xA4",
        "\x1B[1m\xA4\x1B[31m\xA4\xC8\x1B[m\xA4",
        string(100, 'a') + "\xA4\xA4\x80" + string(100, 'b'),
    };
    const string fffd = "\xEF\xBF\xBD";
    for (const string& in : samples) {
        EXPECT_EQ(convertText(table(), in, fffd), reference::convertWith(in, table(), fffd)) << in;
        std::size_t at = 0;
        const string want = reference::convertWith(in, table(), "", &at);
        string got;
        const Big5Progress p = convertTextOnce(table(), in, false, "", got);
        EXPECT_EQ(got, want) << in;
        EXPECT_EQ(static_cast<std::size_t>(p.read), at) << in;
        EXPECT_EQ(p.stop == ConvertStop::AtUnit, at < in.size()) << in;
        EXPECT_EQ(p.invalid, 0) << in;
        // Each substitute counted (the samples have no code that is U+FFFD),
        // and the first placed where the strict conversion stopped.
        const string spaced = reference::convertWith(in, table(), fffd);
        std::int32_t count = 0;
        for (std::size_t k = spaced.find(fffd); k != string::npos; k = spaced.find(fffd, k + 1)) {
            ++count;
        }
        const Big5Progress s = convertTextOnce(table(), in, false, fffd, got);
        EXPECT_EQ(s.invalid, count) << in;
        EXPECT_EQ(s.firstOffset, at < in.size() ? static_cast<std::int32_t>(at) : -1) << in;
        EXPECT_EQ(s.firstLength, p.firstLength) << in;
    }
}

// Every split point of a text that has every kind of unit gives the whole output.
TEST_P(Tables, EverySplitPoint) {
    const string sample =
        "\xA4\xA4\xC6\xA1\x88\x62\x87\x40\x81\x40\r\n\x1B[1;31m\xA4\x1B[1;33m\xA4\x1B[m\xFF\xA4"
        "\x80\xA0\xA4\xA0\xFE\xFE\xFA\x40\xC8\xA4\xA3\xE1\x88\x1B[m\x62\x1B[1;3\xA4";
    const string whole = convertText(table(), sample);
    EXPECT_EQ(whole, reference::convertWith(sample, table(), " "));
    for (std::size_t cut = 1; cut < sample.size(); ++cut) {
        EXPECT_EQ(convertTextPieces(table(), sample, {cut, sample.size()}), whole) << cut;
    }
    EXPECT_EQ(convertTextPieces(table(), sample, {1}), whole);
}

// The codes that tell the tables apart; where a table has no character for a
// pair whose trail byte is below 0x80, that byte is kept.
TEST(Tables, CodesThatDiffer) {
    struct Row {
        const char* in;
        const char* big5;
        const char* uao;
        const char* hkscs;
    };
    const Row rows[] = {
        {"\xC6\xA1", "\xE3\x83\xBE", "\xE2\x91\xA0", "\xE2\x91\xA0"},  // ヾ / ①
        {"\xC6\xE7", "\xE3\x82\x83", "\xE3\x81\x81", "\xE3\x81\x81"},  // ゃ / ぁ
        {"\xA1\xE3", "\xE2\x88\xBC", "\xEF\xBD\x9E", "\xEF\xBD\x9E"},  // ∼ / ～
        {"\x88\x62", " b", "\xE8\xAE\xBA", "\xC3\x8A\xCC\x84"},  // 论 / Ê̄ (two code points)
        {"\x81\x40", " @", "\xE4\xB8\x97", " @"},                // 丗
        {"\x87\x45", " E", nullptr, "\xF0\xA7\x89\xA7"},         // U+27267, beyond U+FFFF
        {"\x82\x64", " d", "\xEE\xBD\xB9", nullptr},             // U+EF79, private use
    };
    for (const Row& r : rows) {
        EXPECT_EQ(convertText(Table::Big5, r.in), r.big5) << r.in;
        if (r.uao != nullptr) {
            EXPECT_EQ(convertText(Table::Uao, r.in), r.uao) << r.in;
        }
        if (r.hkscs != nullptr) {
            EXPECT_EQ(convertText(Table::Hkscs, r.in), r.hkscs) << r.in;
        }
    }
}

}  // namespace

namespace {

// The forms that the AVX2 kernel takes whole are the values of the slots in
// UTF-8, for every slot of the table with specials.
TEST(Tables, FormsAreTheValuesInUtf8) {
    const Big5Table t = variantOf("convertBig5HKSCS").table();
    const std::uint32_t* forms = formsAfter(t.slots);
    int wrong = 0;
    for (std::size_t slot = 0; slot < kWideSlots; ++slot) {
        char want[8] = {};
        if (t.slots[slot] != 0) {
            putForm(want, t.slots[slot], t.specials);
        }
        const std::uint32_t f = forms[slot];
        const char got[4] = {static_cast<char>(f & 0xFF), static_cast<char>(f >> 8 & 0xFF),
                             static_cast<char>(f >> 16 & 0xFF), static_cast<char>(f >> 24)};
        wrong += std::memcmp(got, want, 4) != 0;
    }
    EXPECT_EQ(wrong, 0);
}

// The kernels find a table's specials right after its slots. A table whose
// specials lie elsewhere (a copy, say) is converted by the rules alone, with
// the same output.
TEST(Tables, SpecialsElsewhereGiveTheSameOutput) {
    const Big5Table hkscs = variantOf("convertBig5HKSCS").table();
    ASSERT_EQ(hkscs.specials, reinterpret_cast<const std::uint8_t*>(hkscs.slots + kWideSlots));
    std::vector<std::uint8_t> copy(hkscs.specials,
                                   hkscs.specials + 4 * countSpecials(Big5HkscsTable));
    const Big5Table moved = {hkscs.slots, hkscs.firstLead, copy.data()};
    string text;
    for (int k = 0; k < 200; ++k) {
        text += "\x87\x45\xA4\xA4\x88\x62 abc\n";  // beyond U+FFFF, a pair, two code points
    }
    const std::unique_ptr<char[]> dst(new char[2 * text.size()]);
    const Big5Progress p =
        convertBig5Text(moved, text.data(), static_cast<std::int32_t>(text.size()), dst.get(),
                        false, substituteOf(" "));
    EXPECT_EQ(string(dst.get(), static_cast<std::size_t>(p.written)),
              reference::convertWith(text, Table::Hkscs, " "));
}

}  // namespace
