// The threaded conversion of the filter (convertBig5Parallel) against one
// conversion of the whole text: cuts, pieces and reads of every size, every
// table, a held start, a failed read, and output written as reads come in;
// the same for the reverse direction (UTF-8 to Big5, convertPiecesParallel),
// with the substitutes' counts and the place of the first.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "convert_helpers.h"
#include "decode/convert.h"
#include "decode/cut.h"
#include "encode/encode.h"
#include "filter/tally.h"
#include "filter/threads.h"
#include "kernels/kernels.h"
#include "kernels/units.h"
#include "reference.h"
#include "variants/variants.h"

namespace {

using reference::Table;
using std::string;

const string kEsc = "\x1B";

// Control bytes after a lead byte, inside and after colour runs and after a
// lone FF or 0x80; two-colour characters (with 64 bytes of colour sequences,
// an intermediate byte, a private parameter); an escape that is no colour
// sequence; CR LF; a lone lead byte at the end.
string trickySample() {
    string s = "\xA4\xA4\xA4\xE5\r\n" + kEsc + "[1;31m\xA4" + kEsc + "[1;33m\xA4" + kEsc + "[m\n";
    for (const char x : {'\0', '\x01', '\t', '\n', '\f', '\r', '\x1A', '\x1C', '\x1F'}) {
        s += string("\xA4") + x + "\xA4\xA4" + x;           // lead byte, control byte
        s += string("\xA4") + kEsc + "[1;3" + x + "m\xA4";  // inside a colour run
        s +=
            string("\xA4") + kEsc + "[1;33m" + x + "\xA4\xE5" + x + x;  // where the trail byte goes
        s += string("\xFF") + x + "\x80" + x;
    }
    const string run64 = kEsc + "[1;33m" + kEsc + "[1;33m" + kEsc + "[1;33m" + kEsc + "[1;33m" +
                         kEsc + "[1;33m" + kEsc + "[1;33m" + kEsc + "[1;33m" + kEsc + "[1;33m" +
                         kEsc + "[00000m";
    s += "\xA4" + run64 + "\xE5\n\xA4" + run64 + kEsc + "[m\xA4\n";
    s += "\xA4" + kEsc + "[1 q\xA4\xA4" + kEsc + "O\xA4\xA4" + kEsc + "[?25h\xE5\n";
    s += "\x88\x62\x87\x45\x81\x40\xC6\xA1\xA3\xE1\xF9\xFE\xA1\x5A\n\xA4";
    return s;
}

// Texts of ASCII, characters of the table, colour sequences, two-colour
// characters, control bytes and units with no character, with lines of a few
// bytes to a few thousand.
string randomText(Table table, std::uint32_t& seed, std::size_t size) {
    static const char* const kOdd[] = {"\x80",     "\x81\x40",     "\x9F",     "\xA0\xA1", "\xFF",
                                       "\xFF\xA4", "\xA4\n",       "\xC8\x41", "\n",       "\x1B",
                                       "\r\n",     "\xA4\x1B[1\n", "\x00",     "\xA4\x1F", "\xA4"};
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const string pairs = table == Table::Hkscs ? "\xA4\xA4\x88\x62\x87\x45\xC6\xA1"
                                               : "\xA4\xA4\xA4\xE5\xF9\xF9\xA3\x44";
    string s;
    while (s.size() < size) {
        const std::uint32_t kind = next(100);
        if (kind < 45) {
            for (std::uint32_t k = next(30) + 1; k > 0; --k) {
                s += pairs.substr(2 * next(4), 2);
            }
        } else if (kind < 65) {
            s += string(next(20) + 1, static_cast<char>('a' + next(26)));
        } else if (kind < 75) {
            s += kEsc + "[1;3" + std::to_string(next(8)) + "m";
        } else if (kind < 82) {
            s += "\xA4" + kEsc + "[1;3" + std::to_string(next(8)) + "m\xA4";
        } else {
            const string odd = kOdd[next(std::size(kOdd))];
            s += odd.empty() ? string(1, '\0') : odd;
        }
    }
    return s;
}

TEST(CutEnd, AfterTheLastControlByteOtherThanEsc) {
    EXPECT_EQ(big5CutEnd("", 0), 0);
    for (int c = 0; c < 0x100; ++c) {
        // The control byte at each place of a text longer than a block of 16.
        for (const std::int32_t at : {0, 1, 15, 16, 17, 40, 69}) {
            string s(70, '\xA4');
            s[static_cast<std::size_t>(at)] = static_cast<char>(c);
            const bool cuts = c < 0x20 && c != 0x1B;
            EXPECT_EQ(big5CutEnd(s.data(), static_cast<std::int32_t>(s.size())), cuts ? at + 1 : 0)
                << c << " at " << at;
        }
    }
    const string lines = "a\nb\r\nc\x1B[m\xA4\xA4";
    EXPECT_EQ(big5CutEnd(lines.data(), static_cast<std::int32_t>(lines.size())), 5);
    EXPECT_EQ(big5CutEnd(lines.data(), 3), 2);
}

// big5CountUnits's rule one byte at a time.
std::size_t countUnitsOneByOne(const string& s) {
    std::size_t units = 0;
    for (std::size_t k = 0; k < s.size(); ++units) {
        const auto b = static_cast<unsigned char>(s[k]);
        const bool pair =
            b >= 0x81 && k + 1 < s.size() && static_cast<unsigned char>(s[k + 1]) >= 0x40;
        k += pair ? 2 : 1;
    }
    return units;
}

// Each kernel's count, with the kernel restored after.
class CountUnits : public ::testing::TestWithParam<const Kernel*> {
protected:
    void SetUp() override { useKernel(*GetParam()); }
    void TearDown() override { useKernel(saved_); }

private:
    const Kernel& saved_ = activeKernel();
};

std::vector<const Kernel*> allKernels() {
    const KernelList list = availableKernels();
    return {list.kernels, list.kernels + list.count};
}

INSTANTIATE_TEST_SUITE_P(Kernels, CountUnits, ::testing::ValuesIn(allKernels()),
                         [](const auto& info) { return string(info.param->name); });

TEST_P(CountUnits, EachLeadByteTakesTheNextFrom0x40) {
    EXPECT_EQ(big5CountUnits("", 0), 0u);
    // Every pair after runs of lead-byte values of each length around the
    // blocks of 64, with a byte of each kind after it.
    for (int a = 0; a < 0x100; ++a) {
        for (int b = 0; b < 0x100; ++b) {
            for (const std::size_t run :
                 {std::size_t{0}, std::size_t{61}, std::size_t{62}, std::size_t{127}}) {
                for (const char after : {'\n', '@', '\xA4'}) {
                    string s(run, '\xA4');
                    s += static_cast<char>(a);
                    s += static_cast<char>(b);
                    const std::size_t cut = s.size();
                    s += after;
                    ASSERT_EQ(big5CountUnits(s.data(), cut), countUnitsOneByOne(s.substr(0, cut)))
                        << run << " " << a << " " << b;
                    ASSERT_EQ(big5CountUnits(s.data(), s.size()), countUnitsOneByOne(s))
                        << run << " " << a << " " << b << " " << after;
                }
            }
        }
    }
    // Random texts of the bytes that matter, of every length up to 300.
    std::uint32_t seed = 7;
    const char kinds[] = {'\x00', '\n',   '\x1B', '?',    '@',    '\x7E',
                          '\x7F', '\x80', '\x81', '\xA1', '\xFE', '\xFF'};
    for (int n = 0; n < 20000; ++n) {
        string s;
        const std::size_t len = static_cast<std::size_t>(n % 301);
        for (std::size_t k = 0; k < len; ++k) {
            seed = seed * 1103515245u + 12345u;
            s += kinds[(seed >> 16) % std::size(kinds)];
        }
        ASSERT_EQ(big5CountUnits(s.data(), s.size()), countUnitsOneByOne(s)) << n;
    }
}

TEST_P(CountUnits, TheCharactersOfTextOfEveryTable) {
    // Every pair of one code point of each table, between ASCII, lines and
    // lone lead bytes before a control byte: the count is what decoding gives.
    for (std::int32_t v = 0; v < kVariantCount; ++v) {
        const Big5Table table = kVariants[v].table();
        string s;
        for (unsigned code = 0x8140; code <= 0xFEFE; ++code) {
            const unsigned value = lookup(table, code);
            if (value == 0 || (code & 0xFF) < 0x40) {
                continue;
            }
            std::vector<std::uint32_t> one(4);
            const char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
            if (convertBig5Ucs4(table, pair, 2, one.data(), false, {{'?', 0, 0}, 1}).written != 1) {
                continue;  // two code points
            }
            s.append(pair, 2);
            s += code % 7 == 0 ? "a" : code % 11 == 0 ? "\n" : code % 13 == 0 ? "\xA4\n" : "";
        }
        std::vector<std::uint32_t> out(s.size() + 4);
        const Big5Progress p = convertBig5Ucs4(table, s.data(), static_cast<std::int32_t>(s.size()),
                                               out.data(), false, {{'?', 0, 0}, 1});
        EXPECT_EQ(big5CountUnits(s.data(), s.size()), static_cast<std::size_t>(p.written))
            << kVariants[v].name;
    }
}

class Threads : public ::testing::TestWithParam<Table> {};

INSTANTIATE_TEST_SUITE_P(All, Threads, ::testing::ValuesIn(reference::kTables),
                         [](const ::testing::TestParamInfo<Table>& info) {
                             return string(reference::tableName(info.param));
                         });

// What a cut relies on: a lead byte before a control byte writes the
// substitute, and the control byte is copied.
TEST_P(Threads, NoTableTakesAControlByteAsTrailByte) {
    int wrong = 0;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int c = 0; c < 0x20; ++c) {
            if (c != 0x1B) {
                const string in = {static_cast<char>(lead), static_cast<char>(c)};
                wrong += convertText(GetParam(), in) != string(" ") + static_cast<char>(c);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Tiny pieces with the first read ending at every byte: a cut after every
// control byte, and the text after the last cut of each piece carried.
TEST_P(Threads, EveryCutOfATrickySample) {
    const string sample = trickySample();
    const string whole = convertText(GetParam(), sample);
    ASSERT_EQ(whole, reference::convertWith(sample, GetParam(), " "));
    int wrong = 0;
    for (const std::int32_t pieceSize : {1, 3, 7, 66}) {
        for (const int threads : {2, 3}) {
            // Pieces of one byte start at every byte anyway.
            for (std::size_t first = pieceSize == 1 ? sample.size() : 1; first <= sample.size();
                 ++first) {
                const std::vector<std::size_t> reads = {first, static_cast<std::size_t>(pieceSize)};
                for (const bool atOffsets : {false, true}) {
                    const ThreadsRun r =
                        convertTextThreads(GetParam(), sample, pieceSize, threads, reads, 0, " ",
                                           string::npos, 0, atOffsets);
                    wrong += r.out != whole || r.status != 0;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Random texts, pieces, reads, thread counts and held starts, also with U+FFFD
// (three bytes of room for each byte), with slow writes and reading at
// offsets, where a short read is followed by reads from where it ended.
TEST_P(Threads, RandomTextsMatchTheReference) {
    std::uint32_t seed = 11;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int wrong = 0;
    for (int round = 0; round < 400; ++round) {
        const string in = randomText(GetParam(), seed, next(round % 20 == 0 ? 20000 : 600));
        const string sub = round % 5 == 0 ? "\xEF\xBF\xBD" : " ";
        const auto pieceSize = static_cast<std::int32_t>(next(round % 3 == 0 ? 9000 : 200) + 1);
        const std::vector<std::size_t> reads = {next(300) + 1, next(50) + 1, next(9000) + 1};
        const bool atOffsets = round % 4 >= 2;
        const ThreadsRun r =
            convertTextThreads(GetParam(), in, pieceSize, static_cast<int>(next(4) + 1), reads,
                               next(70), sub, string::npos, round % 2 == 0 ? 3 : 0, atOffsets);
        wrong += r.out != reference::convertWith(in, GetParam(), sub) || r.status != 0 ||
                 (atOffsets && r.offset != static_cast<std::int64_t>(in.size()));
    }
    EXPECT_EQ(wrong, 0);
}

// Megabytes on eight threads, with lines both short and longer than a piece,
// in full reads and in short ones: the second half of each piece and, after
// a piece with no cut, its last bytes are where cuts are looked for. Some
// writes are slow, so that the turn to read is given on for them.
TEST_P(Threads, LongTextOnEightThreads) {
    std::uint32_t seed = 5;
    string in;
    while (in.size() < (3u << 20)) {
        in += randomText(GetParam(), seed, 200000);
        in += string(50000, '\xA4') + "\xA4\xE5";  // no cut in a piece or more
    }
    const string whole = convertText(GetParam(), in);
    for (const auto& reads : {std::vector<std::size_t>{1 << 20}, {5000, 70000, 333}}) {
        for (const bool atOffsets : {false, true}) {
            const ThreadsRun r = convertTextThreads(GetParam(), in, 16384, 8, reads, 3, " ",
                                                    string::npos, 16, atOffsets);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == whole) << "reads of " << reads[0] << (atOffsets ? " at" : "");
        }
    }
}

// A failed read ends the input: all before it is converted and written, then
// its errno is returned; reading at offsets, the offset is left at the failure.
TEST(Threads, ReadErrorEndsTheInput) {
    std::uint32_t seed = 3;
    const string in = randomText(Table::Big5, seed, 5000);
    for (const std::size_t failAt :
         {std::size_t{0}, std::size_t{1}, std::size_t{70}, std::size_t{2500}, in.size()}) {
        const std::size_t end = std::max<std::size_t>(failAt, 10);
        for (const bool atOffsets : {false, true}) {
            const ThreadsRun r =
                convertTextThreads(Table::Big5, in, 64, 3, {100, 7}, 10, " ", failAt, 0, atOffsets);
            EXPECT_EQ(r.status, EIO) << failAt;
            EXPECT_EQ(r.out, convertText(Table::Big5, in.substr(0, end))) << failAt;
            if (atOffsets) {
                EXPECT_EQ(r.offset, static_cast<std::int64_t>(end)) << failAt;
            }
        }
    }
}

// When a thread reads again, all it read before is written but for the few
// bytes a stream conversion holds: a line that arrives alone is not kept
// waiting for more input.
struct WatchedIo {
    const string* in;
    std::size_t pos;
    std::size_t readLength;
    std::map<pthread_t, std::size_t> readUpTo;  // by each thread, at its last read
    std::mutex outLock;                         // reads look at what is written
    string out;
    int late;

    static ssize_t read(void* context, char* dst, std::int32_t n) {
        auto& w = *static_cast<WatchedIo*>(context);
        const auto mine = w.readUpTo.find(pthread_self());
        if (mine != w.readUpTo.end()) {
            string due;  // the stream conversion of all this thread read
            convertTextOnce(Table::Big5, w.in->substr(0, mine->second), true, " ", due);
            const std::lock_guard<std::mutex> hold(w.outLock);
            w.late += w.out.size() < due.size() || w.out.compare(0, due.size(), due) != 0;
        }
        const std::size_t m =
            std::min({static_cast<std::size_t>(n), w.readLength, w.in->size() - w.pos});
        std::memcpy(dst, w.in->data() + w.pos, m);
        w.pos += m;
        w.readUpTo[pthread_self()] = w.pos;
        return static_cast<ssize_t>(m);
    }

    static void write(void* context, const char* src, std::int32_t n) {
        auto& w = *static_cast<WatchedIo*>(context);
        const std::lock_guard<std::mutex> hold(w.outLock);
        w.out.append(src, static_cast<std::size_t>(n));
    }
};

// A thread that the system does not run holds up only the piece it took:
// here every thread but the calling one stalls on its first piece, and the
// calling thread converts those pieces again itself; the output is the same,
// and the stalled threads' results are dropped when they come. From a pipe
// and at offsets, strict too.
struct StallingConverter {
    PieceConverter inner;
    pthread_t caller;
    std::mutex lock;
    std::map<pthread_t, int> calls;  // conversions by each thread
    std::map<string, int> times;     // conversions of each text
    int stalled;

    static Big5Progress convert(const void* context, const char* src, std::int32_t len, char* dst,
                                bool stream, bool textStart) {
        auto& c = *const_cast<StallingConverter*>(static_cast<const StallingConverter*>(context));
        bool stall = false;
        bool yield = false;
        {
            const std::lock_guard<std::mutex> hold(c.lock);
            const bool caller = pthread_equal(pthread_self(), c.caller) != 0;
            const int calls = c.calls[pthread_self()]++;
            stall = !caller && calls == 0;
            // The calling thread gives the others a moment to take pieces.
            yield = caller && calls < 4;
            c.stalled += stall ? 1 : 0;
            ++c.times[string(src, static_cast<std::size_t>(len))];
        }
        if (stall || yield) {
            const timespec pause = {0,
                                    stall ? 30000000 : 2000000};  // 30 ms: hundreds of conversions
            nanosleep(&pause, nullptr);
        }
        return c.inner.convert(c.inner.context, src, len, dst, stream, textStart);
    }
};

TEST(Threads, AStalledThreadHoldsUpOnlyItsPiece) {
    std::uint32_t seed = 21;
    string lines;
    for (int k = 0; k < 40000; ++k) {
        lines += std::to_string(k) + "\xA4\xA4\n";  // no two pieces alike
    }
    // Strict stops at the byte 0x80 after many pieces.
    const string in = lines + "\x80" + randomText(Table::Big5, seed, 200000);
    int stalledInAll = 0;
    for (const bool strict : {false, true}) {
        for (const bool atOffsets : {false, true}) {
            SCOPED_TRACE(std::to_string(strict) + " " + std::to_string(atOffsets));
            const Big5Forward forward = {big5PlainTable(), strict ? Big5Substitute{{0, 0, 0}, 0}
                                                                  : Big5Substitute{{' ', 0, 0}, 1}};
            StallingConverter stalling{
                big5ForwardConverter(forward), pthread_self(), {}, {}, {}, 0};
            PieceConverter c = stalling.inner;
            c.convert = StallingConverter::convert;
            c.context = &stalling;
            c.tally = true;
            const std::vector<std::size_t> sizes = {4096};
            StringIo io = {&in, 0, &sizes, 0, 0, string::npos, 0, 0, {}, {}};
            Big5Io callbacks = {
                StringIo::read, StringIo::write, &io, atOffsets ? StringIo::readAt : nullptr, 0,
                nullptr};
            SubstituteTally tally = kNoSubstitutes;
            ASSERT_EQ(convertPiecesParallel(c, 4096, "", 0, true, callbacks, 4, tally, nullptr), 0);
            string want;
            const Big5Progress p = convertTextOnce(Table::Big5, in, false, strict ? "" : " ", want);
            EXPECT_EQ(io.out, want);
            EXPECT_EQ(tally.firstKind != SubstituteKind::None,
                      p.stop == ConvertStop::AtUnit || p.invalid > 0);
            // The pieces the stalled threads took were converted again (a
            // machine too busy to run them at all has none; strict, the piece
            // may lie after the stop).
            int again = 0;
            for (const auto& t : stalling.times) {
                again += t.second > 1 ? 1 : 0;
            }
            EXPECT_TRUE(again > 0 || stalling.stalled == 0 || strict);
            stalledInAll += stalling.stalled;
        }
    }
    EXPECT_GT(stalledInAll, 0);
}

TEST(Threads, WhatIsReadIsWrittenBeforeTheNextRead) {
    // Reads of one line, of less than a line and of more.
    std::uint32_t seed = 9;
    const string in = randomText(Table::Big5, seed, 6000);
    for (const std::size_t readLength : {std::size_t{1}, std::size_t{37}, std::size_t{900}}) {
        WatchedIo w{&in, 0, readLength, {}, {}, {}, 0};
        Big5Io io = {WatchedIo::read, WatchedIo::write, &w, nullptr, 0, nullptr};
        EXPECT_EQ(convertBig5Parallel(big5PlainTable(), {{' ', 0, 0}, 1}, 4096, "", 0, io, 3), 0);
        EXPECT_EQ(w.late, 0) << readLength;
        EXPECT_EQ(w.out, convertText(Table::Big5, in));
    }
}

// The reverse direction. UTF-8 of every kind the encoder tells apart: ASCII
// with control bytes, characters of two to four bytes with and without a code,
// the pairs of Big5-HKSCS and their first characters alone, byte order marks,
// pieces that are not UTF-8, and lines of a few bytes to a few thousand.
string randomUtf8(std::uint32_t& seed, std::size_t size) {
    static const char* const kUnits[] = {
        "\xE4\xB8\xAD\xE6\x96\x87",  // 中文
        "\xF0\x9F\x98\x80",          // U+1F600, no code anywhere
        "\xF0\xA7\x89\xA7",          // U+27267, Big5-HKSCS only
        "\xE8\xAE\xBA",              // U+8BBA, Big5-UAO only
        "\xC3\x8A\xCC\x84",          // U+00CA U+0304, a pair in Big5-HKSCS
        "\xC3\xAA\xCC\x8C",          // U+00EA U+030C
        "\xC3\x8A",                  // U+00CA alone
        "\xC3\xAA",
        "\xEF\xBB\xBF",      // U+FEFF
        "\xE4\xB8",          // cut
        "\xC0\x80",          // overlong
        "\xED\xA0\x80",      // surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\x80",
        "\xFF",
        "\n",
        "\r\n",
        "\x1B[1;31m",
        "\t",
    };
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    string s = next(4) == 0 ? "\xEF\xBB\xBF" : "";
    while (s.size() < size) {
        const std::uint32_t kind = next(100);
        if (kind < 40) {
            for (std::uint32_t k = next(30) + 1; k > 0; --k) {
                s += kUnits[0];
            }
        } else if (kind < 60) {
            s += string(next(20) + 1, static_cast<char>('a' + next(26)));
        } else if (kind < 62) {
            s += string(next(3000), '\x41');
        } else if (kind < 70) {
            s += "\n";
        } else {
            s += kUnits[next(std::size(kUnits))];
        }
    }
    return s;
}

EncodeTable encodeTableOf(Table t) {
    return t == Table::Big5  ? variantOf("convertBig5").encodeTable()
           : t == Table::Uao ? variantOf("convertBig5UAO").encodeTable()
                             : variantOf("convertBig5HKSCS").encodeTable();
}

// One conversion of the whole of in, and the line and column of its first
// substitute counted over the whole text (a leading U+FEFF, dropped, is no
// character).
struct ReverseWhole {
    string out;
    Big5Progress p;
    std::int64_t line;
    std::int64_t column;
};

ReverseWhole reverseWhole(const EncodeTable& table, const string& in, bool strict = false) {
    std::vector<char> dst(in.size() + 1);
    ReverseWhole w = {{},
                      encodeUtf8Text(table, in.data(), static_cast<std::int32_t>(in.size()),
                                     dst.data(), {false, strict, true}),
                      1,
                      1};
    w.out.assign(dst.data(), static_cast<std::size_t>(w.p.written));
    const std::size_t end = w.p.firstOffset < 0 ? 0 : static_cast<std::size_t>(w.p.firstOffset);
    for (std::size_t k = in.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; k < end; ++k) {
        if (in[k] == '\n') {
            ++w.line;
            w.column = 1;
        } else if ((static_cast<unsigned char>(in[k]) & 0xC0u) != 0x80u) {
            ++w.column;
        }
    }
    return w;
}

// The filter's way: the first prefix bytes of in converted as a stream on one
// thread and tallied, what that leaves held, then the rest on threads.
struct PiecesRun {
    string out;
    int status;
    SubstituteTally tally;
};

PiecesRun piecesThreads(const PieceConverter& c, const string& in, std::size_t prefix,
                        std::int32_t pieceSize, int threads, const std::vector<std::size_t>& reads,
                        bool atOffsets) {
    prefix = std::min(prefix, in.size());
    std::vector<char> dst(prefix * static_cast<std::size_t>(c.roomPerByte) + 1);
    const Big5Progress p =
        c.convert(c.context, in.data(), static_cast<std::int32_t>(prefix), dst.data(), true, true);
    PiecesRun r = {string(dst.data(), static_cast<std::size_t>(p.written)), 0, kNoSubstitutes};
    addPiece(r.tally, tallyPiece(in.data(), p.read, p, static_cast<std::int32_t>(prefix), true,
                                 true, c.big5Text));
    if (p.stop == ConvertStop::AtUnit) {
        return r;  // strict, as the filter stops
    }
    const string held =
        in.substr(static_cast<std::size_t>(p.read), prefix - static_cast<std::size_t>(p.read));
    StringIo io = {&in, prefix, &reads, 0, 0, string::npos, 0, 0, {}, {}};
    Big5Io callbacks = {StringIo::read,
                        StringIo::write,
                        &io,
                        atOffsets ? StringIo::readAt : nullptr,
                        static_cast<std::int64_t>(prefix),
                        nullptr};
    r.status =
        convertPiecesParallel(c, pieceSize, held.data(), static_cast<std::int32_t>(held.size()),
                              p.read == 0, callbacks, threads, r.tally, nullptr);
    r.out += io.out;
    return r;
}

PiecesRun reverseThreads(const EncodeTable& table, const string& in, std::size_t prefix,
                         std::int32_t pieceSize, int threads, const std::vector<std::size_t>& reads,
                         bool atOffsets, bool strict = false) {
    return piecesThreads(big5ReverseConverter(table, strict), in, prefix, pieceSize, threads, reads,
                         atOffsets);
}

// Random texts, pieces, reads, thread counts and first single-threaded reads
// against one conversion of the whole: the same bytes, counts and first
// substitute (kind, code point or bytes, line and column).
TEST_P(Threads, ReverseMatchesOneConversion) {
    const EncodeTable table = encodeTableOf(GetParam());
    std::uint32_t seed = 17;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int wrong = 0;
    for (int round = 0; round < 300; ++round) {
        const string in = randomUtf8(seed, next(round % 10 == 0 ? 40000 : 800));
        // Every third round strict: the same output up to the first, nothing after.
        const bool strict = round % 3 == 2;
        const ReverseWhole w = reverseWhole(table, in, strict);
        const auto pieceSize = static_cast<std::int32_t>(next(round % 3 == 0 ? 9000 : 100) + 1);
        const std::vector<std::size_t> reads = {next(300) + 1, next(50) + 1, next(5000) + 1};
        const PiecesRun r =
            reverseThreads(table, in, next(6), pieceSize, static_cast<int>(next(4) + 1), reads,
                           round % 2 == 1, strict);
        const SubstituteTally& t = r.tally;
        const bool same =
            r.out == w.out && r.status == 0 && t.noCode == w.p.noCode && t.invalid == w.p.invalid &&
            t.firstKind == w.p.firstKind &&
            (w.p.firstKind == SubstituteKind::None ||
             (t.line == w.line && t.column == w.column && t.offset == w.p.firstOffset &&
              t.firstLength == w.p.firstLength && t.firstCodePoint == w.p.firstCodePoint &&
              std::memcmp(t.firstBytes, in.data() + w.p.firstOffset,
                          static_cast<std::size_t>(std::min(t.firstLength, 4))) == 0));
        wrong += !same;
        EXPECT_TRUE(same) << "round " << round << ": " << t.noCode << "/" << w.p.noCode << " "
                          << t.invalid << "/" << w.p.invalid << " line " << t.line << "/" << w.line
                          << " column " << t.column << "/" << w.column;
        if (wrong > 3) {
            break;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Pieces of 1 to 7 bytes with the first read ending at every byte, so that a
// piece starts at each byte of a sequence, a pair and a byte order mark.
TEST_P(Threads, ReverseEveryCutOfASample) {
    const EncodeTable table = encodeTableOf(GetParam());
    const string sample =
        "\xEF\xBB\xBF\xE4\xB8\xAD\n\xC3\x8A\xCC\x84\xC3\x8A\n\xC3\xAA\xE4\xB8\x41\xF0\x9F\x98\x80"
        "\xF0\xA7\x89\xA7\r\n\xC0\x80\xED\xA0\x80\xEF\xBB\xBF\xC3\xAA";
    const ReverseWhole w = reverseWhole(table, sample);
    int wrong = 0;
    for (const std::int32_t pieceSize : {1, 2, 3, 7}) {
        for (std::size_t first = 1; first <= sample.size(); ++first) {
            for (const bool atOffsets : {false, true}) {
                const PiecesRun r =
                    reverseThreads(table, sample, 0, pieceSize, 3, {first, 1, 2}, atOffsets);
                wrong += r.out != w.out || r.tally.noCode != w.p.noCode ||
                         r.tally.invalid != w.p.invalid || r.tally.line != w.line ||
                         r.tally.column != w.column;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// From Big5 with --report and --strict: random texts with units of every kind
// that has no character, in pieces, reads and threads of every size, against
// one conversion of the whole: the same output (strict: up to the first unit,
// nothing after), the count, and the first unit's bytes, line, column and byte.
TEST_P(Threads, StrictAndReportMatchOneConversion) {
    const Big5Forward spaces = {tableOf(GetParam()), {{' ', 0, 0}, 1}};
    const Big5Forward stops = {tableOf(GetParam()), {{0, 0, 0}, 0}};
    std::uint32_t seed = 23;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int wrong = 0;
    for (int round = 0; round < 300; ++round) {
        // Long stretches of good text, so that the first unit with no
        // character falls in any piece.
        string in = randomText(GetParam(), seed, next(round % 10 == 0 ? 40000 : 800));
        for (char& c : in) {
            if ((c == '\x80' || c == '\xFF') && next(8) != 0) {
                c = 'x';
            }
        }
        const bool strict = round % 2 == 0;
        PieceConverter c = big5ForwardConverter(strict ? stops : spaces);
        c.tally = true;
        const PiecesRun whole = piecesThreads(c, in, in.size(), 1, 1, {1}, false);
        // The one conversion, through the same count as the filter's first read.
        std::vector<char> dst(in.size() * 2 + 1);
        const Big5Progress p = c.convert(c.context, in.data(), static_cast<std::int32_t>(in.size()),
                                         dst.data(), false, true);
        SubstituteTally one = kNoSubstitutes;
        addPiece(one, tallyPiece(in.data(), p.read, p, static_cast<std::int32_t>(in.size()), true,
                                 true, true));
        const string oneOut(dst.data(), static_cast<std::size_t>(p.written));
        const auto pieceSize = static_cast<std::int32_t>(next(round % 3 == 0 ? 9000 : 100) + 1);
        const std::vector<std::size_t> reads = {next(300) + 1, next(50) + 1, next(5000) + 1};
        const PiecesRun r = piecesThreads(c, in, next(6), pieceSize, static_cast<int>(next(4) + 1),
                                          reads, round % 4 >= 2);
        const SubstituteTally& t = r.tally;
        const bool same = r.out == oneOut && r.status == 0 && t.invalid == one.invalid &&
                          t.firstKind == one.firstKind && t.line == one.line &&
                          t.column == one.column && t.offset == one.offset &&
                          t.firstLength == one.firstLength &&
                          std::memcmp(t.firstBytes, one.firstBytes, 4) == 0 &&
                          (strict || oneOut == reference::convertWith(in, GetParam(), " ")) &&
                          whole.out == oneOut;
        wrong += !same;
        EXPECT_TRUE(same) << "round " << round << (strict ? " strict" : "") << ": count "
                          << t.invalid << "/" << one.invalid << " line " << t.line << "/"
                          << one.line << " column " << t.column << "/" << one.column << " byte "
                          << t.offset << "/" << one.offset;
        if (wrong > 3) {
            break;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The place of the first unit with no character, counted in Big5 units: a
// pair, ASCII and a two-colour character's bytes as written, LFs.
TEST(Tally, FirstUnitPlacedInBig5Units) {
    const string in = "ab\n\xA4\xA4x" + kEsc + "[1m\xA4" + kEsc + "[m\xA4|\x80\xA4\n";
    const Big5Forward spaces = {big5PlainTable(), {{' ', 0, 0}, 1}};
    PieceConverter c = big5ForwardConverter(spaces);
    c.tally = true;
    const PiecesRun r = piecesThreads(c, in, in.size(), 1, 1, {1}, false);
    // 中, x, ESC [ 1 m, then 中 and ESC [ m as written, '|': the 0x80 is at column 12 of line 2.
    EXPECT_EQ(r.tally.line, 2);
    EXPECT_EQ(r.tally.column, 12);
    EXPECT_EQ(r.tally.offset, 16);
    EXPECT_EQ(r.tally.invalid, 2);  // 80, and A4 before the LF
    EXPECT_EQ(r.tally.firstLength, 1);
    EXPECT_EQ(r.tally.firstBytes[0], 0x80);
}

// The first unit with no character as the messages show it: a lead byte
// alone with the byte after it when the conversion was given one, whole or
// strict, and a byte 0x80 alone.
TEST(Tally, LeadByteAloneShownWithTheByteAfterIt) {
    struct Case {
        string in;
        bool strict;
        string shown;
    };
    const Case cases[] = {
        {"ab\xA4\n", false, "\xA4\n"}, {"ab\xA4", false, "\xA4"},
        {"a\x80\n", false, "\x80"},    {"a\xA4\xFFz", false, "\xA4\xFF"},
        {"ab\xA4\nz", true, "\xA4\n"}, {"ab\xA4", true, "\xA4"},
        {"\x80\xA4\n", true, "\x80"},
    };
    const Big5Forward spaces = {big5PlainTable(), {{' ', 0, 0}, 1}};
    const Big5Forward stops = {big5PlainTable(), {{0, 0, 0}, 0}};
    for (const Case& k : cases) {
        const PieceConverter c = big5ForwardConverter(k.strict ? stops : spaces);
        const auto n = static_cast<std::int32_t>(k.in.size());
        std::vector<char> dst(k.in.size() * 2 + 1);
        const Big5Progress p = c.convert(c.context, k.in.data(), n, dst.data(), false, true);
        const PieceTally t = tallyPiece(k.in.data(), p.read, p, n, true, true, true);
        EXPECT_EQ(string(reinterpret_cast<const char*>(t.firstBytes),
                         static_cast<std::size_t>(t.firstLength)),
                  k.shown)
            << k.in;
    }
}

}  // namespace
