// The encoder, UTF-8 to each Big5 variant: every row of the tables, every code
// point, the decoder's output read back, text that is not UTF-8, the byte order
// mark, the pairs of Big5-HKSCS, streams cut at every byte and strict mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "convertbig5.h"
#include "decode/convert.h"
#include "encode/encode.h"
#include "kernels/encode_paths.h"
#include "kernels/kernels.h"
#include "tables/encode_table.h"
#include "tables/rows/big5_encode.h"
#include "tables/rows/hkscs_encode.h"
#include "tables/rows/uao_encode.h"
#include "tables/table.h"
#include "variants/variants.h"

namespace {

struct VariantRows {
    const char* name;
    EncodeTable (*encodeTable)();
    Big5Table (*decodeTable)();
    const EncodeRow* rows;  // two-way
    std::size_t rowCount;
    const EncodeRow* oneWay;
    std::size_t oneWayCount;
};

const VariantRows kVariantRows[] = {
    {"big5", kVariants[CB5_BIG5].encodeTable, kVariants[CB5_BIG5].table, kBig5EncodeRows,
     std::size(kBig5EncodeRows), kBig5EncodeOneWayRows, std::size(kBig5EncodeOneWayRows)},
    {"uao", kVariants[CB5_UAO].encodeTable, kVariants[CB5_UAO].table, kUaoEncodeRows,
     std::size(kUaoEncodeRows), kUaoEncodeOneWayRows, std::size(kUaoEncodeOneWayRows)},
    {"hkscs", kVariants[CB5_HKSCS].encodeTable, kVariants[CB5_HKSCS].table, kHkscsEncodeRows,
     std::size(kHkscsEncodeRows), kHkscsEncodeOneWayRows, std::size(kHkscsEncodeOneWayRows)},
};

// The encoder's paths that this processor runs, the one it uses last.
std::vector<const EncodePath*> pathsToTest() {
    const EncodePathList list = availableEncodePaths();
    return {list.paths, list.paths + list.count};
}

// Encodes with path while it lives, then with the one before.
class PathScope {
public:
    explicit PathScope(const EncodePath& path) : before_(activeEncodePath()) {
        useEncodePath(path);
    }
    ~PathScope() { useEncodePath(before_); }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;

private:
    const EncodePath& before_;
};

// The decoder's kernel and the encoder's path are chosen together: the kernel
// that CONVERTBIG5_KERNEL names when the processor runs it (the best one
// otherwise), and the encoder's path of the same instruction set. Prints the
// choice: CI checks it when it forces each kernel.
TEST(FastPaths, ChosenTogetherByTheVariable) {
    const KernelList kernels = availableKernels();
    const char* const want = std::getenv("CONVERTBIG5_KERNEL");
    const char* expect = kernels.kernels[kernels.count - 1]->name;
    for (int k = 0; k < kernels.count; ++k) {
        if (want != nullptr && std::strcmp(kernels.kernels[k]->name, want) == 0) {
            expect = want;
        }
    }
    std::printf("chosen kernel: %s\nchosen encoder path: %s\n", activeKernel().name,
                activeEncodePath().name);
    EXPECT_STREQ(activeKernel().name, expect) << (want == nullptr ? "(unset)" : want);
    struct Pair {
        const char* kernel;
        const char* path;
    };
    const Pair pairs[] = {{"none", "portable"}, {"portable", "portable"}, {"sse2", "portable"},
                          {"ssse3", "ssse3"},   {"avx2", "ssse3"},        {"avx512", "avx512"}};
    int found = 0;
    for (const Pair& pair : pairs) {
        if (std::strcmp(pair.kernel, activeKernel().name) == 0) {
            EXPECT_STREQ(activeEncodePath().name, pair.path) << pair.kernel;
            ++found;
        }
    }
    EXPECT_EQ(found, 1) << activeKernel().name;
}

std::string utf8(std::uint32_t c) {
    std::uint8_t b[4] = {};
    const int n = encodeUtf8(c, b);
    return std::string(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n));
}

