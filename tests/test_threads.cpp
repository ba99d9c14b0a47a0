// The threaded conversion of the filter (convertBig5Parallel) against one
// conversion of the whole text: cuts, pieces and reads of every size, every
// table, a held start, a failed read, and output written as reads come in.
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
#include "filter/threads.h"
#include "reference.h"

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

TEST(Threads, WhatIsReadIsWrittenBeforeTheNextRead) {
    // Reads of one line, of less than a line and of more.
    std::uint32_t seed = 9;
    const string in = randomText(Table::Big5, seed, 6000);
    for (const std::size_t readLength : {std::size_t{1}, std::size_t{37}, std::size_t{900}}) {
        WatchedIo w{&in, 0, readLength, {}, {}, {}, 0};
        Big5Io io = {WatchedIo::read, WatchedIo::write, &w, nullptr, 0};
        EXPECT_EQ(convertBig5Parallel(big5PlainTable(), {{' ', 0, 0}, 1}, 4096, "", 0, io, 3), 0);
        EXPECT_EQ(w.late, 0) << readLength;
        EXPECT_EQ(w.out, convertText(Table::Big5, in));
    }
}

}  // namespace
