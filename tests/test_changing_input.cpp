// Input that another thread rewrites while the converter reads it, as a
// bytearray that a Python thread writes or a file mapped by a process that
// writes it: with every kernel and every encoder path, each table and each
// form of the decoder's output, the conversion gives some text and never reads
// outside its tables (the sanitizer build stops any such read) nor writes past
// the room; the decoder's text is well-formed whatever bytes it met.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convert_helpers.h"
#include "decode/convert.h"
#include "encode/encode.h"
#include "kernels/encode_paths.h"
#include "kernels/kernels.h"
#include "tables/encode_table.h"
#include "tables/table.h"
#include "utf8_valid.h"
#include "variants/variants.h"

namespace {

// Rewrites random bytes of buf[0, n) with random values while it lives, each
// for a moment: a few are changed at a time and then put back, so that the
// text stays the fixture's kind of text (the kernels' fast paths keep running
// over it) and its bytes change between any two reads of them.
class Scribbler {
public:
    Scribbler(unsigned char* buf, std::size_t n) : thread_([this, buf, n] { run(buf, n); }) {}
    ~Scribbler() {
        stop_.store(true);
        thread_.join();
    }
    Scribbler(const Scribbler&) = delete;
    Scribbler& operator=(const Scribbler&) = delete;

private:
    void run(unsigned char* buf, std::size_t n) {
        std::minstd_rand rng(12345);
        constexpr std::size_t kDirty = 8;
        std::size_t at[kDirty] = {};
        unsigned char was[kDirty] = {};
        for (std::size_t k = 0; k < kDirty; ++k) {
            was[k] = __atomic_load_n(&buf[0], __ATOMIC_RELAXED);
        }
        for (std::size_t k = 0; !stop_.load(std::memory_order_relaxed); k = (k + 1) % kDirty) {
            __atomic_store_n(&buf[at[k]], was[k], __ATOMIC_RELAXED);
            const auto r = static_cast<std::uint32_t>(rng());
            at[k] = r % n;
            was[k] = __atomic_load_n(&buf[at[k]], __ATOMIC_RELAXED);
            __atomic_store_n(&buf[at[k]], static_cast<unsigned char>(r >> 23), __ATOMIC_RELAXED);
        }
        for (std::size_t k = kDirty; k-- > 0;) {
            __atomic_store_n(&buf[at[k]], was[k], __ATOMIC_RELAXED);
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Mixed text of the kinds the kernels take apart: short runs of ASCII and
// pairs in turn, colour sequences, characters with sequences between their
// two bytes, long runs of pairs, codes beyond U+FFFF and pairs for two code
// points in Big5-HKSCS, and pairs with no character.
std::string mixedBig5(std::size_t n) {
    const std::string run = "\xA4\xA4\xA4\xE5\xA4\x40\xB0\xEA\xA6\x72";
    const std::string pieces[] = {
        "\xA4\xA4",
        "\xA4\xE5",
        "a",
        " ",
        "\n",
        "\x1B[1;33m",
        "\x1B[m",
        run + run + run + run,
        "\x88\x62",
        "\x88\x40",
        "\x87\x40",
        "\x95\xCA",
        "\xF9\xFE",
        "\xA3\xE1",
        "\xA4\x1B[31m\xA4",
    };
    std::minstd_rand rng(7);
    std::string s;
    while (s.size() < n) {
        s += pieces[rng() % std::size(pieces)];
    }
    s.resize(n);
    return s;
}

// UTF-8 of the kinds the encoder's paths take: runs of three-byte characters,
// ASCII, two- and four-byte characters, a pair of Big5-HKSCS, characters with
// no code.
std::string mixedUtf8(std::size_t n) {
    const std::string run = "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\x80\xE5\x9C\x8B";
    const std::string pieces[] = {
        "\xE4\xB8\xAD",
        "\xE6\x96\x87",
        "a",
        " ",
        "\n",
        "\xC3\x8A\xCC\x84",
        "\xC3\x8A",
        "\xF0\xA0\x80\x80",
        "\xF0\xA3\x8F\x95",
        "\xC2\xA7",
        run + run + run,
        "\xD4\xB1",
        "\xEF\xBF\xBF",
    };
    std::minstd_rand rng(11);
    std::string s;
    while (s.size() < n) {
        s += pieces[rng() % std::size(pieces)];
    }
    s.resize(n);
    return s;
}

constexpr std::size_t kInputBytes = std::size_t{1} << 15;
constexpr int kRounds = 40;

TEST(ChangingInput, DecodingGivesWellFormedTextInEveryKernel) {
    const Big5Table tables[] = {converter().table(), big5PlainTable(),
                                variantOf("convertBig5UAO").table(),
                                variantOf("convertBig5HKSCS").table()};
    const Big5Substitute replacement = {{'\xEF', '\xBF', '\xBD'}, 3};
    const std::string text = mixedBig5(kInputBytes);
    const auto len = static_cast<std::int32_t>(text.size());
    const auto room = static_cast<std::size_t>(big5Room(len, replacement.length));
    // Heap blocks of their exact sizes: a read or write past them is stopped.
    const std::unique_ptr<unsigned char[]> src(new unsigned char[text.size()]);
    const std::unique_ptr<char[]> dst(new char[room]);
    for (const Kernel* kernel : kernelsToTest()) {
        const KernelScope scope(*kernel);
        for (const Big5Table& table : tables) {
            std::memcpy(src.get(), text.data(), text.size());
            int malformed = 0;
            {
                const Scribbler scribbler(src.get(), text.size());
                for (int round = 0; round < kRounds; ++round) {
                    const Big5Progress p =
                        convertBig5Text(table, reinterpret_cast<const char*>(src.get()), len,
                                        dst.get(), false, replacement);
                    ASSERT_EQ(p.read, len) << kernel->name;
                    ASSERT_LE(static_cast<std::size_t>(p.written), room) << kernel->name;
                    malformed +=
                        isValidUtf8(std::string(dst.get(), static_cast<std::size_t>(p.written)))
                            ? 0
                            : 1;
                }
            }
            EXPECT_EQ(malformed, 0)
                << kernel->name << ", table from " << std::hex << table.firstLead;
        }
    }
}

// The same for the other forms: each kernel's paths of units, each table. The
// units stay in their room; UTF-16 has no lone surrogate, UCS-2 none at all,
// UCS-4 only characters. Latin-1 and UCS-2 may stop in front of a unit they
// cannot hold, but never stop short otherwise.
TEST(ChangingInput, DecodingToEachFormStaysInItsRoomInEveryKernel) {
    const Big5Table tables[] = {converter().table(), big5PlainTable(),
                                variantOf("convertBig5UAO").table(),
                                variantOf("convertBig5HKSCS").table()};
    const Big5Substitute replacement = {{'\xEF', '\xBF', '\xBD'}, 3};
    const std::string text = mixedBig5(kInputBytes);
    const auto len = static_cast<std::int32_t>(text.size());
    const auto room = static_cast<std::size_t>(big5UnitRoom(len));
    const std::unique_ptr<unsigned char[]> src(new unsigned char[text.size()]);
    const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[room]);
    const std::unique_ptr<std::uint16_t[]> units16(new std::uint16_t[room]);
    const std::unique_ptr<std::uint32_t[]> units32(new std::uint32_t[room]);
    const auto* const in = reinterpret_cast<const char*>(src.get());
    for (const Kernel* kernel : kernelsToTest()) {
        const KernelScope scope(*kernel);
        for (const Big5Table& table : tables) {
            std::memcpy(src.get(), text.data(), text.size());
            int wrong = 0;
            {
                const Scribbler scribbler(src.get(), text.size());
                for (int round = 0; round < kRounds; ++round) {
                    Big5Progress p =
                        convertBig5Utf16(table, in, len, units16.get(), false, replacement);
                    wrong += p.read != len || p.written > len;
                    for (std::int32_t k = 0; k < p.written && p.written <= len; ++k) {
                        const unsigned u = units16[static_cast<std::size_t>(k)];
                        const bool high = u >= 0xD800 && u < 0xDC00;
                        const bool low = u >= 0xDC00 && u < 0xE000;
                        const unsigned next =
                            k + 1 < p.written ? units16[static_cast<std::size_t>(k) + 1] : 0u;
                        wrong += low || (high && (next < 0xDC00 || next >= 0xE000));
                        k += high ? 1 : 0;
                    }
                    p = convertBig5Ucs2(table, in, len, units16.get(), false, replacement);
                    wrong += (p.read != len && p.stop != ConvertStop::Wider) || p.written > len;
                    for (std::int32_t k = 0; k < p.written && p.written <= len; ++k) {
                        const unsigned u = units16[static_cast<std::size_t>(k)];
                        wrong += u >= 0xD800 && u < 0xE000;
                    }
                    p = convertBig5Ucs4(table, in, len, units32.get(), false, replacement);
                    wrong += p.read != len || p.written > len;
                    for (std::int32_t k = 0; k < p.written && p.written <= len; ++k) {
                        const std::uint32_t u = units32[static_cast<std::size_t>(k)];
                        wrong += u > 0x10FFFF || (u >= 0xD800 && u < 0xE000);
                    }
                    p = convertBig5Latin1(table, in, len, bytes.get(), false, {{' ', 0, 0}, 1});
                    wrong += (p.read != len && p.stop != ConvertStop::Wider) || p.written > len;
                }
            }
            EXPECT_EQ(wrong, 0) << kernel->name << ", table from " << std::hex << table.firstLead;
        }
    }
}

TEST(ChangingInput, EncodingStaysInItsRoomInEveryPath) {
    const EncodeTable tables[] = {variantOf("convertBig5").encodeTable(),
                                  variantOf("convertBig5UAO").encodeTable(),
                                  variantOf("convertBig5HKSCS").encodeTable()};
    const std::string text = mixedUtf8(kInputBytes);
    const auto len = static_cast<std::int32_t>(text.size());
    const auto room = static_cast<std::size_t>(encodeRoom(len));
    const std::unique_ptr<unsigned char[]> src(new unsigned char[text.size()]);
    const std::unique_ptr<char[]> dst(new char[room]);
    const EncodePathList paths = availableEncodePaths();
    const EncodePath& before = activeEncodePath();
    for (int k = 0; k < paths.count; ++k) {
        useEncodePath(*paths.paths[k]);
        for (const EncodeTable& table : tables) {
            std::memcpy(src.get(), text.data(), text.size());
            const Scribbler scribbler(src.get(), text.size());
            for (int round = 0; round < kRounds; ++round) {
                const Big5Progress p =
                    encodeUtf8Text(table, reinterpret_cast<const char*>(src.get()), len, dst.get(),
                                   {false, false, true});
                ASSERT_EQ(p.read, len) << paths.paths[k]->name;
                ASSERT_LE(static_cast<std::size_t>(p.written), room) << paths.paths[k]->name;
            }
        }
    }
    useEncodePath(before);
}

// The code points of mixedUtf8's kinds for the forms of one unit a character
// and UTF-16: Han runs, ASCII, Latin-1, Greek, a first of a pair and a pair,
// plane 2, no code, surrogates alone.
std::vector<std::uint32_t> mixedCodePoints(std::size_t n) {
    const std::uint32_t pieces[] = {0x4E2D,  0x6587, 0x4E00, 0x570B, 'a',   ' ',
                                    '\n',    0xCA,   0x304,  0xA7,   0x3B1, 0x20000,
                                    0x233D5, 0xFFFF, 0xD840, 0xDC00, 0xE9};
    std::minstd_rand rng(13);
    std::vector<std::uint32_t> s;
    while (s.size() < n) {
        s.push_back(pieces[rng() % std::size(pieces)]);
    }
    return s;
}

// Encodes units of Unit (the 16- and 32-bit units hold the code points, UTF-16
// its pairs of surrogates as they come; Latin-1 their low bytes) while another
// thread rewrites their bytes, with encode, in every path and table.
template <typename Unit, typename Encode>
void expectEncodingInRoom(const char* form, const Encode& encode) {
    const EncodeTable tables[] = {variantOf("convertBig5").encodeTable(),
                                  variantOf("convertBig5UAO").encodeTable(),
                                  variantOf("convertBig5HKSCS").encodeTable()};
    const std::vector<std::uint32_t> text = mixedCodePoints(kInputBytes / sizeof(Unit));
    const auto len = static_cast<std::int32_t>(text.size());
    const auto room = static_cast<std::size_t>(encodeUnitsRoom(len));
    const std::unique_ptr<Unit[]> src(new Unit[text.size()]);
    const std::unique_ptr<char[]> dst(new char[room]);
    const EncodePathList paths = availableEncodePaths();
    const EncodePath& before = activeEncodePath();
    for (int k = 0; k < paths.count; ++k) {
        useEncodePath(*paths.paths[k]);
        for (const EncodeTable& table : tables) {
            for (std::size_t i = 0; i < text.size(); ++i) {
                src[i] = static_cast<Unit>(text[i]);
            }
            const Scribbler scribbler(reinterpret_cast<unsigned char*>(src.get()),
                                      text.size() * sizeof(Unit));
            for (int round = 0; round < kRounds; ++round) {
                const Big5Progress p =
                    encode(table, src.get(), len, dst.get(), EncodeMode{false, false, true});
                ASSERT_EQ(p.read, len) << form << " " << paths.paths[k]->name;
                ASSERT_LE(static_cast<std::size_t>(p.written), room)
                    << form << " " << paths.paths[k]->name;
            }
        }
    }
    useEncodePath(before);
}

TEST(ChangingInput, EncodingOfEveryFormStaysInItsRoomInEveryPath) {
    expectEncodingInRoom<std::uint16_t>("utf16", encodeUtf16Text);
    expectEncodingInRoom<std::uint16_t>("ucs2", encodeUcs2Text);
    expectEncodingInRoom<std::uint32_t>("ucs4", encodeUcs4Text);
    expectEncodingInRoom<unsigned char>("latin1", encodeLatin1Text);
}

}  // namespace