std::string codeBytes(unsigned code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

struct Encoded {
    std::string out;
    Big5Progress p;
};

// Encodes in with a source and a destination of exactly the bytes the contract
// gives, so that AddressSanitizer catches a read past the input or a write past
// the room.
Encoded encode(const EncodeTable& t, const std::string& in, EncodeMode mode) {
    const std::size_t n = in.size();
    const std::unique_ptr<char[]> src(new char[n == 0 ? 1 : n]);
    std::memcpy(src.get(), in.data(), n);
    const auto full = static_cast<std::size_t>(encodeRoom(static_cast<std::int64_t>(n)));
    const std::size_t room = std::min(full, static_cast<std::size_t>(mode.room));
    const std::unique_ptr<char[]> dst(new char[room == 0 ? 1 : room]);
    const Big5Progress p =
        encodeUtf8Text(t, src.get(), static_cast<std::int32_t>(n), dst.get(), mode);
    EXPECT_GE(p.read, 0);
    EXPECT_LE(p.read, static_cast<std::int32_t>(n));
    EXPECT_GE(p.written, 0);
    EXPECT_LE(p.written, p.read);
    return {std::string(dst.get(), static_cast<std::size_t>(p.written)), p};
}

Encoded encodeWhole(const EncodeTable& t, const std::string& in) {
    return encode(t, in, {false, false, true});
}

// Feeds the pieces as a stream: what a call leaves comes in front of the next
// piece, and the last call ends the text. Returns all that was written.
std::string encodePieces(const EncodeTable& t, const std::vector<std::string>& pieces) {
    std::string held;
    std::string out;
    bool start = true;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        const std::string in = held + pieces[i];
        const Encoded e = encode(t, in, {!last, false, start});
        start = start && e.p.read == 0;
        out += e.out;
        held = in.substr(static_cast<std::size_t>(e.p.read));
        EXPECT_LE(held.size(), static_cast<std::size_t>(kEncodeMaxHeld));
    }
    EXPECT_TRUE(held.empty());
    return out;
}

// The output of in fed in two pieces, cut at every byte, is that of the whole.
void expectSameAtEverySplit(const EncodeTable& t, const std::string& in,
                            const std::string& expected) {
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        EXPECT_EQ(encodePieces(t, {in.substr(0, cut), in.substr(cut)}), expected)
            << "cut at " << cut;
    }
}

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string h;
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        h += digits[b >> 4];
        h += digits[b & 15];
        h += ' ';
    }
    return h;
}

// Every row writes its code, alone and in a text of all the rows (the fast runs).
TEST(EncoderTables, EveryRowWritesItsCode) {
    for (const EncodePath* path : pathsToTest()) {
        SCOPED_TRACE(path->name);
        const PathScope scope(*path);
        for (const VariantRows& v : kVariantRows) {
            const EncodeTable t = v.encodeTable();
            std::string text;
            std::string expected;
            int failures = 0;
            for (std::size_t i = 0; i < v.rowCount; ++i) {
                const EncodeRow& r = v.rows[i];
                const Encoded e = encode(t, utf8(r.codePoint), {false, true, false});
                if (e.out != codeBytes(r.code) || e.p.stop == ConvertStop::AtUnit) {
                    if (++failures < 5) {
                        ADD_FAILURE() << v.name << " U+" << std::hex << r.codePoint << " gives "
                                      << hex(e.out);
                    }
                }
                text += utf8(r.codePoint);
                expected += codeBytes(r.code);
            }
            EXPECT_EQ(failures, 0) << v.name;
            const Encoded all = encodeWhole(t, text);
            EXPECT_TRUE(all.out == expected) << v.name;
            EXPECT_EQ(all.p.noCode, 0) << v.name;
            EXPECT_EQ(all.p.changed, 0) << v.name;
            // A one-way row writes its code too, counted as changed; strict
            // stops in front of it.
            std::string oneWay;
            std::string oneWayExpected;
            for (std::size_t i = 0; i < v.oneWayCount; ++i) {
                const EncodeRow& r = v.oneWay[i];
                const Encoded e = encode(t, "ab" + utf8(r.codePoint), {false, true, false});
                EXPECT_TRUE(e.p.stop == ConvertStop::AtUnit && e.out == "ab" && e.p.read == 2 &&
                            e.p.firstKind == SubstituteKind::Changed &&
                            e.p.firstCodePoint == r.codePoint && e.p.firstChangedCode == r.code)
                    << v.name << " U+" << std::hex << r.codePoint;
                oneWay += "a" + utf8(r.codePoint);
                oneWayExpected += "a" + codeBytes(r.code);
            }
            const Encoded changed = encodeWhole(t, text + oneWay);
            EXPECT_TRUE(changed.out == expected + oneWayExpected) << v.name;
            EXPECT_EQ(changed.p.changed, static_cast<std::int32_t>(v.oneWayCount)) << v.name;
            EXPECT_EQ(changed.p.firstChangedOffset, static_cast<std::int32_t>(text.size() + 1))
                << v.name;
            EXPECT_EQ(changed.p.firstChangedCodePoint, v.oneWay[0].codePoint) << v.name;
            EXPECT_EQ(changed.p.firstKind, SubstituteKind::None) << v.name;
        }
    }
}

