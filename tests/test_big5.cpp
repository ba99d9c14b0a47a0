// convert_to_utf8 and its streaming form, against fixed cases and the plain
// reference converter, with each kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "big5.h"
#include "convert_helpers.h"
#include "decode/ascii.h"
#include "kernels/kernels.h"
#include "reference.h"

namespace {

using std::string;

// Each test of these suites runs once with each kernel.
class KernelTest : public ::testing::TestWithParam<const Kernel*> {
    KernelScope kernel_{*GetParam()};
};

std::string kernelName(const ::testing::TestParamInfo<const Kernel*>& info) {
    return info.param->name;
}

using Convert = KernelTest;
using Stream = KernelTest;
INSTANTIATE_TEST_SUITE_P(Kernels, Convert, ::testing::ValuesIn(kernelsToTest()), kernelName);
INSTANTIATE_TEST_SUITE_P(Kernels, Stream, ::testing::ValuesIn(kernelsToTest()), kernelName);

struct Case {
    const char* name;
    string in;
    string out;
};

const Case kCases[] = {
    {"ascii_line", "abc\n", "abc\n"},
    {"empty", "", ""},
    {"two_ideographs", "\xA4\xA4\xA4\xE5\n", "\xE4\xB8\xAD\xE6\x96\x87\n"},
    {"ideographic_space", "\xA1\x40", "\xE3\x80\x80"},
    {"greek_two_bytes", "\xA3\x44", "\xCE\x91"},
    {"yen_two_bytes", "\xA2\x44", "\xC2\xA5"},
    {"duplicate_code_is_fffd", "\xA1\x5A", "\xEF\xBF\xBD"},
    {"compatibility_ideograph", "\xC9\x4A", "\xEF\xA8\x8C"},
    {"last_row", "\xF9\xD5", "\xE9\xBE\x98"},
    {"euro_addition", "\xA3\xE1", "\xE2\x82\xAC"},
    {"box_drawing_addition", "\xF9\xF9\xF9\xFE", "\xE2\x95\x90\xE2\x96\x93"},
    // Bytes 81..A0 are lead bytes that the table maps in no pair; 0x80 is no
    // Big5 byte. They used to be copied, which wrote bytes that are not UTF-8 and
    // paired the characters after them wrongly.
    {"unknown_code_costs_only_itself", "\x8F\xFE\xA8\xD3\xAB\xDC\xB6\x48",
     " \xE4\xBE\x86\xE5\xBE\x88\xE8\xB1\xA1"},
    {"byte_80_is_substituted", "\x80\xA4\xA4\x80z", " \xE4\xB8\xAD z"},
    {"lead_81_before_ascii", "\x81\nz", " \nz"},
    {"lead_a0_before_ascii",
     "\xA0"
     "A",
     " A"},
    {"lead_81_before_lead", "\x81\xA4\xA4\xA4", " \xE4\xB8\xAD"},
    {"lead_a0_before_trail_80", "\xA0\x80\xA4\xA4", " \xE4\xB8\xAD"},
    {"lone_lead_9f_at_end", "ab\x9F", "ab "},
    {"crlf_kept", "\xA4\xA4\r\n", "\xE4\xB8\xAD\r\n"},
    {"percent_is_data", "%s%n%%", "%s%n%%"},
    // Escapes and NULs are text like any other byte below 0x80.
    {"esc_copied", "\x1B[1;31m\xA4\xA4\x1B[m\n", "\x1B[1;31m\xE4\xB8\xAD\x1B[m\n"},
    {"nul_copied", string("a\0b\n", 4), string("a\0b\n", 4)},
    // A pair with no mapping and an ASCII second byte: the substitute stands for
    // the lead byte alone and the ASCII byte is kept (used to swallow the newline).
    {"lead_before_newline_keeps_newline", "\xA4\nx", " \nx"},
    {"lead_before_esc_keeps_esc", "\xA4\x1B[m", " \x1B[m"},
    {"unmapped_lead_before_backslash", "\xC8\\", " \\"},
    {"mapped_trail_backslash", "\xA4\\", "\xE4\xB9\x88"},
    {"lead_before_nul", string("\xA4\0z", 3), string(" \0z", 3)},
    // A pair with no mapping and a second byte of 0x80 or above: one substitute.
    {"unmapped_high_pair",
     "\xC8\xA4"
     "a",
     " a"},
    {"unmapped_trail_80",
     "\xA4\x80"
     "a",
     " a"},
    {"unmapped_trail_ff",
     "\xA4\xFF"
     "a",
     " a"},
    {"short_row_end", "\xA3\xC0\xC7\xFD\xF9\xFF", "   "},
    {"lead_a0_trail_is_byte", "\xA4\xA0", " "},
    {"two_colour_needs_a_mapping_81", "\x81\x1B[m\xA4\xA4", " \x1B[m\xE4\xB8\xAD"},
    // Lead byte FF has no row in the array.
    {"lead_ff_high", "\xFF\xA4\xA4\xA4", " \xE4\xB8\xAD"},
    {"lead_ff_ascii",
     "\xFF"
     "A",
     " A"},
    {"lead_ff_ff", "\xFF\xFF", " "},
    {"lone_lead_at_end", "ab\xA4", "ab "},
    {"lone_ff_at_end", "\xFF", " "},
    {"trail_then_lead", "\xA4\xA4\xA4", "\xE4\xB8\xAD "},
    {"high_bytes_after_pair", "\xA4\x40\xA4", "\xE4\xB8\x80 "},
};

TEST_P(Convert, Cases) {
    for (const Case& c : kCases) {
        EXPECT_EQ(convertWhole(c.in), c.out) << c.name;
        EXPECT_EQ(reference::convert(c.in), c.out) << c.name << " (reference)";
    }
}

// A character whose halves are coloured differently: lead byte, colour
// sequences, trail byte.
const Case kTwoColourCases[] = {
    {"one_sequence", "\x1B[1;31m\xA4\x1B[1;33m\xA4\x1B[m",
     "\x1B[1;31m\xE4\xB8\xAD\x1B[1;33m\x1B[m"},
    {"several_sequences", "\xA4\x1B[1m\x1B[33m\xA4z", "\xE4\xB8\xAD\x1B[1m\x1B[33mz"},
    {"reset", "\xA4\x1B[m\xA4", "\xE4\xB8\xAD\x1B[m"},
    {"intermediate_byte", "\xA4\x1B[2 q\xA4", "\xE4\xB8\xAD\x1B[2 q"},
    {"ascii_trail_with_mapping", "\xA4\x1B[m\x40", "\xE4\xB8\x80\x1B[m"},
    {"addition_box_drawing", "\xF9\x1B[31m\xF9", "\xE2\x95\x90\x1B[31m"},
    {"exactly_64_bytes", "\xA4\x1B[" + string(61, '1') + "m\xA4",
     "\xE4\xB8\xAD\x1B[" + string(61, '1') + "m"},
    {"two_sequences_64_bytes", "\xA4\x1B[" + string(29, '2') + "m\x1B[" + string(29, '3') + "m\xA4",
     "\xE4\xB8\xAD\x1B[" + string(29, '2') + "m\x1B[" + string(29, '3') + "m"},
    {"too_long", "\xA4\x1B[" + string(62, '1') + "m\xA4\xA4",
     " \x1B[" + string(62, '1') + "m\xE4\xB8\xAD"},
    {"unfinished_at_end", "\xA4\x1B[1;3", " \x1B[1;3"},
    {"no_trail_at_end", "\xA4\x1B[m", " \x1B[m"},
    {"esc_alone_at_end", "\xA4\x1B", " \x1B"},
    {"not_csi", "\xA4\x1B(B\xA4\xA4", " \x1B(B\xE4\xB8\xAD"},
    {"bad_byte_in_sequence", "\xA4\x1B[1\x07m\xA4\xA4", " \x1B[1\x07m\xE4\xB8\xAD"},
    {"del_is_not_a_final_byte", "\xA4\x1B[1\x7F\xA4\xA4", " \x1B[1\x7F\xE4\xB8\xAD"},
    {"unmapped_trail_newline", "\xA4\x1B[m\n", " \x1B[m\n"},
    {"unmapped_trail_80", "\xA4\x1B[m\x80", " \x1B[m "},
    {"unmapped_lead", "\xC8\x1B[m\xA4\xA4", " \x1B[m\xE4\xB8\xAD"},
    {"lead_ff", "\xFF\x1B[m\xA4\xA4", " \x1B[m\xE4\xB8\xAD"},
};

TEST_P(Convert, TwoColourCharacters) {
    // Each case also inside coloured text, at the end of it and with text
    // after it, where the converter reads the sequences in blocks.
    string bbs;
    for (int k = 0; k < 12; ++k) {
        bbs += "\x1B[1;3" + std::to_string(k % 8) + "m\xA4\xA4\xA4\x40 ";
    }
    const string bbsOut = convertWhole(bbs);
    const string tail(20, ' ');
    for (const Case& c : kTwoColourCases) {
        EXPECT_EQ(convertWhole(c.in), c.out) << c.name;
        EXPECT_EQ(reference::convert(c.in), c.out) << c.name << " (reference)";
        EXPECT_EQ(convertPieces(c.in, {1}), c.out) << c.name << " (byte by byte)";
        EXPECT_EQ(convertWhole(bbs + c.in), bbsOut + c.out) << c.name << " (after text)";
        EXPECT_EQ(convertWhole(bbs + c.in + tail), bbsOut + c.out + tail)
            << c.name << " (inside text)";
    }
}

// Every lead byte and every byte after a colour reset.
TEST_P(Convert, EveryPairAroundAColourSequence) {
    int wrong = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const string in = string(1, static_cast<char>(lead)) + "\x1B[0;1;37m" +
                              static_cast<char>(trail) + "z";
            wrong += convertWhole(in) != reference::convert(in);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_P(Convert, SubstituteIsTheCallersCharacter) {
    EXPECT_EQ(convertWhole("\xA4\n\xC8\xA4\xFF", '?'), "?\n??");
}

// Every byte pair after a lead byte, each followed by a marker so that what
// happens to the second byte shows.
TEST_P(Convert, EveryPairAfterALeadByte) {
    int wrong = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const string in = {static_cast<char>(lead), static_cast<char>(trail), 'z'};
            const string out = convertWhole(in);
            wrong += out != reference::convert(in) || !isValidUtf8(out);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_P(Convert, EveryTableRow) {
    int wrong = 0;
    for (const Big5ToUnicodeEntry& e : Big5ToUnicodeTable) {
        const string in = {static_cast<char>(e.code >> 8), static_cast<char>(e.code & 0xFF)};
        wrong += convertWhole(in) != reference::utf8(e.unicode);
    }
    EXPECT_EQ(wrong, 0);
}

// All rows in one text, so that they also go through the block paths, and a
// long text of rows mixed with ASCII, colour sequences and stray bytes.
TEST_P(Convert, LongTextsMatchTheReference) {
    string rows;
    for (const Big5ToUnicodeEntry& e : Big5ToUnicodeTable) {
        rows += static_cast<char>(e.code >> 8);
        rows += static_cast<char>(e.code & 0xFF);
    }
    EXPECT_EQ(convertWhole(rows), reference::convert(rows));

    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    string mixed;
    while (mixed.size() < 200000) {
        const std::uint32_t kind = next(100);
        if (kind < 70) {
            const Big5ToUnicodeEntry& e = Big5ToUnicodeTable[next(Big5ToUnicodeTableSize)];
            mixed += static_cast<char>(e.code >> 8);
            mixed += static_cast<char>(e.code & 0xFF);
        } else if (kind < 85) {
            mixed += string(next(40), static_cast<char>('a' + next(26)));
        } else if (kind < 90) {
            mixed += "\x1B[1;3" + std::to_string(next(8)) + "m";
        } else {
            mixed += static_cast<char>(next(256));
        }
    }
    const string want = reference::convert(mixed);
    EXPECT_TRUE(isValidUtf8(want));
    EXPECT_EQ(convertWhole(mixed), want);
    EXPECT_EQ(convertPieces(mixed, {4093, 1, 17, 65536}), want);
}

// Text that changes every few bytes between ASCII, characters, colour
// sequences, two-colour characters and odd units, as BBS text does, with runs
// of pairs and of spaces among them; every text whole and some in pieces.
TEST_P(Convert, ShortRunsMatchTheReference) {
    std::uint32_t seed = 2026;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto pair = [&next](string& s) {
        const Big5ToUnicodeEntry& e = Big5ToUnicodeTable[next(Big5ToUnicodeTableSize)];
        s += static_cast<char>(e.code >> 8);
        s += static_cast<char>(e.code & 0xFF);
    };
    auto colour = [&next](string& s) { s += "\x1B[1;3" + std::to_string(next(8)) + "m"; };
    int wrong = 0;
    int wrongPieces = 0;
    for (int round = 0; round < 6000; ++round) {
        string in;
        // Some texts long enough for the fast paths to stop, rest and start again.
        const std::uint32_t size = 72 + next(round % 16 == 0 ? 2000 : 200);
        while (in.size() < size) {
            const std::uint32_t kind = next(100);
            if (kind < 40) {
                pair(in);
            } else if (kind < 60) {
                in += static_cast<char>(0x20 + next(0x5F));
            } else if (kind < 70) {
                colour(in);
            } else if (kind < 75) {
                pair(in);
                in[in.size() - 1] = '\x1B';  // a two-colour character
                in.append("[1;3" + std::to_string(next(8)) + "m");
                pair(in);
                in.erase(in.size() - 2, 1);
            } else if (kind < 80) {
                for (std::uint32_t k = next(20); k > 0; --k) {
                    pair(in);
                }
            } else if (kind < 84) {
                in += string(next(40), ' ');
            } else {
                static const char* const kOdd[] = {"\xA3\x44", "\xC8\xA4", "\xA4\n",   "\x80",
                                                   "\xA0",     "\xFF",     "\xFF\xA4", "\xA4",
                                                   "\xF9\xF9", "\xA1\x5A", "\n",       "\x1B"};
                in += kOdd[next(std::size(kOdd))];
            }
        }
        const string want = reference::convert(in);
        const string got = convertWhole(in);
        wrong += got != want || !isValidUtf8(got);
        if (round % 8 == 0) {
            wrongPieces += convertPieces(in, {next(100) + 1, next(100) + 1}) != want;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrongPieces, 0);
}

// Texts whose output comes closest to the room the contract asks for (pieces
// that write as much as their room, two-colour characters, substitutes)
// followed by runs long enough for the block stores; a sanitizer build catches
// any store past the room.
TEST_P(Convert, BlockStoresStayInTheRoom) {
    const string pieces[] = {"\xA4\x1B[m\xA4", "\xA4\x1B[1;31m\xA4",
                             "\xA4\xA4",       "\xA4\n",
                             "\xC8\xA4",       "\xFF",
                             "\x80",           "a",
                             "\xA3\x44"};
    std::uint32_t seed = 99;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int wrong = 0;
    for (int round = 0; round < 3000; ++round) {
        string in;
        const std::uint32_t count = next(12);
        for (std::uint32_t k = 0; k < count; ++k) {
            in += pieces[next(std::size(pieces))];
        }
        const std::uint32_t tail = next(3);
        const std::uint32_t n = next(80);
        in += tail == 0 ? string(n, 'x') : tail == 1 ? [&] {
            string pairs;
            for (std::uint32_t k = 0; k < n / 2; ++k) {
                pairs += "\xA4\xA4";
            }
            return pairs;
        }()
                                                     : string(n, '\xC8');
        wrong += convertWhole(in) != reference::convert(in);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(AsciiPrefixLength, StopsAtTheFirstByteAbove7F) {
    for (std::size_t n : {0u, 1u, 15u, 63u, 64u, 65u, 130u, 200u}) {
        for (std::size_t at = 0; at <= n; at += at < 70 ? 1 : 29) {
            string text(n, 'a');
            if (at < n) {
                text[at] = static_cast<char>(0x80 + at % 0x80);
            }
            // The byte after the counted length is never looked at.
            text += '\xA4';
            EXPECT_EQ(asciiPrefixLength(text.data(), static_cast<std::int32_t>(n)),
                      static_cast<std::int32_t>(at))
                << n << " " << at;
        }
    }
}

TEST_P(Convert, EverySingleByte) {
    for (unsigned b = 0; b <= 0xFF; ++b) {
        const string in(1, static_cast<char>(b));
        EXPECT_EQ(convertWhole(in), b < 0x80 ? in : string(" ")) << b;
    }
}

// The byte after the counted length is the trail byte of a last lead byte.
TEST_P(Convert, LastLeadPairsWithTheByteAfterTheCount) {
    const char src[] = "x\xA4\xA4";
    const std::int32_t srcLen = 2;
    char dst[8];
    std::int32_t dstLen = -1;
    EXPECT_EQ(converter().convert_to_utf8(src, &srcLen, dst, &dstLen, ' '), 0);
    EXPECT_EQ(string(dst, static_cast<std::size_t>(dstLen)), "x\xE4\xB8\xAD");
    EXPECT_EQ(srcLen, 2);
}

TEST_P(Stream, LeadByteWaitsForItsTrailByte) {
    const char src[] = "ab\xA4\xA4\xA4";
    std::int32_t srcLen = 5;
    char dst[16];
    std::int32_t dstLen = -1;
    converter().convert_to_utf8_stream(src, &srcLen, dst, &dstLen, ' ');
    EXPECT_EQ(srcLen, 4);
    EXPECT_EQ(string(dst, static_cast<std::size_t>(dstLen)), "ab\xE4\xB8\xAD");
}

const string kTricky =
    "\xA4\xA4\xA4\xE5\r\n\x1B[1;31m\xA4\x1B[1;33m\xA4\x1B[m\xFF\xA4\xA4\n"
    "\xA1\x5A\x80\xA0\xA4\n%d\xC8\xA4\xA3\xE1\xF9\xFE\xA4";

const string kTwoColour = "\x1B[1;31m\xA4\x1B[1;33m\xA4\x1B[m\xA5\x1B[44m\x1B[37m\xCE\n\xA4\x1B[" +
                          string(61, '1') + "m\xA4\xA4\x1B[" + string(62, '2') +
                          "m\xA4\xA4\x1B(B\xA4\x1B[1;3";

TEST_P(Stream, EverySplitPointGivesTheWholeOutput) {
    for (const string& sample : {kTricky, kTwoColour}) {
        const string whole = convertWhole(sample);
        EXPECT_EQ(whole, reference::convert(sample));
        for (std::size_t cut = 1; cut < sample.size(); ++cut) {
            EXPECT_EQ(convertPieces(sample, {cut, sample.size()}), whole) << cut;
            EXPECT_EQ(convertPieces(sample, {cut, 1}), whole) << cut << ", then bytes";
        }
        for (std::size_t size : {1u, 2u, 3u, 7u, 64u, 65u, 66u}) {
            EXPECT_EQ(convertPieces(sample, {size}), whole) << size;
        }
    }
}

// However long a colour run grows, the stream form never holds back more than
// a lead byte and 64 bytes of sequences.
TEST_P(Stream, HeldBackTailIsBounded) {
    for (std::size_t digits = 0; digits < 80; ++digits) {
        for (const string tail : {"", "m", "m\x1B", "m\x1B["}) {
            const string in = "ab\xA4\x1B[" + string(digits, '1') + tail;
            std::vector<char> src(in.begin(), in.end());
            std::vector<char> dst(contractRoom(in));
            auto srcLen = static_cast<std::int32_t>(in.size());
            std::int32_t dstLen = 0;
            converter().convert_to_utf8_stream(src.data(), &srcLen, dst.data(), &dstLen, ' ');
            EXPECT_LE(in.size() - static_cast<std::size_t>(srcLen), 65u) << digits << tail;
            EXPECT_GE(srcLen, 2) << digits << tail;
        }
    }
}

// A long line of ideographs that starts one byte off, so that pairs straddle
// every buffer boundary of the old 1023-byte pieces.
TEST_P(Stream, LongLineOfPairs) {
    string in = "a";
    for (int k = 0; k < 3000; ++k) {
        in += "\xA4\xA4";
    }
    in += "\n";
    EXPECT_EQ(convertPieces(in, {1023}), reference::convert(in));
    EXPECT_EQ(convertWhole(in), reference::convert(in));
}

}  // namespace