// The rule of the rows: a two-way row's code reads back as its character with
// the variant's decoder, a one-way row's as something else, so that what -r
// writes without counting it reads back as it was.
TEST(EncoderTables, TwoWayCodesReadBackOneWayCodesDoNot) {
    const Big5Substitute stop = {{0, 0, 0}, 0};
    for (const VariantRows& v : kVariantRows) {
        const Big5Table dt = v.decodeTable();
        const auto readBack = [&dt, &stop](unsigned code) {
            const char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
            char out[8];
            const Big5Progress d = convertBig5Text(dt, in, 2, out, false, stop);
            return std::string(out, static_cast<std::size_t>(d.written));
        };
        int failures = 0;
        for (std::size_t i = 0; i < v.rowCount; ++i) {
            failures += readBack(v.rows[i].code) != utf8(v.rows[i].codePoint) ? 1 : 0;
        }
        for (std::size_t i = 0; i < v.oneWayCount; ++i) {
            failures += readBack(v.oneWay[i].code) == utf8(v.oneWay[i].codePoint) ? 1 : 0;
        }
        EXPECT_EQ(failures, 0) << v.name;
    }
}

// All of U+0080..U+10FFFF (less the surrogates) in one text: a code point with a
// row writes its code, any other '?', each counted once.
TEST(EncoderTables, EveryCodePointWritesItsCodeOrOneQuestionMark) {
    for (const EncodePath* path : pathsToTest()) {
        SCOPED_TRACE(path->name);
        const PathScope scope(*path);
        for (const VariantRows& v : kVariantRows) {
            const EncodeTable t = v.encodeTable();
            std::string text;
            std::string expected;
            std::int32_t missing = 0;
            std::size_t row = 0;
            std::size_t oneWay = 0;
            for (std::uint32_t c = 0x80; c <= 0x10FFFF; ++c) {
                if (c >= 0xD800 && c <= 0xDFFF) {
                    continue;
                }
                text += utf8(c);
                if (row < v.rowCount && v.rows[row].codePoint == c) {
                    expected += codeBytes(v.rows[row++].code);
                } else if (oneWay < v.oneWayCount && v.oneWay[oneWay].codePoint == c) {
                    expected += codeBytes(v.oneWay[oneWay++].code);
                } else {
                    expected += '?';
                    ++missing;
                }
            }
            const Encoded e = encode(t, text, {false, false, false});
            EXPECT_TRUE(e.out == expected) << v.name;
            EXPECT_EQ(e.p.noCode, missing) << v.name;
            EXPECT_EQ(e.p.changed, static_cast<std::int32_t>(v.oneWayCount)) << v.name;
            EXPECT_EQ(e.p.invalid, 0) << v.name;
            EXPECT_EQ(e.p.firstKind, SubstituteKind::NoCode) << v.name;
        }
    }
}

// What the decoder writes for each code encodes back to that code, or to another
// code that stands for the same text. The exception: codes that the decoder
// writes as U+FFFD, which has no code.
TEST(EncoderTables, DecodedCodesEncodeBack) {
    const Big5Substitute stop = {{0, 0, 0}, 0};
    for (const VariantRows& v : kVariantRows) {
        const EncodeTable et = v.encodeTable();
        const Big5Table dt = v.decodeTable();
        int checked = 0;
        int failures = 0;
        for (unsigned code = 0x8140; code <= 0xFEFE; ++code) {
            const char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
            char out[8];
            const Big5Progress d = convertBig5Text(dt, in, 2, out, false, stop);
            if (d.stop == ConvertStop::AtUnit || d.read != 2) {
                continue;  // no mapping
            }
            const std::string decoded(out, static_cast<std::size_t>(d.written));
            if (decoded == "\xEF\xBF\xBD") {
                continue;
            }
            ++checked;
            const Encoded e = encode(et, decoded, {false, true, false});
            if (e.out == codeBytes(code)) {
                continue;
            }
            char back[16];
            const Big5Progress b = convertBig5Text(
                dt, e.out.data(), static_cast<std::int32_t>(e.out.size()), back, false, stop);
            if (e.p.stop == ConvertStop::AtUnit || b.stop == ConvertStop::AtUnit ||
                std::string(back, static_cast<std::size_t>(b.written)) != decoded) {
                if (++failures < 5) {
                    ADD_FAILURE() << v.name << " " << std::hex << code << " decodes to "
                                  << hex(decoded) << "and encodes to " << hex(e.out);
                }
            }
        }
        EXPECT_EQ(failures, 0) << v.name;
        EXPECT_GT(checked, 13000) << v.name;
    }
}

// Big5-UAO writes a few characters as two ASCII bytes, three-byte ones too
// (U+32CC), one-way rows that the paths leave to the rules wherever in a run
// they are.
TEST(EncoderTables, UaoCodesBelow8000AreTwoAsciiBytes) {
    const EncodeTable t = variantOf("convertBig5UAO").encodeTable();
    EXPECT_EQ(encodeWhole(t, "x\xC2\xA9y").out, "xc y");
    ASSERT_EQ(encodeCode(t, 0x32CC), 0);
    ASSERT_EQ(encodeOneWayCode(t, 0x32CC), 0x4867);
    const std::string han = utf8(0x4E2D);
    const std::string hanCode = codeBytes(encodeCode(t, 0x4E2D));
    for (const EncodePath* path : pathsToTest()) {
        const PathScope scope(*path);
        for (int at = 0; at < 24; ++at) {
            SCOPED_TRACE(std::string(path->name) + " at " + std::to_string(at));
            std::string in;
            std::string out;
            for (int i = 0; i < 24; ++i) {
                in += i == at ? utf8(0x32CC) : han;
                out += i == at ? std::string("Hg") : hanCode;
            }
            EXPECT_EQ(hex(encodeWhole(t, in).out), hex(out));
        }
    }
}

struct TextCase {
    const char* name;
    std::string in;
    std::string out;  // with the Big5 table
    std::int32_t noCode;
    std::int32_t invalid;
};

// ASCII, characters and pieces that are not UTF-8: one '?' for each maximal
// piece, and the bytes after it are read afresh.
const TextCase kTextCases[] = {
    {"ascii controls", std::string("a\0\x1B\r\n\x7F", 6), std::string("a\0\x1B\r\n\x7F", 6), 0, 0},
    {"characters", "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5", 0, 0},
    {"cut three-byte form",
     "\xE4\xB8"
     "A",
     "?A", 0, 1},
    {"cut at the end", "\xE4\xB8\xAD\xE4\xB8", "\xA4\xA4?", 0, 1},
    {"cut four-byte form at the end", "\xF0\x9F\x98", "?", 0, 1},
    {"lone lead at the end", "\xC3", "?", 0, 1},
    {"overlong two bytes", "\xC0\x80", "??", 0, 2},
    {"overlong C1",
     "\xC1\xBF"
     "A",
     "??A", 0, 2},
    {"overlong three bytes", "\xE0\x80\x80", "???", 0, 3},
    {"overlong three bytes E0 9F", "\xE0\x9F\xBF\xE4\xB8\xAD", "???\xA4\xA4", 0, 3},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", "????", 0, 4},
    {"surrogate", "\xED\xA0\x80", "???", 0, 3},
    {"last surrogate",
     "\xED\xBF\xBF"
     "A",
     "???A", 0, 3},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????", 0, 4},
    {"F5 and up", "\xF5\x80\xFF\xFE", "????", 0, 4},
    {"lone continuation bytes",
     "A\x80\xBF"
     "B",
     "A??B", 0, 2},
    {"lead then lead", "\xE4\xE4\xB8\xAD", "?\xA4\xA4", 0, 1},
    {"four-byte form cut by ASCII",
     "\xF0\x9F\x98"
     "A",
     "?A", 0, 1},
    {"character with no code", "\xF0\x9F\x98\x80", "?", 1, 0},
    {"U+FFFD has no code", "\xEF\xBF\xBD", "?", 1, 0},
    {"U+FEFF inside the text", "A\xEF\xBB\xBF", "A?", 1, 0},
    {"two-byte character", "\xC2\xA7", "\xA1\xB1", 0, 0},
    {"long ASCII then a bad byte", std::string(70, 'a') + "\xFF" + std::string(20, 'b'),
     std::string(70, 'a') + "?" + std::string(20, 'b'), 0, 1},
};

TEST(EncoderText, CasesWholeAndAtEverySplit) {
    for (const EncodePath* path : pathsToTest()) {
        SCOPED_TRACE(path->name);
        const PathScope scope(*path);
        const EncodeTable t = variantOf("convertBig5").encodeTable();
        for (const TextCase& c : kTextCases) {
            SCOPED_TRACE(c.name);
            const Encoded e = encode(t, c.in, {false, false, false});
            EXPECT_EQ(hex(e.out), hex(c.out));
            EXPECT_EQ(e.p.read, static_cast<std::int32_t>(c.in.size()));
            EXPECT_EQ(e.p.noCode, c.noCode);
            EXPECT_EQ(e.p.invalid, c.invalid);
            EXPECT_FALSE(e.p.stop == ConvertStop::AtUnit);
            expectSameAtEverySplit(t, "A" + c.in, "A" + c.out);
        }
    }
}

// With less room than the whole output, the conversion stops in front of the
// first unit that does not fit: what it wrote is the whole output's start, and
// the rest of the input converts to the rest, so the cut is between units (a
// pair of the table is one unit). Runs of every length meet the bound, for each
// path and in both modes.
TEST(EncoderText, RoomStopsInFrontOfTheUnitThatDoesNotFit) {
    const std::string runs = std::string(40, 'a') + "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD" +
                             std::string(70, 'b') + "\xC3\x8A\xCC\x84x\xC3\x8A" +
                             "\xF0\x9F\x98\x80";
    std::vector<std::string> inputs = {runs};
    for (const TextCase& c : kTextCases) {
        inputs.push_back("A" + c.in);
    }
    const EncodeTable t = variantOf("convertBig5HKSCS").encodeTable();
    for (const EncodePath* path : pathsToTest()) {
        SCOPED_TRACE(path->name);
        const PathScope scope(*path);
        for (const std::string& in : inputs) {
            SCOPED_TRACE(hex(in));
            const Encoded whole = encode(t, in, {false, false, true});
            const auto size = static_cast<std::int32_t>(whole.out.size());
            for (std::int32_t room = 0; room <= size; ++room) {
                const Encoded e = encode(t, in, {false, false, true, room});
                EXPECT_LE(e.p.written, room);
                EXPECT_EQ(e.out, whole.out.substr(0, e.out.size()));
                EXPECT_EQ(e.p.stop == ConvertStop::OutputFull, room < size) << room;
                EXPECT_LT(room - e.p.written, 2) << room;
                const Encoded rest =
                    encode(t, in.substr(static_cast<std::size_t>(e.p.read)), {false, false, false});
                EXPECT_EQ(hex(e.out + rest.out), hex(whole.out)) << room;
                EXPECT_EQ(e.p.noCode + e.p.invalid + rest.p.noCode + rest.p.invalid,
                          whole.p.noCode + whole.p.invalid);
            }
        }
    }
}

// A stream holds an unfinished sequence, and nothing else.
TEST(EncoderText, StreamHoldsOnlyAnUnfinishedSequence) {
    const EncodeTable t = variantOf("convertBig5").encodeTable();
    EXPECT_EQ(encode(t, "A\xF0\x9F\x98", {true, false, false}).p.read, 1);
    EXPECT_EQ(encode(t, "A\xE4\xB8", {true, false, false}).p.read, 1);
    EXPECT_EQ(encode(t, "A\xC3", {true, false, false}).p.read, 1);
    const Encoded bad = encode(t, "A\xE4\x41", {true, false, false});
    EXPECT_EQ(bad.p.read, 3);
    EXPECT_EQ(bad.out, "A?A");
    EXPECT_EQ(encode(t, "A\xF4\x90", {true, false, false}).out, "A??");
}

// U+FEFF at the start of the text is dropped, even when it comes in pieces; any
// other U+FEFF has no code.
TEST(EncoderText, ByteOrderMarkAtTheStartIsDropped) {
    const EncodeTable t = variantOf("convertBig5").encodeTable();
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(encodeWhole(t, bom + "A" + bom).out, "A?");
    EXPECT_EQ(encodeWhole(t, bom).out, "");
    EXPECT_EQ(encodeWhole(t, bom + bom).out, "?");
    EXPECT_EQ(encode(t, bom + "A", {false, false, false}).out, "?A");
    expectSameAtEverySplit(t, bom + "\xE4\xB8\xAD" + bom, "\xA4\xA4?");
    EXPECT_EQ(encodePieces(t, {"", "\xEF", "\xBB", "",
                               "\xBF"
                               "A"}),
              "A");
}

// Big5-HKSCS: U+00CA and U+00EA with U+0304 or U+030C write the pair's code, and
// alone their own, whatever follows and wherever the text is cut.
TEST(EncoderPairs, PairsWholeAndAtEverySplit) {
    for (const EncodePath* path : pathsToTest()) {
        SCOPED_TRACE(path->name);
        const PathScope scope(*path);
        const EncodeTable t = variantOf("convertBig5HKSCS").encodeTable();
        for (const EncodePairRow& pair : kHkscsEncodePairs) {
            const std::string in = utf8(pair.first) + utf8(pair.second);
            EXPECT_EQ(encodeWhole(t, in).out, codeBytes(pair.code));
            expectSameAtEverySplit(t, in, codeBytes(pair.code));
        }
        const std::string ca = codeBytes(encodeCode(t, 0xCA));
        const std::string ea = codeBytes(encodeCode(t, 0xEA));
        EXPECT_EQ(ca, "\x88\x66");
        EXPECT_EQ(ea, "\x88\xA7");
        const struct {
            std::string in;
            std::string out;
        } cases[] = {
            {utf8(0xCA), ca},
            {utf8(0xCA) + "A", ca + "A"},
            {utf8(0xCA) + utf8(0xCA) + utf8(0x304), ca + "\x88\x62"},
            {utf8(0xEA) + utf8(0x30C) + utf8(0xEA), "\x88\xA5" + ea},
            {utf8(0xCA) + utf8(0x301), ca + "?"},  // a mark of no pair and no code
            {utf8(0xCA) + "\xCC", ca + "?"},       // a mark cut by the end
            {utf8(0xCA) + "\xCC"
                          "A",
             ca + "?A"},
            {utf8(0xCA) + "\xE4\xB8\xAD", ca + "\xA4\xA4"},
            {utf8(0x304), "?"},
            {"x" + utf8(0xEA) + utf8(0x304) + "y" + utf8(0xCA) + utf8(0x30C) + utf8(0xEA),
             "x\x88\xA3y\x88\x64" + ea},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(hex(encodeWhole(t, c.in).out), hex(c.out)) << hex(c.in);
            for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
                EXPECT_EQ(hex(encodePieces(t, {c.in.substr(0, cut), c.in.substr(cut)})), hex(c.out))
                    << hex(c.in) << "cut at " << cut;
            }
        }
        // The other tables have no pairs.
        EXPECT_EQ(encodeWhole(variantOf("convertBig5UAO").encodeTable(), utf8(0xCA) + utf8(0x304))
                      .out.substr(0, 2),
                  codeBytes(encodeCode(variantOf("convertBig5UAO").encodeTable(), 0xCA)));
    }
}

// A stream holds U+00CA for the next character, and with it the first byte of a
// mark that may complete the pair: kEncodeMaxHeld bytes.
TEST(EncoderPairs, StreamHoldsTheFirstOfAPair) {
    const EncodeTable t = variantOf("convertBig5HKSCS").encodeTable();
    EXPECT_EQ(encode(t, "A" + utf8(0xCA), {true, false, false}).p.read, 1);
    const Encoded held = encode(t, utf8(0xCA) + "\xCC", {true, false, false});
    EXPECT_EQ(held.p.read, 0);
    EXPECT_EQ(kEncodeMaxHeld, 3);
    const Encoded other = encode(t, utf8(0xCA) + "\xE4", {true, false, false});
    EXPECT_EQ(other.p.read, 2);
    EXPECT_EQ(other.out, "\x88\x66");
}

// Strict mode stops in front of the first unit it would write as '?' and tells
// where it starts, how long it is and what it is; without strict mode the same
// unit is the first one reported.
TEST(EncoderStrict, StopsInFrontOfTheFirstSubstitute) {
    for (const EncodePath* path : pathsToTest()) {
        SCOPED_TRACE(path->name);
        const PathScope scope(*path);
        const EncodeTable t = variantOf("convertBig5").encodeTable();
        const struct {
            std::string in;
            std::int32_t offset;
            std::int32_t length;
            SubstituteKind kind;
            std::uint32_t codePoint;
            std::string written;
        } cases[] = {
            {"AB\xE4\xB8\xAD\xF0\x9F\x98\x80x", 5, 4, SubstituteKind::NoCode, 0x1F600,
             "AB\xA4\xA4"},
            {"A\xE4\xB8"
             "A\xFF",
             1, 2, SubstituteKind::Invalid, 0, "A"},
            {"\xC0\x80", 0, 1, SubstituteKind::Invalid, 0, ""},
            {"\xEF\xBF\xBD", 0, 3, SubstituteKind::NoCode, 0xFFFD, ""},
            {"\xE4\xB8\xAD\xE4\xB8", 3, 2, SubstituteKind::Invalid, 0, "\xA4\xA4"},
            {std::string(40, 'a') + "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xED\xA0\x80",
             52, 1, SubstituteKind::Invalid, 0,
             std::string(40, 'a') + "\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(hex(c.in));
            const Encoded s = encode(t, c.in, {false, true, true});
            EXPECT_TRUE(s.p.stop == ConvertStop::AtUnit);
            EXPECT_EQ(s.p.read, c.offset);
            EXPECT_EQ(s.p.firstOffset, c.offset);
            EXPECT_EQ(s.p.firstLength, c.length);
            EXPECT_EQ(s.p.firstKind, c.kind);
            EXPECT_EQ(s.p.firstCodePoint, c.codePoint);
            EXPECT_EQ(hex(s.out), hex(c.written));
            EXPECT_EQ(s.p.noCode + s.p.invalid, 0);
            const Encoded w = encode(t, c.in, {false, false, true});
            EXPECT_FALSE(w.p.stop == ConvertStop::AtUnit);
            EXPECT_EQ(w.p.firstOffset, c.offset);
            EXPECT_EQ(w.p.firstLength, c.length);
            EXPECT_EQ(w.p.firstKind, c.kind);
            EXPECT_EQ(w.p.firstCodePoint, c.codePoint);
        }
        const Encoded clean = encode(t, "A\xE4\xB8\xAD", {false, true, true});
        EXPECT_FALSE(clean.p.stop == ConvertStop::AtUnit);
        EXPECT_EQ(clean.p.firstOffset, -1);
        EXPECT_EQ(clean.p.firstKind, SubstituteKind::None);
    }
}

// Long random texts of characters, ASCII runs and bad bytes, so that the fast
// runs start and stop at every alignment: whole, and cut into random pieces.
TEST(EncoderText, RandomTextsWholeAndInPieces) {
    for (const EncodePath* path : pathsToTest()) {
        SCOPED_TRACE(path->name);
        const PathScope scope(*path);
        const std::string bad[] = {"\xFF",
                                   "\xC0\x80",
                                   "\xED\xA0\x80",
                                   "\x80",
                                   "\xE4\xB8"
                                   "A",
                                   "\xF0\x9F\x98\x80"};
        const std::string badOut[] = {"?", "??", "???", "?", "?A", "?"};
        for (const VariantRows& v : kVariantRows) {
            const EncodeTable t = v.encodeTable();
            std::mt19937 rng(12345);
            for (int round = 0; round < 20; ++round) {
                std::string in;
                std::string expected;
                for (int piece = 0; piece < 3000; ++piece) {
                    const auto kind = rng() % 100;
                    if (kind < 80) {
                        const EncodeRow& r = v.rows[rng() % v.rowCount];
                        in += utf8(r.codePoint);
                        expected += codeBytes(r.code);
                    } else if (kind < 97) {
                        const std::size_t n = rng() % (kind < 95 ? 3 : 90) + 1;
                        const std::string ascii(
                            n, static_cast<char>('!' + static_cast<int>(rng() % 90)));
                        in += ascii;
                        expected += ascii;
                    } else {
                        const std::size_t k = rng() % std::size(bad);
                        in += bad[k];
                        expected += badOut[k];
                    }
                }
                ASSERT_EQ(hex(encodeWhole(t, in).out), hex(expected)) << v.name;
                std::vector<std::string> pieces;
                for (std::size_t at = 0; at < in.size();) {
                    const std::size_t n = rng() % 40;
                    pieces.push_back(in.substr(at, n));
                    at += n;
                }
                ASSERT_EQ(encodePieces(t, pieces), expected) << v.name;
            }
        }
    }
}

// Each kind of unit at every offset of a long run of three-byte characters, and
// of one that mixes ASCII and four-byte characters in: every path writes what
// the units write alone, so a block that ends early or late shows. Strict mode
// stops in front of the unit.
TEST(EncoderText, EachUnitAtEveryOffsetOfARun) {
    const EncodeTable t = variantOf("convertBig5HKSCS").encodeTable();
    const std::string han = utf8(0x4E2D);  // a three-byte character with a code
    const std::string hanCode = codeBytes(encodeCode(t, 0x4E2D));
    const std::string astral = utf8(0x20021);  // a four-byte one with a code
    ASSERT_NE(encodeCode(t, 0x20021), 0);
    const struct {
        const char* name;
        std::string in;
        std::string out;
        bool substitute;
    } units[] = {
        {"bad byte", "\xFF", "?", true},
        {"continuation byte", "\x80", "?", true},
        {"cut sequence", "\xE4\xB8", "?", true},
        {"overlong U+00A7", "\xE0\x82\xA7", "???", true},
        {"surrogate", "\xED\xA0\x80", "???", true},
        {"no code", "\xEF\xBF\xBD", "?", true},
        {"two-byte character", "\xC2\xA7", codeBytes(encodeCode(t, 0xA7)), false},
        {"four-byte character", astral, codeBytes(encodeCode(t, 0x20021)), false},
        {"four-byte, no code", utf8(0x1F600), "?", true},
        {"four-byte, past the tables", utf8(0x40000), "?", true},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", "????", true},
        {"ASCII", "a", "a", false},
    };
    // Runs of three-byte characters, with ASCII and four-byte characters
    // between them, and one long run of ASCII before each two (a block after
    // one): at < 40 puts the unit at every offset of a block of 32 bytes.
    const std::string fillers[] = {han, "a" + han + han, astral + han,
                                   std::string(37, 'a') + han + han};
    for (const EncodePath* path : pathsToTest()) {
        const PathScope scope(*path);
        for (const auto& u : units) {
            for (const std::string& filler : fillers) {
                const std::string fillerOut = encodeWhole(t, filler).out;
                for (int at = 0; at < 40; ++at) {
                    SCOPED_TRACE(std::string(path->name) + " " + u.name + " at " +
                                 std::to_string(at) + " after " + hex(filler));
                    std::string in;
                    std::string out;
                    for (int i = 0; i < at; ++i) {
                        in += filler;
                        out += fillerOut;
                    }
                    const std::string before = out;
                    const auto offset = static_cast<std::int32_t>(in.size());
                    in += u.in;
                    out += u.out;
                    for (int i = 0; i < 40; ++i) {
                        in += han;
                        out += hanCode;
                    }
                    EXPECT_EQ(hex(encodeWhole(t, in).out), hex(out));
                    const Encoded s = encode(t, in, {false, true, false});
                    EXPECT_EQ(s.p.stop == ConvertStop::AtUnit, u.substitute);
                    if (u.substitute) {
                        EXPECT_EQ(s.p.read, offset);
                        EXPECT_EQ(hex(s.out), hex(before));
                    }
                }
            }
        }
    }
}

}  // namespace
