// The C interface (convertbig5.h, linked from the shared library): cb5_decode
// against the reference converter for every table and errors mode, rooms too
// small for the output, the decoder fed in every split and in random pieces,
// CB5_STRICT positions in a stream, and arguments it must refuse; the UTF-16
// calls against the UTF-8 ones. Every buffer is a heap block of exactly the
// size the call is told, so that a sanitizer build stops any read or write
// past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "convert_helpers.h"
#include "convertbig5.h"
#include "encode/encode.h"
#include "reference.h"
#include "tables/encode_table.h"
#include "utf8.h"
#include "utf8_valid.h"
#include "variants/variants.h"

namespace {

using reference::Table;
using std::string;

// The most one unit writes: a character of four bytes and 64 bytes of colour
// sequences.
constexpr std::size_t kMaxUnitOutput = 68;

cb5_table cb5TableOf(Table t) {
    return t == Table::Big5 ? CB5_BIG5 : t == Table::Uao ? CB5_UAO : CB5_HKSCS;
}

string substituteOf(cb5_errors e) {
    return e == CB5_SPACE ? " " : e == CB5_REPLACE ? "\xEF\xBF\xBD" : "";
}

// A heap block of exactly n bytes (one when n is 0, never touched then).
std::unique_ptr<char[]> block(const string& bytes, std::size_t n) {
    std::unique_ptr<char[]> p(new char[n == 0 ? 1 : n]);
    std::memcpy(p.get(), bytes.data(), std::min(n, bytes.size()));
    return p;
}

// UTF-16 text for the encoder's UTF-16 calls.
using Utf16 = std::basic_string<std::uint16_t>;

// A heap block of exactly the n units of text (one when n is 0).
std::unique_ptr<std::uint16_t[]> block(const Utf16& text, std::size_t n) {
    std::unique_ptr<std::uint16_t[]> p(new std::uint16_t[n == 0 ? 1 : n]);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(n, text.size())),
              p.get());
    return p;
}

// What a whole conversion gives: the output, and where it stopped.
struct Converted {
    string out;
    cb5_status status;
    std::size_t at;  // read: len, or the offset of the unit with no character
};

Converted expected(const string& in, Table table, cb5_errors errors) {
    std::size_t at = 0;
    const string out = reference::convertWith(in, table, substituteOf(errors), &at);
    return {out, at < in.size() ? CB5_INVALID : CB5_OK, at};
}

// One cb5_decode call on exactly the bytes of in with exactly room bytes of
// room; appends the output.
cb5_result decodeOnce(Table table, cb5_errors errors, const string& in, std::size_t room,
                      string& out) {
    const auto src = block(in, in.size());
    const auto dst = block("", room);
    const cb5_result r = cb5_decode(cb5TableOf(table), errors, in.empty() ? nullptr : src.get(),
                                    in.size(), dst.get(), room);
    EXPECT_LE(r.written, room);
    EXPECT_LE(r.read, in.size());
    out.append(dst.get(), std::min(r.written, room));
    return r;
}

Converted decodeWhole(Table table, cb5_errors errors, const string& in) {
    string out;
    const cb5_result r = decodeOnce(table, errors, in, cb5_max_output(in.size(), errors), out);
    return {out, r.status, r.read};
}

// Lead bytes before every kind of byte, colour sequences between the halves of
// a character (a run of exactly 64 bytes, one of 65, one not finished), an
// escape that is not a colour sequence, FF, 80..A0, codes of every table, and
// a lone lead byte at the very end.
const string kRun64 = [] {
    string s;
    for (int k = 0; k < 8; ++k) {
        s += "\x1B[1;33m";
    }
    return s + "\x1B[00000m";
}();
const string kTricky = "\xA4\xA4\xA4\xE5\r\n\x1B[1;31m\xA4\x1B[1;33m\xA4\x1B[m\n\xA4" + kRun64 +
                       "\xE5|\xA4" + kRun64 + "\x1B[m\xA4|\xA4\x1B[1 q\xA4\xA4\x1BO\xA4" +
                       "\xFF\xA4\xA4\xFF\n\xA4\n\x0C\xA4\x0C\xA1\x5A\x80\xA0\xA4\xA0%d" +
                       "\x88\x62\x87\x45\x81\x40\x82\x64\xC6\xA1\xF9\xFE\xA4\x1B[1;3\n" +
                       "\x88\x1B[m\x62\xA4";

// Random text of short runs: characters of the table, ASCII, colour sequences,
// two-colour characters, and units with no character.
string randomText(Table table, std::uint32_t seed, std::size_t size) {
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::vector<unsigned> codes;
    for (unsigned code = 0x8140; code <= 0xFEFE; code += 7) {
        if (!reference::characterOf(table, code).empty()) {
            codes.push_back(code);
        }
    }
    string in;
    while (in.size() < size) {
        const std::uint32_t kind = next(100);
        const unsigned code = codes[next(static_cast<std::uint32_t>(codes.size()))];
        const string pair = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        if (kind < 40) {
            in += pair;
        } else if (kind < 60) {
            in += static_cast<char>(0x20 + next(0x5F));
        } else if (kind < 70) {
            in += "\x1B[1;3" + std::to_string(next(8)) + "m";
        } else if (kind < 78) {
            in += pair[0] + ("\x1B[1;3" + std::to_string(next(8)) + "m") + pair[1];
        } else {
            static const char* const kOdd[] = {"\x80", "\x81\x40", "\x9F",   "\xA0\xA1",
                                               "\xFF", "\xFF\xA4", "\xA4\n", "\xC8\x41",
                                               "\n",   "\x1B"};
            in += kOdd[next(std::size(kOdd))];
        }
    }
    return in;
}

// The texts each test runs on.
std::vector<string> samples(Table table) {
    std::vector<string> s = {kTricky, "", "plain ASCII", "\xA4", kTricky + kTricky};
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        s.push_back(randomText(table, seed, seed % 5 == 0 ? 3000 : 200));
    }
    return s;
}

constexpr cb5_errors kModes[] = {CB5_SPACE, CB5_REPLACE, CB5_STRICT};

class Capi : public ::testing::TestWithParam<std::tuple<Table, cb5_errors>> {
protected:
    Table table() const { return std::get<0>(GetParam()); }
    cb5_errors errors() const { return std::get<1>(GetParam()); }
};

string nameOf(const ::testing::TestParamInfo<Capi::ParamType>& info) {
    const cb5_errors e = std::get<1>(info.param);
    return string(reference::tableName(std::get<0>(info.param))) + (e == CB5_SPACE     ? "_space"
                                                                    : e == CB5_REPLACE ? "_replace"
                                                                                       : "_strict");
}

INSTANTIATE_TEST_SUITE_P(All, Capi,
                         ::testing::Combine(::testing::ValuesIn(reference::kTables),
                                            ::testing::ValuesIn(kModes)),
                         nameOf);

TEST_P(Capi, OneShotMatchesTheReference) {
    for (const string& in : samples(table())) {
        const Converted want = expected(in, table(), errors());
        const Converted got = decodeWhole(table(), errors(), in);
        EXPECT_EQ(got.out, want.out) << in;
        EXPECT_EQ(got.status, want.status) << in;
        EXPECT_EQ(got.at, want.at) << in;
        EXPECT_TRUE(isValidUtf8(got.out));
    }
}

// Rooms smaller than the output: never written past, stopped only where the
// next unit does not fit (refused where not even the first fits), and going on
// from there as a new whole input gives the output of the whole.
TEST_P(Capi, SmallRoomsAndGoingOn) {
    const std::size_t rooms[] = {1, 2, 3, 4, 5, 6, 7, 8, 67, 197, 198, 199, 400};
    for (const string& in : {kTricky, randomText(table(), 99, 500)}) {
        const Converted want = expected(in, table(), errors());
        for (const std::size_t room : rooms) {
            string out;
            std::size_t pos = 0;
            cb5_status status = CB5_OUTPUT_FULL;
            std::size_t give = room;
            while (status == CB5_OUTPUT_FULL) {
                const cb5_result r = decodeOnce(table(), errors(), in.substr(pos), give, out);
                status = r.status;
                pos += r.read;
                if (status == CB5_OUTPUT_FULL) {
                    ASSERT_NE(r.read + r.written, 0u) << "no progress, room " << give;
                    ASSERT_LT(give - r.written, kMaxUnitOutput) << "stopped early, room " << give;
                }
                give = room;
                if (status == CB5_BAD_ARGUMENT) {
                    // A unit larger than the room: give it the room that
                    // always takes one, for once.
                    ASSERT_LT(room, std::size_t{CB5_MIN_ROOM});
                    ASSERT_EQ(r.read + r.written, 0u);
                    status = CB5_OUTPUT_FULL;
                    give = CB5_MIN_ROOM;
                }
            }
            EXPECT_EQ(out, want.out) << "room " << room;
            EXPECT_EQ(status, want.status) << "room " << room;
            EXPECT_EQ(pos, want.at) << "room " << room;
        }
    }
}

// Feeds in to a decoder in pieces cut at cuts (offsets, ascending), the last
// with last set; each call gets rooms(k) bytes of room for its k-th call (a
// call refused for too little room is retried with more).
struct Streamed {
    string out;
    cb5_status status;
    unsigned long long position;
};

// The units the core wrote a substitute for in the whole of in, and the offset
// of the first (0 when none): what a stream's substituted and
// first_substituted must end with (none with CB5_STRICT).
std::pair<unsigned long long, unsigned long long> decodedSubstitutes(Table table, cb5_errors errors,
                                                                     const string& in) {
    if (errors == CB5_STRICT) {
        return {0, 0};
    }
    string ignored;
    const Big5Progress p =
        convertTextOnce(table, in, false, errors == CB5_SPACE ? " " : "\xEF\xBF\xBD", ignored);
    return {static_cast<unsigned long long>(p.invalid),
            p.firstOffset < 0 ? 0 : static_cast<unsigned long long>(p.firstOffset)};
}

template <typename Rooms>
Streamed stream(Table table, cb5_errors errors, const string& in,
                const std::vector<std::size_t>& cuts, Rooms rooms) {
    cb5_decoder d;
    EXPECT_EQ(cb5_decoder_init(&d, cb5TableOf(table), errors), CB5_OK);
    Streamed s{"", CB5_OK, 0};
    std::size_t from = 0;
    std::size_t call = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k] : in.size();
        const int last = k == cuts.size();
        string piece = in.substr(from, to - from);
        from = to;
        std::size_t extra = 0;
        for (;;) {
            const std::size_t room = rooms(call++) + extra;
            const auto src = block(piece, piece.size());
            const auto dst = block("", room);
            const cb5_result r = cb5_decoder_decode(&d, piece.empty() ? nullptr : src.get(),
                                                    piece.size(), dst.get(), room, last);
            EXPECT_LE(r.written, room);
            EXPECT_LE(d.held_length, 65u);
            s.out.append(dst.get(), std::min(r.written, room));
            piece.erase(0, r.read);
            if (r.status == CB5_BAD_ARGUMENT && room < CB5_MIN_ROOM) {
                EXPECT_EQ(r.read + r.written, 0u);
                extra = 2 * extra + 1;
                continue;
            }
            if (r.status != CB5_OUTPUT_FULL) {
                EXPECT_TRUE(r.status != CB5_OK || piece.empty());
                s.status = r.status;
                s.position = d.position;
                if (r.status != CB5_OK) {
                    EXPECT_EQ(d.substituted, 0u);  // strict: none written
                    return s;
                }
                break;
            }
            EXPECT_NE(r.read + r.written, 0u) << "no progress, room " << room;
            extra = 0;
        }
    }
    EXPECT_EQ(d.held_length, 0u);
    const auto subs = decodedSubstitutes(table, errors, in);
    EXPECT_EQ(d.substituted, subs.first);
    EXPECT_EQ(d.first_substituted, subs.second);
    return s;
}

auto ampleRoom(std::size_t n) {
    return [n](std::size_t) { return cb5_max_output(n, CB5_REPLACE); };
}

// Every cut of the tricky sample into two pieces, and pieces of every size
// from 1 to 70, give the one-shot output; after the first piece the decoder
// holds exactly what the filters' stream call leaves.
TEST_P(Capi, DecoderEverySplit) {
    const string& in = kTricky;
    const Converted want = decodeWhole(table(), errors(), in);
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        const Streamed s = stream(table(), errors(), in, {cut}, ampleRoom(in.size()));
        ASSERT_EQ(s.out, want.out) << "cut " << cut;
        ASSERT_EQ(s.status, want.status) << "cut " << cut;
        if (want.status == CB5_INVALID) {
            ASSERT_EQ(s.position, want.at) << "cut " << cut;
        }

        cb5_decoder d;
        cb5_decoder_init(&d, cb5TableOf(table()), CB5_SPACE);
        const string head = in.substr(0, cut);
        const auto dst = block("", cb5_max_output(cut, CB5_SPACE));
        cb5_decoder_decode(&d, head.data(), cut, dst.get(), cb5_max_output(cut, CB5_SPACE), 0);
        string ignored;
        const Big5Progress p = convertTextOnce(table(), head, true, " ", ignored);
        ASSERT_EQ(d.held_length, cut - static_cast<std::size_t>(p.read)) << "cut " << cut;
        ASSERT_EQ(std::memcmp(d.held, head.data() + p.read, d.held_length), 0);
        ASSERT_EQ(d.position, static_cast<unsigned long long>(p.read));
    }
    for (std::size_t size = 1; size <= 70; ++size) {
        std::vector<std::size_t> cuts;
        for (std::size_t c = size; c < in.size(); c += size) {
            cuts.push_back(c);
        }
        const Streamed s = stream(table(), errors(), in, cuts, ampleRoom(size));
        EXPECT_EQ(s.out, want.out) << "size " << size;
        EXPECT_EQ(s.status, want.status) << "size " << size;
    }
}

// Random pieces (empty ones too) with random rooms, from none to ample.
TEST_P(Capi, DecoderRandomPiecesAndRooms) {
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (const string& in : samples(table())) {
        const Converted want = decodeWhole(table(), errors(), in);
        for (int round = 0; round < 4; ++round) {
            std::vector<std::size_t> cuts;
            for (std::size_t c = next(80); c < in.size(); c += next(round == 0 ? 4 : 120)) {
                cuts.push_back(c);
            }
            const bool tiny = round % 2 == 1;
            const Streamed s = stream(table(), errors(), in, cuts,
                                      [&](std::size_t) { return tiny ? next(12) : next(300); });
            EXPECT_EQ(s.out, want.out) << "round " << round;
            EXPECT_EQ(s.status, want.status) << "round " << round;
            if (want.status == CB5_INVALID) {
                EXPECT_EQ(s.position, want.at) << "round " << round;
            }
        }
    }
}

// Texts over one call of the converter (1 MiB), with a two-colour character,
// a lead byte before a newline and one before 0x80 at each place around the
// first boundary.
TEST(CapiLong, ConverterCallBoundaries) {
    const string tail = "\xA4" + kRun64 + "\xA4\xA4\n\xA4\x80\xA4\xA4";
    const std::size_t chunk = std::size_t{1} << 20;
    for (std::size_t back = 1; back <= 80; back += 3) {
        const string in = string(chunk - back, 'a') + tail + tail;
        for (const cb5_errors errors : kModes) {
            const Converted want = expected(in, Table::Uao, errors);
            const Converted got = decodeWhole(Table::Uao, errors, in);
            ASSERT_EQ(got.out, want.out) << back;
            ASSERT_EQ(got.at, want.at) << back;
            const Streamed s = stream(Table::Uao, errors, in, {1}, ampleRoom(in.size()));
            ASSERT_EQ(s.out, want.out) << back;
        }
    }
}

// CB5_STRICT in a stream: the position of the unit with no character counts
// from the start of the stream, also when the unit began in an earlier piece,
// and the decoder stays in front of it; whole and in a stream the unit has the
// same length.
TEST(CapiStrict, PositionsInAStream) {
    struct Case {
        string in;
        std::size_t at;
        std::size_t length;
    };
    const Case cases[] = {
        {"ab\x80"
         "cd",
         2, 1},
        {"ab\xA4\ncd", 2, 1},
        {"\xA4\xA4\xFF\xA4z", 2, 2},
        {"x\xA4\x1B[1;31m\n", 1, 1},
        {"\xA4\xA4\xA4", 2, 1},
        {string(300, 'a') + "\xA4\xA4\x81\x40", 302, 1},
        {"\xA4\xA4\xC8\xA4z", 2, 2},
        {"\xA4" + kRun64 + "\x80", 0, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(expected(c.in, Table::Big5, CB5_STRICT).at, c.at) << c.in;
        const Converted whole = decodeWhole(Table::Big5, CB5_STRICT, c.in);
        EXPECT_EQ(whole.at, c.at) << c.in;
        string ignored;
        EXPECT_EQ(decodeOnce(Table::Big5, CB5_STRICT, c.in, 400, ignored).bad_length, c.length)
            << c.in;
        // One byte at a time: the unit's first byte is held when the next arrives.
        cb5_decoder d;
        cb5_decoder_init(&d, CB5_BIG5, CB5_STRICT);
        char out[256];
        cb5_result r{CB5_OK, 0, 0, 0};
        std::size_t i = 0;
        for (; i < c.in.size() && r.status == CB5_OK; ++i) {
            r = cb5_decoder_decode(&d, &c.in[i], 1, out, sizeof out, i + 1 == c.in.size());
        }
        EXPECT_EQ(r.status, CB5_INVALID) << c.in;
        EXPECT_EQ(r.bad_length, c.length) << c.in;
        EXPECT_EQ(d.position, c.at) << c.in;
        const std::size_t taken = i - 1 + r.read;  // bytes given before, and of this one
        const cb5_result again =
            cb5_decoder_decode(&d, c.in.data() + taken, c.in.size() - taken, out, sizeof out, 1);
        EXPECT_EQ(again.status, CB5_INVALID) << c.in;
        EXPECT_EQ(again.bad_length, c.length) << c.in;
        EXPECT_EQ(again.read, 0u);
        EXPECT_EQ(again.written, 0u);
        EXPECT_EQ(d.position, c.at) << c.in;
    }
}

// Calls it must refuse, writing nothing; and the room figures.
TEST(CapiArguments, Refused) {
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    // Unknown table and errors values are tried from C (test_capi_c.c): C++
    // has no well-defined way to make such an enum value.
    const cb5_result bad[] = {
        cb5_decode(CB5_BIG5, CB5_SPACE, nullptr, 1, dst, sizeof dst),
        cb5_decode(CB5_BIG5, CB5_SPACE, "a", 1, nullptr, 1),
        cb5_decoder_decode(nullptr, "a", 1, dst, sizeof dst, 1),
    };
    for (const cb5_result& r : bad) {
        EXPECT_EQ(r.status, CB5_BAD_ARGUMENT);
        EXPECT_EQ(r.read, 0u);
        EXPECT_EQ(r.written, 0u);
    }
    EXPECT_EQ(string(dst, sizeof dst), string(sizeof dst, 'x'));

    cb5_decoder d;
    EXPECT_EQ(cb5_decoder_init(nullptr, CB5_BIG5, CB5_SPACE), CB5_BAD_ARGUMENT);
    ASSERT_EQ(cb5_decoder_init(&d, CB5_HKSCS, CB5_REPLACE), CB5_OK);
    EXPECT_EQ(cb5_decoder_decode(&d, nullptr, 2, dst, sizeof dst, 0).status, CB5_BAD_ARGUMENT);
    d.held_length = 200;  // not a decoder state
    EXPECT_EQ(cb5_decoder_decode(&d, "a", 1, dst, sizeof dst, 1).status, CB5_BAD_ARGUMENT);
    EXPECT_EQ(string(dst, sizeof dst), string(sizeof dst, 'x'));

    // Nothing to read and no room: NULL is fine.
    EXPECT_EQ(cb5_decode(CB5_UAO, CB5_STRICT, nullptr, 0, nullptr, 0).status, CB5_OK);
    ASSERT_EQ(cb5_decoder_init(&d, CB5_UAO, CB5_STRICT), CB5_OK);
    EXPECT_EQ(cb5_decoder_decode(&d, nullptr, 0, nullptr, 0, 1).status, CB5_OK);
    // No room for the first unit: refused, where "call again" would never end.
    const cb5_result full = cb5_decode(CB5_BIG5, CB5_SPACE, "a", 1, nullptr, 0);
    EXPECT_EQ(full.status, CB5_BAD_ARGUMENT);
    EXPECT_EQ(full.read, 0u);

    EXPECT_EQ(cb5_max_output(0, CB5_SPACE), 130u);
    EXPECT_EQ(cb5_max_output(10, CB5_STRICT), 150u);
    EXPECT_EQ(cb5_max_output(10, CB5_REPLACE), 225u);
    EXPECT_EQ(cb5_max_output(SIZE_MAX / 2 - 65, CB5_SPACE), SIZE_MAX - 1);
    EXPECT_EQ(cb5_max_output(SIZE_MAX / 2 - 64, CB5_SPACE), SIZE_MAX);
    EXPECT_EQ(cb5_max_output(SIZE_MAX, CB5_REPLACE), SIZE_MAX);
}

// Every room up to CB5_MIN_ROOM on text whose largest unit writes exactly
// CB5_MIN_ROOM bytes (a character of four bytes coloured by 64 bytes of
// sequences), whole and a byte at a time: every call gets on or is refused,
// never CB5_OUTPUT_FULL without progress, and what it wrote till then is the
// start of the output; CB5_MIN_ROOM converts it all. cb5_decode likewise.
TEST(CapiRooms, EveryRoomUpToTheMinimum) {
    const string big = "\x88" + kRun64 + "\x62";  // HKSCS 88 62: U+00CA U+0304
    const string in = "ab" + big + "\xA4\xA4" + big + big + "c\xA4";
    string unit;
    ASSERT_EQ(decodeOnce(Table::Hkscs, CB5_SPACE, big, CB5_MIN_ROOM, unit).status, CB5_OK);
    ASSERT_EQ(unit.size(), std::size_t{CB5_MIN_ROOM});
    const string want = decodeWhole(Table::Hkscs, CB5_SPACE, in).out;
    for (std::size_t room = 0; room <= CB5_MIN_ROOM; ++room) {
        const auto dst = block("", room);
        for (const std::size_t piece : {in.size(), std::size_t{1}}) {
            cb5_decoder d;
            cb5_decoder_init(&d, CB5_HKSCS, CB5_SPACE);
            string out;
            bool refused = false;
            std::size_t calls = 0;
            for (std::size_t from = 0; from < in.size() && !refused;) {
                const std::size_t end = std::min(from + piece, in.size());
                for (;;) {
                    ASSERT_LT(++calls, 4 * in.size()) << "no end, room " << room;
                    const cb5_result r = cb5_decoder_decode(&d, in.data() + from, end - from,
                                                            dst.get(), room, end == in.size());
                    out.append(dst.get(), std::min(r.written, room));
                    if (r.status == CB5_BAD_ARGUMENT) {
                        ASSERT_LT(room, std::size_t{CB5_MIN_ROOM});
                        ASSERT_EQ(r.read + r.written, 0u) << "room " << room;
                        refused = true;
                        break;
                    }
                    ASSERT_NE(r.status, CB5_INVALID);
                    ASSERT_TRUE(r.status == CB5_OK || r.read + r.written != 0) << "room " << room;
                    from += r.read;
                    if (r.status == CB5_OK) {
                        break;
                    }
                }
            }
            ASSERT_EQ(want.compare(0, out.size(), out), 0) << "room " << room;
            if (room == CB5_MIN_ROOM) {
                EXPECT_FALSE(refused);
                EXPECT_EQ(out, want) << "piece " << piece;
            }
        }
        string out;
        std::size_t pos = 0;
        cb5_result r{CB5_OUTPUT_FULL, 0, 0, 0};
        while (r.status == CB5_OUTPUT_FULL) {
            r = decodeOnce(Table::Hkscs, CB5_SPACE, in.substr(pos), room, out);
            ASSERT_TRUE(r.status != CB5_OUTPUT_FULL || r.read + r.written != 0) << "room " << room;
            pos += r.read;
        }
        ASSERT_TRUE(r.status == CB5_OK || (r.status == CB5_BAD_ARGUMENT && room < CB5_MIN_ROOM))
            << "room " << room;
        ASSERT_EQ(want.compare(0, out.size(), out), 0) << "room " << room;
        if (room == CB5_MIN_ROOM) {
            EXPECT_EQ(out, want);
        }
    }
}

// Texts given as their units (HKSCS): lead bytes before colour sequences of 60
// to 64 bytes and then a byte 0x80, a lead byte at the end or a trail byte
// that makes a two-colour character, and a lead byte before ASCII. A lead byte
// before colour sequences used to wait for the byte after them and then be
// fitted with them and that byte as one: CB5_MIN_ROOM was refused (the lead's
// U+FFFD, 63 bytes of sequences and the U+FFFD of 0x80 take 69), and so was
// room 1 for a lead byte's space before ASCII.
std::vector<std::vector<string>> hostileUnits() {
    auto colours = [](std::size_t length) {  // ESC [ digits m, length bytes
        return "\x1B[" + string(length - 3, '0') + "m";
    };
    auto bytes = [](const string& s) {
        std::vector<string> units;
        for (const char c : s) {
            units.emplace_back(1, c);
        }
        return units;
    };
    std::vector<std::vector<string>> texts = {
        {"\xA4", "\x7F", "\x80"},
        {"a", "\xA4\xFF", "\xA4\xA4", "\xA4"},
        {"a", "\x88" + kRun64 + "\x62", "\x88" + kRun64 + "\x62", "b"},
    };
    for (std::size_t length = 60; length <= 64; ++length) {
        for (const string end : {"\x80", "\x81"}) {
            std::vector<string> text = {"\xA4"};
            for (const string& b : bytes(colours(length))) {
                text.push_back(b);
            }
            text.push_back(end);
            texts.push_back(text);
        }
        texts.push_back({"\xA4" + colours(length) + "\xA4", "\x80"});
    }
    return texts;
}

// Every room from 1 to past CB5_MIN_ROOM, every errors mode, cb5_decode going
// on from where it stopped and a decoder given two pieces cut at every offset:
// a call stops (for room, or refused) only where the next unit's output does
// not fit in what is left of the room, so CB5_MIN_ROOM is never refused, and
// the output is the one-call output.
TEST(CapiRooms, TheNextUnitIsTakenWhereverItFits) {
    for (const std::vector<string>& units : hostileUnits()) {
        string in;
        std::vector<std::size_t> starts;  // of each unit, and the end
        for (const string& u : units) {
            starts.push_back(in.size());
            in += u;
        }
        starts.push_back(in.size());
        for (const cb5_errors errors : kModes) {
            const Converted want = decodeWhole(Table::Hkscs, errors, in);
            // The output of the unit at input offset at, alone (all its output).
            auto unitOutput = [&](std::size_t at) {
                const auto k = std::find(starts.begin(), starts.end(), at);
                EXPECT_NE(k, starts.end()) << "stopped inside a unit at " << at;
                if (k == starts.end() || k + 1 == starts.end()) {
                    return std::size_t{0};
                }
                return decodeWhole(Table::Hkscs, errors, in.substr(at, *(k + 1) - at)).out.size();
            };
            for (std::size_t room = 1; room <= CB5_MIN_ROOM + 4; ++room) {
                const string where = "room " + std::to_string(room) + " errors " +
                                     std::to_string(errors) + " in " + in;
                // A stop at input offset at with left bytes of room.
                auto expectNoFit = [&](const cb5_result& r, std::size_t at, std::size_t left) {
                    if (r.status == CB5_BAD_ARGUMENT || r.status == CB5_OUTPUT_FULL) {
                        EXPECT_GT(unitOutput(at), left) << where << " at " << at;
                    }
                    if (r.status == CB5_BAD_ARGUMENT) {
                        EXPECT_EQ(r.read + r.written, 0u) << where;
                        EXPECT_LT(room, std::size_t{CB5_MIN_ROOM}) << where;
                    }
                };
                string out;
                std::size_t pos = 0;
                cb5_result r{CB5_OUTPUT_FULL, 0, 0, 0};
                for (std::size_t give = room; r.status == CB5_OUTPUT_FULL;) {
                    r = decodeOnce(Table::Hkscs, errors, in.substr(pos), give, out);
                    expectNoFit(r, pos + r.read, give - r.written);
                    pos += r.read;
                    if (r.status == CB5_BAD_ARGUMENT && give < CB5_MIN_ROOM) {
                        r.status = CB5_OUTPUT_FULL;  // once with the least room
                        give = CB5_MIN_ROOM;
                    } else {
                        give = room;
                    }
                }
                ASSERT_EQ(out, want.out) << where;
                ASSERT_EQ(r.status, want.status) << where;
                ASSERT_EQ(pos, want.at) << where;

                for (std::size_t cut = 0; cut <= in.size(); ++cut) {
                    cb5_decoder d;
                    cb5_decoder_init(&d, CB5_HKSCS, errors);
                    string streamed;
                    cb5_status status = CB5_OK;
                    string pieces[] = {in.substr(0, cut), in.substr(cut)};
                    for (int k = 0; k < 2 && status == CB5_OK; ++k) {
                        string& piece = pieces[k];
                        for (std::size_t give = room;;) {
                            const auto src = block(piece, piece.size());
                            const auto dst = block("", give);
                            const cb5_result r =
                                cb5_decoder_decode(&d, src.get(), piece.size(), dst.get(), give, k);
                            expectNoFit(r, static_cast<std::size_t>(d.position), give - r.written);
                            ASSERT_TRUE(r.status != CB5_OUTPUT_FULL || r.read + r.written != 0);
                            streamed.append(dst.get(), r.written);
                            piece.erase(0, r.read);
                            if (r.status == CB5_BAD_ARGUMENT && give < CB5_MIN_ROOM) {
                                give = CB5_MIN_ROOM;  // once with the least room
                                continue;
                            }
                            give = room;
                            if (r.status != CB5_OUTPUT_FULL) {
                                status = r.status;
                                break;
                            }
                        }
                    }
                    ASSERT_EQ(streamed, want.out) << where << " cut " << cut;
                    ASSERT_EQ(status, want.status) << where << " cut " << cut;
                    if (want.status == CB5_INVALID) {
                        ASSERT_EQ(d.position, want.at) << where << " cut " << cut;
                    }
                }
            }
        }
    }
}

// The held bytes need room of their own: a decoder holding 65 bytes, given one
// more byte and exactly cb5_max_output(1) of room, never stops for room.
TEST(CapiArguments, MaxOutputCoversHeldBytes) {
    for (const cb5_errors errors : kModes) {
        cb5_decoder d;
        cb5_decoder_init(&d, CB5_BIG5, errors);
        const string head = "\xA4" + kRun64;
        const auto dst = block("", cb5_max_output(head.size(), errors));
        cb5_result r = cb5_decoder_decode(&d, head.data(), head.size(), dst.get(),
                                          cb5_max_output(head.size(), errors), 0);
        ASSERT_EQ(r.status, CB5_OK);
        ASSERT_EQ(d.held_length, 65u);
        const std::size_t room = cb5_max_output(1, errors);
        const auto dst2 = block("", room);
        r = cb5_decoder_decode(&d, "\x80", 1, dst2.get(), room, 1);
        EXPECT_NE(r.status, CB5_OUTPUT_FULL);
    }
}

// A caller's own replacement: with CB5_STRICT, writing "<?>" for each unit
// with no character and going on from read + bad_length as a new whole input
// gives what the converter gives with that substitute.
TEST(CapiStrict, GoingOnPastEachBadUnit) {
    for (const Table table : reference::kTables) {
        for (const string& in : samples(table)) {
            string out;
            std::size_t pos = 0;
            for (;;) {
                const cb5_result r = decodeOnce(table, CB5_STRICT, in.substr(pos),
                                                cb5_max_output(in.size() - pos, CB5_STRICT), out);
                pos += r.read;
                if (r.status == CB5_OK) {
                    EXPECT_EQ(r.bad_length, 0u);
                    break;
                }
                ASSERT_EQ(r.status, CB5_INVALID);
                ASSERT_TRUE(r.bad_length == 1 || r.bad_length == 2) << r.bad_length;
                ASSERT_LE(pos + r.bad_length, in.size());
                out += "<?>";
                pos += r.bad_length;
            }
            EXPECT_EQ(out, reference::convertWith(in, table, "<?>")) << in;
        }
    }
}

// Each call given exactly the room cb5_decoder_max_output names for its piece
// and what the decoder holds never stops for room.
TEST_P(Capi, DecoderRoomOfItsOwnFigure) {
    std::uint32_t seed = 777;
    for (const string& in : samples(table())) {
        const Converted want = decodeWhole(table(), errors(), in);
        cb5_decoder d;
        ASSERT_EQ(cb5_decoder_init(&d, cb5TableOf(table()), errors()), CB5_OK);
        string out;
        cb5_status status = CB5_OK;
        for (std::size_t from = 0; from < in.size() || from == 0;) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t n = std::min<std::size_t>((seed >> 8) % 90, in.size() - from);
            const int last = from + n == in.size();
            const std::size_t room = cb5_decoder_max_output(&d, n);
            ASSERT_LE(room, cb5_max_output(n, errors()));
            const auto src = block(in.substr(from, n), n);
            const auto dst = block("", room);
            const cb5_result r = cb5_decoder_decode(&d, src.get(), n, dst.get(), room, last);
            ASSERT_NE(r.status, CB5_OUTPUT_FULL) << "room " << room;
            ASSERT_NE(r.status, CB5_BAD_ARGUMENT) << "room " << room;
            out.append(dst.get(), r.written);
            status = r.status;
            if (r.status == CB5_INVALID || last) {
                break;
            }
            from += n;
        }
        EXPECT_EQ(out, want.out);
        EXPECT_EQ(status, want.status);
    }
    EXPECT_EQ(cb5_decoder_max_output(nullptr, 5), cb5_max_output(5, CB5_REPLACE));
}

// Text cut where cb5_cut_end says, the two parts converted as whole inputs,
// gives the output of the whole, and the same first unit with no character.
TEST_P(Capi, CutEndSplitsTextThatConvertsAlone) {
    std::size_t cutsFound = 0;
    for (const string& in : samples(table())) {
        const std::size_t cut = cb5_cut_end(in.data(), in.size());
        ASSERT_LE(cut, in.size());
        // The last control byte other than ESC, or none.
        const std::size_t last =
            in.find_last_of(string("\0\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0B"
                                   "\x0C\r\x0E\x0F\x10\x11\x12\x13\x14\x15"
                                   "\x16\x17\x18\x19\x1A\x1C\x1D\x1E\x1F",
                                   31));
        ASSERT_EQ(cut, last == string::npos ? 0 : last + 1) << in;
        cutsFound += cut != 0;
        const Converted whole = decodeWhole(table(), errors(), in);
        const Converted head = decodeWhole(table(), errors(), in.substr(0, cut));
        if (head.status == CB5_INVALID) {
            EXPECT_EQ(whole.status, CB5_INVALID);
            EXPECT_EQ(head.at, whole.at);
            continue;
        }
        const Converted rest = decodeWhole(table(), errors(), in.substr(cut));
        EXPECT_EQ(head.out + rest.out, whole.out) << in;
        EXPECT_EQ(rest.status, whole.status);
        EXPECT_EQ(cut + rest.at, whole.at);
        // A decoder given the part before the cut holds nothing.
        cb5_decoder d;
        cb5_decoder_init(&d, cb5TableOf(table()), errors());
        const auto dst = block("", cb5_max_output(cut, errors()));
        cb5_decoder_decode(&d, in.data(), cut, dst.get(), cb5_max_output(cut, errors()), 0);
        EXPECT_EQ(d.held_length, 0u);
    }
    EXPECT_GT(cutsFound, 5u);
}

TEST(CapiCutEnd, EdgesAndLongInputs) {
    EXPECT_EQ(cb5_cut_end(nullptr, 0), 0u);
    EXPECT_EQ(cb5_cut_end("\x1B", 1), 0u);
    EXPECT_EQ(cb5_cut_end("\n", 1), 1u);
    EXPECT_EQ(cb5_cut_end("a\nb\x1B[m", 6), 2u);
    // Past what one call of the converter takes (1 MiB), both sides of it.
    string big(std::size_t{3} << 20, 'a');
    big[5] = '\n';
    EXPECT_EQ(cb5_cut_end(big.data(), big.size()), 6u);
    big[(std::size_t{1} << 20) + 3] = '\0';
    EXPECT_EQ(cb5_cut_end(big.data(), big.size()), (std::size_t{1} << 20) + 4);
    EXPECT_EQ(cb5_cut_end(big.data(), 5), 0u);
}

TEST(CapiNames, TablesByName) {
    struct Case {
        const char* name;
        cb5_table table;
    };
    const Case known[] = {
        {"big5", CB5_BIG5},    {"uao", CB5_UAO},
        {"hkscs", CB5_HKSCS},  {"big5-convertbig5", CB5_BIG5},
        {"big5-uao", CB5_UAO}, {"big5hkscs-whatwg", CB5_HKSCS},
        {"BIG5", CB5_BIG5},    {"Big5_UAO", CB5_UAO},
        {"big5 uao", CB5_UAO}, {"BIG5HKSCS_WHATWG", CB5_HKSCS},
    };
    for (const Case& c : known) {
        cb5_table t = CB5_HKSCS == c.table ? CB5_BIG5 : CB5_HKSCS;
        EXPECT_EQ(cb5_table_from_name(c.name, &t), CB5_OK) << c.name;
        EXPECT_EQ(t, c.table) << c.name;
    }
    for (const char* name : {"", "big", "big5x", " big5", "uao-", "big5hkscs", "cp950", "utf-8"}) {
        cb5_table t = CB5_UAO;
        EXPECT_EQ(cb5_table_from_name(name, &t), CB5_BAD_ARGUMENT) << name;
        EXPECT_EQ(t, CB5_UAO) << name;
    }
    cb5_table t = CB5_UAO;
    EXPECT_EQ(cb5_table_from_name(nullptr, &t), CB5_BAD_ARGUMENT);
    EXPECT_EQ(cb5_table_from_name("big5", nullptr), CB5_BAD_ARGUMENT);
}

// The list of the tables: each name and codec looks its own number up, the
// list ends at the first number with none, and a number outside it (or below
// 0) gives NULL and leaves *codec as it was.
TEST(CapiNames, TablesListed) {
    const char* const want[][2] = {
        {"big5", "big5-convertbig5"}, {"uao", "big5-uao"}, {"hkscs", "big5hkscs-whatwg"}};
    int k = 0;
    for (;; ++k) {
        const char* codec = nullptr;
        const char* name = cb5_table_name(static_cast<cb5_table>(k), &codec);
        if (name == nullptr) {
            EXPECT_EQ(codec, nullptr);
            break;
        }
        ASSERT_NE(codec, nullptr);
        if (k < 3) {
            EXPECT_STREQ(name, want[k][0]);
            EXPECT_STREQ(codec, want[k][1]);
        }
        cb5_table t = CB5_BIG5;
        EXPECT_EQ(cb5_table_from_name(name, &t), CB5_OK);
        EXPECT_EQ(t, k) << name;
        t = CB5_BIG5;
        EXPECT_EQ(cb5_table_from_name(codec, &t), CB5_OK);
        EXPECT_EQ(t, k) << codec;
        EXPECT_STREQ(cb5_table_name(static_cast<cb5_table>(k), nullptr), name);
    }
    EXPECT_GE(k, 3);
    // A value below the tables' (a C caller's -1) is passed in test_capi_c.c:
    // C++ cannot load it as the enum.
}

TEST(CapiNames, VersionAndStatusTexts) {
    EXPECT_STREQ(cb5_version(), CB5_VERSION_STRING);
    char spelled[32];
    std::snprintf(spelled, sizeof spelled, "%d.%d.%d", CB5_VERSION_MAJOR, CB5_VERSION_MINOR,
                  CB5_VERSION_PATCH);
    EXPECT_STREQ(cb5_version(), spelled);
    const string texts[] = {cb5_status_text(CB5_OK), cb5_status_text(CB5_INVALID),
                            cb5_status_text(CB5_OUTPUT_FULL), cb5_status_text(CB5_BAD_ARGUMENT)};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_FALSE(texts[i].empty());
        EXPECT_NE(texts[i], "unknown status");
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(texts[i], texts[j]);
        }
    }
}

// The kernel CONVERTBIG5_KERNEL names when the processor runs it, the best one
// otherwise. Prints the choice: CI checks it when it forces each kernel.
TEST(CapiKernel, ChosenByTheVariable) {
    const std::vector<const Kernel*> kernels = kernelsToTest();
    const char* const want = std::getenv("CONVERTBIG5_KERNEL");
    const char* expect = kernels.back()->name;
    for (const Kernel* k : kernels) {
        if (want != nullptr && string(k->name) == want) {
            expect = k->name;
        }
    }
    std::printf("chosen kernel: %s\n", cb5_kernel());
    EXPECT_STREQ(cb5_kernel(), expect) << (want == nullptr ? "(unset)" : want);
}

// The encoder, UTF-8 to each variant.

// A text and what each errors mode gives with one table: the output with '?',
// and with CB5_STRICT the offset and length of the first unit with no code.
struct EncodeCase {
    cb5_table table;
    string in;
    string out;
    std::size_t at;  // in.size() when every unit has a code
    std::size_t length;
};

const string kBom = "\xEF\xBB\xBF";

const EncodeCase kEncodeCases[] = {
    {CB5_BIG5, "\xE4\xB8\xAD\xE6\x96\x87\r\n", "\xA4\xA4\xA4\xE5\r\n", 8, 0},  // 中文
    {CB5_BIG5, "\xE2\x82\xAC\xE2\x95\x94", "\xA3\xE1\xF9\xDD", 6, 0},          // €╔
    {CB5_UAO, "\xE8\xAE\xBA\xE7\xBB\xB6", "\x88\x62\x87\x45", 6, 0},           // 论绶
    {CB5_BIG5, "\xE8\xAE\xBA!", "?!", 0, 3},                                   // 论 in Big5
    {CB5_HKSCS, "\xF0\xA0\x80\xA1\xE4\xBD\xA2", "\x9C\x71\xCA\x5C", 7, 0},     // 𠀡佢
    {CB5_HKSCS, "\xC3\x8A\xCC\x84", "\x88\x62", 4, 0},                         // Ê̄
    {CB5_HKSCS, "\xC3\x8A\xCC\x8C", "\x88\x64", 4, 0},                         // Ê̌
    {CB5_HKSCS, "\xC3\xAA\xCC\x84", "\x88\xA3", 4, 0},                         // ê̄
    {CB5_HKSCS, "\xC3\xAA\xCC\x8C", "\x88\xA5", 4, 0},                         // ê̌
    {CB5_HKSCS, "\xC3\x8A", "\x88\x66", 2, 0},                                 // Ê alone
    {CB5_HKSCS,
     "\xC3\x8A"
     "a\xC3\xAA",
     "\x88\x66"
     "a\x88\xA7",
     5, 0},                                               // Êaê
    {CB5_HKSCS, "\xC3\x8A\xCC\x81", "\x88\x66?", 2, 2},   // Ê, U+0301
    {CB5_HKSCS, "\xC3\x8A\xCC", "\x88\x66?", 2, 1},       // cut mark
    {CB5_BIG5, kBom + "\xE4\xB8\xAD", "\xA4\xA4", 6, 0},  // BOM 中
    {CB5_UAO, "a" + kBom + kBom, "a??", 1, 3},            // U+FEFF later
    {CB5_BIG5,
     "a\x80"
     "b",
     "a?b", 1, 1},                                          // stray byte
    {CB5_BIG5, "\xE4\xB8\x41", "?A", 0, 2},                 // cut piece
    {CB5_UAO, "\xC0\x80\xED\xA0\x80", "?????", 0, 1},       // overlong, surrogate
    {CB5_HKSCS, "x\xF0\x9F\x98\x80", "x?", 1, 4},           // 😀
    {CB5_BIG5, "\xE4\xB8\xAD\xE4\xB8", "\xA4\xA4?", 3, 2},  // cut at the end
    {CB5_BIG5, "", "", 0, 0},
};

cb5_errors errorsOf(int k) { return k == 0 ? CB5_SPACE : k == 1 ? CB5_REPLACE : CB5_STRICT; }

// What an encoding gave: the output, the status, where it stopped (len, or
// the first unit with no code) and that unit's length.
struct EncodedText {
    string out;
    cb5_status status;
    std::size_t at;
    std::size_t length;
};

bool operator==(const EncodedText& a, const EncodedText& b) {
    return a.out == b.out && a.status == b.status && a.at == b.at && a.length == b.length;
}

std::ostream& operator<<(std::ostream& os, const EncodedText& e) {
    os << '"';
    for (const char c : e.out) {
        os << "\\x"
           << "0123456789ABCDEF"[(c >> 4) & 0xF] << "0123456789ABCDEF"[c & 0xF];
    }
    return os << "\" status " << e.status << " at " << e.at << " length " << e.length;
}

// The core's encoding of the whole of in, UTF-8 or UTF-16.
Big5Progress coreEncode(cb5_table table, const string& in, std::vector<char>& dst,
                        EncodeMode mode) {
    const EncodeTable t = table == CB5_BIG5  ? variantOf("convertBig5").encodeTable()
                          : table == CB5_UAO ? variantOf("convertBig5UAO").encodeTable()
                                             : variantOf("convertBig5HKSCS").encodeTable();
    dst.resize(in.size() + 1);
    return encodeUtf8Text(t, in.data(), static_cast<std::int32_t>(in.size()), dst.data(), mode);
}

Big5Progress coreEncode(cb5_table table, const Utf16& in, std::vector<char>& dst, EncodeMode mode) {
    const EncodeTable t = table == CB5_BIG5  ? variantOf("convertBig5").encodeTable()
                          : table == CB5_UAO ? variantOf("convertBig5UAO").encodeTable()
                                             : variantOf("convertBig5HKSCS").encodeTable();
    dst.resize(2 * in.size() + 1);
    return encodeUtf16Text(t, in.data(), static_cast<std::int32_t>(in.size()), dst.data(), mode);
}

// The C calls for UTF-8 and UTF-16 under one name each, and the units an
// encoder may hold.
cb5_result encodeFrom(cb5_table table, cb5_errors errors, const char* src, std::size_t len,
                      std::size_t at, char* dst, std::size_t room) {
    return cb5_encode_from(table, errors, src, len, at, dst, room);
}

cb5_result encodeFrom(cb5_table table, cb5_errors errors, const std::uint16_t* src, std::size_t len,
                      std::size_t at, char* dst, std::size_t room) {
    return cb5_encode_utf16_from(table, errors, src, len, at, dst, room);
}

cb5_result encoderEncode(cb5_encoder* e, const char* src, std::size_t len, char* dst,
                         std::size_t room, int last) {
    return cb5_encoder_encode(e, src, len, dst, room, last);
}

cb5_result encoderEncode(cb5_encoder* e, const std::uint16_t* src, std::size_t len, char* dst,
                         std::size_t room, int last) {
    return cb5_encoder_encode_utf16(e, src, len, dst, room, last);
}

unsigned maxHeld(const string& /*in*/) { return CB5_ENCODE_MAX_HELD; }
unsigned maxHeld(const Utf16& /*in*/) { return CB5_ENCODE_UTF16_MAX_HELD; }

// The room the next call of e on piece can need, as the header gives it: for
// UTF-16, cb5_max_encoded_utf16 until the stream has begun (an encoder does
// not know its form before), then cb5_encoder_max_output.
std::size_t maxOutput(const cb5_encoder& e, const string& piece) {
    return cb5_encoder_max_output(&e, piece.size());
}
std::size_t maxOutput(const cb5_encoder& e, const Utf16& piece) {
    return e.position == 0 && e.held_length == 0 ? cb5_max_encoded_utf16(piece.size())
                                                 : cb5_encoder_max_output(&e, piece.size());
}

// The encoder core on the whole of in: what cb5_encode (cb5_encode_utf16)
// must give.
template <class Text>
EncodedText coreEncoded(cb5_table table, cb5_errors errors, const Text& in) {
    std::vector<char> dst;
    const Big5Progress p = coreEncode(table, in, dst, {false, errors == CB5_STRICT, true});
    const auto at = static_cast<std::size_t>(p.read);
    return {string(dst.data(), static_cast<std::size_t>(p.written)),
            p.stop == ConvertStop::AtUnit ? CB5_INVALID : CB5_OK,
            p.stop == ConvertStop::AtUnit ? at : in.size(),
            p.stop == ConvertStop::AtUnit ? static_cast<std::size_t>(p.firstLength) : 0};
}

// A call refused with room bytes, done bytes of want (the whole output)
// written before it: the room must be too small for the next unit's output,
// which is '?' or ASCII (one byte) or a code (two bytes, the first 0x80 or
// above in the texts tested), and that unit must write something.
void expectRefusalFor(const cb5_result& r, std::size_t room, const string& want, std::size_t done) {
    EXPECT_EQ(r.read + r.written, 0u);
    EXPECT_LT(room, std::size_t{CB5_ENCODE_MIN_ROOM}) << "refused with room " << room;
    ASSERT_LT(done, want.size()) << "refused where the next unit writes nothing, room " << room;
    if (room == 1) {
        EXPECT_GE(static_cast<unsigned char>(want[done]), 0x80u)
            << "refused a one-byte unit, room 1, at output " << done;
    }
}

// cb5_encode_from with room bytes for each call (each buffer a heap block of
// exactly its size), going on at at + read as the README's loop does; a call
// refused for room gets CB5_ENCODE_MIN_ROOM once; want is the whole output.
template <class Text>
EncodedText encodeOneShot(cb5_table table, cb5_errors errors, const Text& in, std::size_t room,
                          const string& want) {
    EncodedText e{"", CB5_OK, 0, 0};
    const auto src = block(in, in.size());
    std::size_t give = room;
    for (std::size_t calls = 0;; ++calls) {
        EXPECT_LT(calls, 2 * in.size() + 2) << "no end, room " << room;
        if (calls >= 2 * in.size() + 2) {
            return e;
        }
        const auto dst = block("", give);
        const cb5_result r = encodeFrom(table, errors, in.empty() ? nullptr : src.get(), in.size(),
                                        e.at, dst.get(), give);
        EXPECT_LE(r.written, give);
        EXPECT_LE(r.read, in.size() - e.at);
        e.out.append(dst.get(), std::min(r.written, give));
        e.at += r.read;
        if (r.status == CB5_BAD_ARGUMENT) {
            expectRefusalFor(r, give, want, e.out.size());
            if (give >= CB5_ENCODE_MIN_ROOM) {
                return e;
            }
            give = CB5_ENCODE_MIN_ROOM;
            continue;
        }
        if (r.status == CB5_OUTPUT_FULL) {
            EXPECT_NE(r.read + r.written, 0u) << "no progress, room " << give;
        }
        give = room;
        if (r.status != CB5_OUTPUT_FULL) {
            e.status = r.status;
            e.length = r.bad_length;
            return e;
        }
    }
}

// An encoder fed in cut at cuts (ascending offsets), the last piece with last
// set, each call given room bytes (SIZE_MAX: cb5_encoder_max_output's figure,
// which must never stop for room); a call refused for room gets
// CB5_ENCODE_MIN_ROOM once; want is the whole output.
template <class Text>
EncodedText encodeStream(cb5_table table, cb5_errors errors, const Text& in,
                         const std::vector<std::size_t>& cuts, std::size_t room,
                         const string& want) {
    cb5_encoder enc;
    EXPECT_EQ(cb5_encoder_init(&enc, table, errors), CB5_OK);
    EncodedText e{"", CB5_OK, in.size(), 0};
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k] : in.size();
        const int last = k == cuts.size();
        Text piece = in.substr(from, to - from);
        from = to;
        std::size_t give = room;
        for (std::size_t calls = 0;; ++calls) {
            EXPECT_LT(calls, 2 * in.size() + 4) << "no end, room " << room;
            if (calls >= 2 * in.size() + 4) {
                return e;
            }
            if (room == SIZE_MAX) {
                give = maxOutput(enc, piece);
            }
            const auto src = block(piece, piece.size());
            const auto dst = block("", give);
            const cb5_result r = encoderEncode(&enc, piece.empty() ? nullptr : src.get(),
                                               piece.size(), dst.get(), give, last);
            EXPECT_LE(r.written, give);
            EXPECT_LE(enc.held_length, maxHeld(in));
            e.out.append(dst.get(), std::min(r.written, give));
            piece.erase(0, r.read);
            if (room == SIZE_MAX) {
                EXPECT_TRUE(r.status == CB5_OK || r.status == CB5_INVALID) << "room " << give;
            }
            if (r.status == CB5_BAD_ARGUMENT) {
                expectRefusalFor(r, give, want, e.out.size());
                if (give >= CB5_ENCODE_MIN_ROOM) {
                    return e;
                }
                give = CB5_ENCODE_MIN_ROOM;
                continue;
            }
            give = room;
            if (r.status == CB5_INVALID) {
                EXPECT_EQ(enc.substituted, 0u);  // strict: none written
                e.status = CB5_INVALID;
                e.at = static_cast<std::size_t>(enc.position);
                e.length = r.bad_length;
                // It stays in front of the unit.
                const cb5_result again = encoderEncode(&enc, piece.empty() ? nullptr : piece.data(),
                                                       piece.size(), dst.get(), give, last);
                EXPECT_EQ(again.status, CB5_INVALID);
                EXPECT_EQ(again.read + again.written, 0u);
                EXPECT_EQ(again.bad_length, r.bad_length);
                return e;
            }
            if (r.status == CB5_OK) {
                EXPECT_TRUE(piece.empty());
                break;
            }
            EXPECT_NE(r.read + r.written, 0u) << "no progress, room " << give;
        }
    }
    EXPECT_EQ(enc.held_length, 0u);
    EXPECT_EQ(enc.position, in.size());
    // The units written as '?' over the stream, as the core counts them in the whole.
    std::vector<char> all;
    const Big5Progress p = coreEncode(table, in, all, {false, errors == CB5_STRICT, true});
    EXPECT_EQ(enc.substituted, static_cast<unsigned long long>(p.noCode + p.invalid));
    EXPECT_EQ(enc.first_substituted,
              p.noCode + p.invalid == 0 ? 0u : static_cast<unsigned long long>(p.firstOffset));
    return e;
}

// Random UTF-8: characters of each table, the pairs and their first
// characters alone, ASCII, characters with no code, and pieces that are not
// UTF-8, sometimes after a byte order mark.
string randomUtf8(std::uint32_t seed, std::size_t size) {
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    static const char* const kParts[] = {"\xE4\xB8\xAD",
                                         "\xE6\x96\x87",
                                         "\xE2\x82\xAC",
                                         "\xE2\x95\x94",
                                         "\xE8\xAE\xBA",
                                         "\xE7\xBB\xB6",
                                         "\xF0\xA0\x80\xA1",
                                         "\xE4\xBD\xA2",
                                         "\xC3\x8A",
                                         "\xC3\xAA",
                                         "\xCC\x84",
                                         "\xCC\x8C",
                                         "\xC3\x8A\xCC\x84",
                                         "\xC3\xAA\xCC\x8C",
                                         "a",
                                         " ",
                                         "\r\n",
                                         "\x1B[m",
                                         "\xF0\x9F\x98\x80",
                                         "\xC2\xA0",
                                         "\x80",
                                         "\xFF",
                                         "\xE4\xB8",
                                         "\xC0\x80",
                                         "\xED\xA0\x80",
                                         "\xF4\x90\x80\x80"};
    string in = next(4) == 0 ? kBom : "";
    while (in.size() < size) {
        in += kParts[next(std::size(kParts))];
    }
    return in;
}

std::vector<string> encodeSamples() {
    std::vector<string> s;
    string all;
    for (const EncodeCase& c : kEncodeCases) {
        s.push_back(c.in);
        all += c.in;
    }
    s.push_back(all);
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        s.push_back(randomUtf8(seed, seed % 4 == 0 ? 400 : 60));
    }
    return s;
}

constexpr cb5_table kCb5Tables[] = {CB5_BIG5, CB5_UAO, CB5_HKSCS};

TEST(CapiEncode, Cases) {
    for (const EncodeCase& c : kEncodeCases) {
        for (int k = 0; k < 3; ++k) {
            const cb5_errors errors = errorsOf(k);
            const EncodedText got = encodeOneShot(c.table, errors, c.in, cb5_max_encoded(0), c.out);
            const EncodedText want = errors != CB5_STRICT
                                         ? EncodedText{c.out, CB5_OK, c.in.size(), 0}
                                     : c.length == 0 ? EncodedText{c.out, CB5_OK, c.in.size(), 0}
                                                     : EncodedText{"", CB5_INVALID, c.at, c.length};
            if (errors == CB5_STRICT && c.length != 0) {
                // What the bytes in front of the unit gave.
                EXPECT_EQ(got.out, coreEncoded(c.table, CB5_SPACE, c.in.substr(0, c.at)).out);
                EXPECT_EQ(EncodedText({"", got.status, got.at, got.length}), want) << c.in;
            } else {
                EXPECT_EQ(got, want) << c.in;
            }
        }
    }
}

// For every table and errors mode: cb5_encode with ample room gives the
// core's output; an encoder fed two pieces cut at every byte, and pieces of 1
// to 5 bytes given exactly cb5_encoder_max_output's room, give the same, with
// CB5_STRICT the same unit at the same position; a caller that writes '?' for
// each unit CB5_STRICT stops at and goes on past it gets the output of '?'.
TEST(CapiEncode, OneShotAndStreamAtEverySplit) {
    for (const string& in : encodeSamples()) {
        for (const cb5_table table : kCb5Tables) {
            for (int k = 0; k < 3; ++k) {
                const cb5_errors errors = errorsOf(k);
                const EncodedText want = coreEncoded(table, errors, in);
                ASSERT_EQ(encodeOneShot(table, errors, in, cb5_max_encoded(in.size()), want.out),
                          want)
                    << in;
                for (std::size_t cut = 0; cut <= in.size(); ++cut) {
                    ASSERT_EQ(encodeStream(table, errors, in, {cut}, cb5_max_encoded(in.size()),
                                           want.out),
                              want)
                        << "cut " << cut << " of " << in;
                }
                for (std::size_t size = 1; size <= 5; ++size) {
                    std::vector<std::size_t> cuts;
                    for (std::size_t c = size; c < in.size(); c += size) {
                        cuts.push_back(c);
                    }
                    ASSERT_EQ(encodeStream(table, errors, in, cuts, SIZE_MAX, want.out), want)
                        << "size " << size << " of " << in;
                }
            }
            if (in.find(kBom, 1) != string::npos) {
                continue;  // a new input would drop it
            }
            string out;
            for (std::size_t pos = 0;;) {
                const EncodedText e = coreEncoded(table, CB5_STRICT, in.substr(pos));
                out += e.out;
                if (e.status == CB5_OK) {
                    break;
                }
                ASSERT_GE(e.length, 1u);
                ASSERT_LE(e.length, 4u);
                out += '?';
                pos += e.at + e.length;
            }
            EXPECT_EQ(out, coreEncoded(table, CB5_SPACE, in).out) << in;
        }
    }
}

// Every room from 0 to a few bytes, whole and a byte at a time: each call gets
// on or is refused (below CB5_ENCODE_MIN_ROOM, having done nothing), never
// CB5_OUTPUT_FULL without progress; CB5_ENCODE_MIN_ROOM and more never refuse;
// going on gives the output of the whole.
TEST(CapiEncode, EveryRoomFromZero) {
    for (const string& in : encodeSamples()) {
        for (const cb5_table table : kCb5Tables) {
            for (int k = 0; k < 3; ++k) {
                const cb5_errors errors = errorsOf(k);
                const EncodedText want = coreEncoded(table, errors, in);
                for (std::size_t room = 0; room <= 5; ++room) {
                    ASSERT_EQ(encodeOneShot(table, errors, in, room, want.out), want)
                        << "room " << room << ": " << in;
                    std::vector<std::size_t> ones;
                    for (std::size_t c = 1; c < in.size(); ++c) {
                        ones.push_back(c);
                    }
                    ASSERT_EQ(encodeStream(table, errors, in, {}, room, want.out), want)
                        << "room " << room << ": " << in;
                    ASSERT_EQ(encodeStream(table, errors, in, ones, room, want.out), want)
                        << "room " << room << ": " << in;
                }
            }
        }
    }
    // Room 0 takes a leading byte order mark, which writes nothing, and stops
    // in front of the next unit; room 1 takes '?' and ASCII but refuses a code.
    char out[2];
    cb5_result r = cb5_encode(CB5_BIG5, CB5_SPACE,
                              "\xEF\xBB\xBF"
                              "a",
                              4, nullptr, 0);
    EXPECT_EQ(r.status, CB5_OUTPUT_FULL);
    EXPECT_EQ(r.read, 3u);
    r = cb5_encode(CB5_BIG5, CB5_SPACE, "\x80\xE4\xB8\xAD", 4, out, 1);
    EXPECT_EQ(r.status, CB5_OUTPUT_FULL);
    EXPECT_EQ(r.read, 1u);
    r = cb5_encode(CB5_BIG5, CB5_SPACE, "\xE4\xB8\xAD", 3, out, 1);
    EXPECT_EQ(r.status, CB5_BAD_ARGUMENT);
    EXPECT_EQ(r.read + r.written, 0u);
}

// The README's loop, cb5_encode_from going on at at + read, with every room
// from CB5_ENCODE_MIN_ROOM to 64 on texts with a U+FEFF at the start, in the
// middle and at each unit boundary (so at every place a call can stop), with
// the HKSCS pairs and characters with no code: the output of one call. Going
// on with cb5_encode at src + read used to drop a U+FEFF where a call had
// stopped, with no '?' ("ab", U+FEFF, "c" with room 2 gave "abc").
TEST(CapiEncode, GoingOnKeepsEveryFeff) {
    // Characters: ASCII, 中, Ê̄ (an HKSCS pair), Ê alone, 论 (UAO only), 😀 (no
    // code), a piece that is not UTF-8.
    const string parts[] = {"a",
                            "\xE4\xB8\xAD",
                            "\xC3\x8A\xCC\x84",
                            "\xC3\x8A",
                            "\xE8\xAE\xBA",
                            "\xF0\x9F\x98\x80",
                            "\x80",
                            "b",
                            "\xC3\xAA\xCC\x8C",
                            "c"};
    std::vector<string> texts = {"ab" + kBom + "c", "\xE4\xB8\xAD" + kBom, kBom + kBom + "a",
                                 kBom + "\xC3\x8A" + kBom + "\xCC\x84"};
    for (std::size_t k = 0; k <= std::size(parts); ++k) {
        string text;
        for (std::size_t i = 0; i < std::size(parts); ++i) {
            text += (i == k ? kBom : "") + parts[i];
        }
        texts.push_back(k == std::size(parts) ? text + kBom : text);
    }
    string all;
    for (const string& part : parts) {
        all += kBom + part;
    }
    texts.push_back(all);
    for (const string& in : texts) {
        for (const cb5_table table : kCb5Tables) {
            for (int k = 0; k < 3; ++k) {
                const cb5_errors errors = errorsOf(k);
                const EncodedText want = coreEncoded(table, errors, in);
                char one[128];
                const cb5_result r =
                    cb5_encode(table, errors, in.data(), in.size(), one, sizeof one);
                ASSERT_EQ(EncodedText({string(one, r.written), r.status,
                                       r.status == CB5_OK ? in.size() : r.read, r.bad_length}),
                          want);
                for (std::size_t room = CB5_ENCODE_MIN_ROOM; room <= 64; ++room) {
                    ASSERT_EQ(encodeOneShot(table, errors, in, room, want.out), want)
                        << "room " << room << ": " << in;
                }
            }
        }
    }
    // The start of the text is src[0], not src[at]; at past the end is refused.
    char out[4];
    const cb5_result r =
        cb5_encode_from(CB5_BIG5, CB5_SPACE, "a\xEF\xBB\xBF", 4, 1, out, sizeof out);
    EXPECT_EQ(r.status, CB5_OK);
    EXPECT_EQ(r.read, 3u);
    EXPECT_EQ(string(out, r.written), "?");
    EXPECT_EQ(cb5_encode_from(CB5_BIG5, CB5_SPACE, "ab", 2, 2, out, sizeof out).status, CB5_OK);
    EXPECT_EQ(cb5_encode_from(CB5_BIG5, CB5_SPACE, "ab", 2, 3, out, sizeof out).status,
              CB5_BAD_ARGUMENT);
    EXPECT_EQ(cb5_encode_from(CB5_BIG5, CB5_SPACE, nullptr, 0, 0, nullptr, 0).status, CB5_OK);
}

// CB5_STRICT stopped in a stream where the unit began in an earlier piece:
// position counts from the start of the stream, read is 0, and the held bytes
// stay for the next call.
TEST(CapiEncode, StrictUnitBegunInAnEarlierPiece) {
    cb5_encoder enc;
    ASSERT_EQ(cb5_encoder_init(&enc, CB5_HKSCS, CB5_STRICT), CB5_OK);
    char out[8];
    cb5_result r = cb5_encoder_encode(&enc, "ab\xC3\x8A\xCC", 5, out, sizeof out, 0);
    ASSERT_EQ(r.status, CB5_OK);
    EXPECT_EQ(r.written, 2u);
    EXPECT_EQ(enc.held_length, 3u);  // Ê and a byte that may begin U+0304
    r = cb5_encoder_encode(&enc, "\x81z", 2, out, sizeof out, 1);
    EXPECT_EQ(r.status, CB5_INVALID);
    EXPECT_EQ(r.read, 0u);
    EXPECT_EQ(r.written, 2u);  // Ê alone
    EXPECT_EQ(string(out, 2), "\x88\x66");
    EXPECT_EQ(r.bad_length, 2u);  // U+0301
    EXPECT_EQ(enc.position, 4u);
    EXPECT_EQ(enc.held_length, 1u);
}

TEST(CapiEncode, Refused) {
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    cb5_encoder enc;
    std::memset(&enc, 0, sizeof enc);  // zeros: never set up
    cb5_encoder copy = enc;
    const cb5_result bad[] = {
        cb5_encode(CB5_BIG5, CB5_SPACE, nullptr, 1, dst, sizeof dst),
        cb5_encode(CB5_BIG5, CB5_SPACE, "a", 1, nullptr, 1),
        cb5_encoder_encode(nullptr, "a", 1, dst, sizeof dst, 1),
        cb5_encoder_encode(&enc, "a", 1, dst, sizeof dst, 1),
    };
    for (const cb5_result& r : bad) {
        EXPECT_EQ(r.status, CB5_BAD_ARGUMENT);
        EXPECT_EQ(r.read + r.written, 0u);
    }
    EXPECT_EQ(std::memcmp(&enc, &copy, sizeof enc), 0);
    EXPECT_EQ(cb5_encoder_init(nullptr, CB5_BIG5, CB5_SPACE), CB5_BAD_ARGUMENT);
    ASSERT_EQ(cb5_encoder_init(&enc, CB5_UAO, CB5_REPLACE), CB5_OK);
    enc.held_length = CB5_ENCODE_MAX_HELD + 1;  // not an encoder state
    EXPECT_EQ(cb5_encoder_encode(&enc, "a", 1, dst, sizeof dst, 1).status, CB5_BAD_ARGUMENT);
    cb5_decoder dec;  // a decoder's ready value is not an encoder's
    cb5_decoder_init(&dec, CB5_BIG5, CB5_SPACE);
    std::memcpy(&enc, &dec, sizeof enc);
    EXPECT_EQ(cb5_encoder_encode(&enc, "a", 1, dst, sizeof dst, 1).status, CB5_BAD_ARGUMENT);
    EXPECT_EQ(string(dst, sizeof dst), string(sizeof dst, 'x'));

    EXPECT_EQ(cb5_encode(CB5_HKSCS, CB5_STRICT, nullptr, 0, nullptr, 0).status, CB5_OK);
    EXPECT_EQ(cb5_max_encoded(0), 3u);
    EXPECT_EQ(cb5_max_encoded(SIZE_MAX - 3), SIZE_MAX);
    EXPECT_EQ(cb5_max_encoded(SIZE_MAX - 2), SIZE_MAX);
    EXPECT_EQ(cb5_max_encoded(SIZE_MAX - 4), SIZE_MAX - 1);
    EXPECT_EQ(cb5_encoder_max_output(nullptr, 5), cb5_max_encoded(5));
    ASSERT_EQ(cb5_encoder_init(&enc, CB5_BIG5, CB5_SPACE), CB5_OK);
    EXPECT_EQ(cb5_encoder_encode(&enc, "\xE4\xB8", 2, dst, sizeof dst, 0).status, CB5_OK);
    EXPECT_EQ(enc.held_length, 2u);
    EXPECT_EQ(cb5_encoder_max_output(&enc, 5), 7u);
    EXPECT_EQ(cb5_encoder_max_output(&enc, SIZE_MAX - 1), SIZE_MAX);
}

// The fitting of the last units into a small room tells a unit's end from a
// cut inside it by the '?' that a cut piece writes: no code may be "??".
TEST(CapiEncode, NoCodeIsTwoQuestionMarks) {
    for (const EncodeTable& t :
         {variantOf("convertBig5").encodeTable(), variantOf("convertBig5UAO").encodeTable(),
          variantOf("convertBig5HKSCS").encodeTable()}) {
        for (std::uint32_t c = 0x80; c < kAstralEnd; ++c) {
            ASSERT_NE(encodeCode(t, c), 0x3F3Fu) << c;
        }
        for (std::int32_t i = 0; i < t.pairCount; ++i) {
            ASSERT_NE(t.pairs[i].code, 0x3F3Fu);
        }
    }
}

// UTF-16 of in: each character of UTF-8 as its units, each byte of a piece
// that is not UTF-8 as a low surrogate alone (so the samples of UTF-8 make
// samples of UTF-16 with units that are not text).
Utf16 utf16Of(const string& in) {
    Utf16 out;
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        const Utf8Lead lead = utf8Lead(b);
        std::uint32_t c = b < 0x80 ? b : b & (0x3Fu >> lead.need);
        std::size_t n = 1;
        bool whole = b < 0x80 || lead.need != 0;
        unsigned lo = lead.lo;
        unsigned hi = lead.hi;
        for (int k = 0; whole && b >= 0x80 && k < lead.need; ++k, ++n) {
            const unsigned x = i + n < in.size() ? static_cast<unsigned char>(in[i + n]) : 0u;
            whole = x >= lo && x <= hi;
            c = c << 6 | (x & 0x3Fu);
            lo = 0x80;
            hi = 0xBF;
        }
        if (!whole) {
            out += static_cast<std::uint16_t>(0xDC00 | b);
            ++i;
            continue;
        }
        if (c > 0xFFFF) {
            out += static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<std::uint16_t>(c);
        }
        i += n;
    }
    return out;
}

// The UTF-8 samples as UTF-16, and texts of surrogates: a high one at the end,
// two high ones before a low one, a low one before a high one, pairs after the
// first of an HKSCS pair.
std::vector<Utf16> encodeSamples16() {
    std::vector<Utf16> s;
    for (const string& in : encodeSamples()) {
        s.push_back(utf16Of(in));
    }
    const Utf16 more[] = {
        {'a', 0xD840},
        {0xD840, 0xD840, 0xDC21, 'b'},
        {0xDC21, 0xD840, 0x4E2D},
        {0xCA, 0xD840, 0xDC21, 0xCA, 0x304, 0xEA},
        {0xFEFF, 0xD83D, 0xDE00, 0xFEFF, 0xDFFF},
    };
    s.insert(s.end(), std::begin(more), std::end(more));
    return s;
}

}  // namespace

// A character whose code reads back as another is written and counted apart
// from the substitutes; CB5_STRICT stops in front of it; the count stays at
// its largest value.
TEST(CapiEncode, CodesThatReadBackAsAnotherAreCounted) {
    struct Case {
        cb5_table table;
        string in;
        string out;
        unsigned changed;
        std::size_t at;  // where CB5_STRICT stops
    };
    const Case cases[] = {
        {CB5_UAO,
         "a\xE2\x80\xA0"
         "b\xC2\xA9",
         "a\xA1\xCF"
         "bc ",
         2, 1},                                          // † and ©
        {CB5_BIG5, "x\xEF\xBD\x9E", "x\xA1\xE3", 1, 1},  // ～
        {CB5_HKSCS,
         "\xC2\xA3"
         "1",
         "\xA2\x47"
         "1",
         1, 0},                                         // £
        {CB5_HKSCS, "\xEF\xBF\xA1", "\xA2\x47", 0, 3},  // ￡ reads back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        cb5_encoder e;
        ASSERT_EQ(cb5_encoder_init(&e, c.table, CB5_REPLACE), CB5_OK);
        char out[16];
        const cb5_result r = cb5_encoder_encode(&e, c.in.data(), c.in.size(), out, sizeof out, 1);
        EXPECT_EQ(r.status, CB5_OK);
        EXPECT_EQ(string(out, r.written), c.out);
        EXPECT_EQ(e.changed, c.changed);
        EXPECT_EQ(e.substituted, 0u);
        const cb5_result s =
            cb5_encode(c.table, CB5_STRICT, c.in.data(), c.in.size(), out, sizeof out);
        EXPECT_EQ(s.status, c.changed != 0 ? CB5_INVALID : CB5_OK);
        EXPECT_EQ(s.read, c.changed != 0 ? c.at : c.in.size());
    }
    cb5_encoder e;
    ASSERT_EQ(cb5_encoder_init(&e, CB5_UAO, CB5_REPLACE), CB5_OK);
    e.changed = UINT_MAX - 1;
    char out[8];
    const string twice = "\xC2\xA9\xC2\xA9";
    cb5_encoder_encode(&e, twice.data(), twice.size(), out, sizeof out, 1);
    EXPECT_EQ(e.changed, UINT_MAX);
}

// UTF-16: the same text as the UTF-8 calls give, as units (utf16Of above).
using Units = Utf16;

// One cb5_decode_utf16 call on exactly the bytes of in with exactly room units
// of room; appends the output.
cb5_result decodeUtf16Once(Table table, cb5_errors errors, const string& in, std::size_t room,
                           Units& out) {
    const auto src = block(in, in.size());
    const std::unique_ptr<std::uint16_t[]> dst(new std::uint16_t[room == 0 ? 1 : room]);
    const cb5_result r = cb5_decode_utf16(
        cb5TableOf(table), errors, in.empty() ? nullptr : src.get(), in.size(), dst.get(), room);
    EXPECT_LE(r.written, room);
    out.insert(out.end(), dst.get(), dst.get() + std::min(r.written, room));
    return r;
}

// Whole, and going on from where each call stopped with rooms from one unit to
// more than the largest unit writes: the UTF-8 call's text, status and offset;
// a call stops for room only where the next unit does not fit (at most 66
// units: a character of two and 64 of colour sequences), and is refused only
// where not even the first fits.
TEST_P(Capi, Utf16IsTheTextOfUtf8) {
    for (const string& in : samples(table())) {
        const Converted want = decodeWhole(table(), errors(), in);
        Units got;
        const cb5_result r =
            decodeUtf16Once(table(), errors(), in, cb5_max_output_utf16(in.size()), got);
        EXPECT_EQ(got, utf16Of(want.out)) << in;
        EXPECT_EQ(r.status, want.status) << in;
        EXPECT_EQ(r.read, want.at) << in;
    }
    for (const string& in : {kTricky, randomText(table(), 99, 500)}) {
        const Converted want = decodeWhole(table(), errors(), in);
        for (std::size_t room = 1; room <= 70; room += room < 8 ? 1 : 29) {
            Units out;
            std::size_t pos = 0;
            cb5_status status = CB5_OUTPUT_FULL;
            std::size_t give = room;
            while (status == CB5_OUTPUT_FULL) {
                const cb5_result r = decodeUtf16Once(table(), errors(), in.substr(pos), give, out);
                status = r.status;
                pos += r.read;
                if (status == CB5_OUTPUT_FULL) {
                    ASSERT_NE(r.read + r.written, 0u) << "room " << give;
                    ASSERT_LT(give - r.written, 66u) << "stopped early, room " << give;
                }
                give = room;
                if (status == CB5_BAD_ARGUMENT) {
                    ASSERT_LT(room, 66u);
                    ASSERT_EQ(r.read + r.written, 0u);
                    status = CB5_OUTPUT_FULL;
                    give = CB5_MIN_ROOM;
                }
            }
            EXPECT_EQ(out, utf16Of(want.out)) << "room " << room;
            EXPECT_EQ(status, want.status) << "room " << room;
            EXPECT_EQ(pos, want.at) << "room " << room;
        }
    }
}

// The UTF-16 calls against the core's encodeUtf16Text, as the tests above
// hold the UTF-8 calls to encodeUtf8Text: one shot with ample room and with
// every room from 0 to 5 going on with cb5_encode_utf16_from; a stream cut at
// every unit, in pieces of 1 to 3 units given the room of
// cb5_encoder_max_output, and a unit at a time with every room from 0 to 5;
// CB5_STRICT stopping at the same unit, its offset and length in units.
TEST(CapiEncodeUtf16, OneShotStreamAndEveryRoom) {
    for (const Utf16& in : encodeSamples16()) {
        for (const cb5_table table : kCb5Tables) {
            for (int k = 0; k < 3; ++k) {
                const cb5_errors errors = errorsOf(k);
                const EncodedText want = coreEncoded(table, errors, in);
                ASSERT_EQ(
                    encodeOneShot(table, errors, in, cb5_max_encoded_utf16(in.size()), want.out),
                    want);
                for (std::size_t cut = 0; cut <= in.size(); ++cut) {
                    ASSERT_EQ(encodeStream(table, errors, in, {cut}, SIZE_MAX, want.out), want)
                        << "cut " << cut;
                }
                for (std::size_t size = 1; size <= 3; ++size) {
                    std::vector<std::size_t> cuts;
                    for (std::size_t c = size; c < in.size(); c += size) {
                        cuts.push_back(c);
                    }
                    ASSERT_EQ(encodeStream(table, errors, in, cuts, SIZE_MAX, want.out), want)
                        << "size " << size;
                }
                if (in.size() > 200) {
                    continue;  // every room on the short ones
                }
                std::vector<std::size_t> ones;
                for (std::size_t c = 1; c < in.size(); ++c) {
                    ones.push_back(c);
                }
                for (std::size_t room = 0; room <= 5; ++room) {
                    ASSERT_EQ(encodeOneShot(table, errors, in, room, want.out), want)
                        << "room " << room;
                    ASSERT_EQ(encodeStream(table, errors, in, ones, room, want.out), want)
                        << "room " << room;
                }
            }
        }
    }
}

// A decoder given every cut of the tricky sample into two pieces, with UTF-16
// calls of random rooms, or UTF-8 and UTF-16 calls in turn: the one-shot text,
// the same held bytes, position and counts as the UTF-8 calls leave.
TEST_P(Capi, Utf16DecoderEverySplitAndCallsOfBothForms) {
    const string& in = kTricky;
    const Converted want = decodeWhole(table(), errors(), in);
    const Units wantUnits = utf16Of(want.out);
    std::uint32_t seed = 5;
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        for (const bool mixed : {false, true}) {
            cb5_decoder d;
            cb5_decoder e;  // the same calls in UTF-8
            ASSERT_EQ(cb5_decoder_init(&d, cb5TableOf(table()), errors()), CB5_OK);
            ASSERT_EQ(cb5_decoder_init(&e, cb5TableOf(table()), errors()), CB5_OK);
            string text;
            Units units;
            std::size_t call = 0;
            for (const int last : {0, 1}) {
                const string whole = last == 0 ? in.substr(0, cut) : in.substr(cut);
                string piece = whole;
                for (;;) {
                    seed = seed * 1103515245u + 12345u;
                    const std::size_t room = CB5_MIN_ROOM + (seed >> 8) % 40;
                    const auto src = block(piece, piece.size());
                    const bool utf8 = mixed && call++ % 2 == 1;
                    cb5_result r{};
                    if (utf8) {
                        const auto dst = block("", 3 * room);
                        r = cb5_decoder_decode(&d, piece.empty() ? nullptr : src.get(),
                                               piece.size(), dst.get(), 3 * room, last);
                        string part(dst.get(), r.written);
                        const Units u = utf16Of(part);
                        units.insert(units.end(), u.begin(), u.end());
                    } else {
                        const std::unique_ptr<std::uint16_t[]> dst(new std::uint16_t[room]);
                        r = cb5_decoder_decode_utf16(&d, piece.empty() ? nullptr : src.get(),
                                                     piece.size(), dst.get(), room, last);
                        units.insert(units.end(), dst.get(), dst.get() + r.written);
                    }
                    piece.erase(0, r.read);
                    if (r.status != CB5_OUTPUT_FULL) {
                        ASSERT_NE(r.status, CB5_BAD_ARGUMENT);
                        break;
                    }
                }
                const auto dst = block("", cb5_decoder_max_output(&e, whole.size()));
                const cb5_result r =
                    cb5_decoder_decode(&e, whole.data(), whole.size(), dst.get(),
                                       cb5_decoder_max_output(&e, whole.size()), last);
                text.append(dst.get(), r.written);
                ASSERT_EQ(d.held_length, e.held_length) << "cut " << cut;
                ASSERT_EQ(std::memcmp(d.held, e.held, d.held_length), 0) << "cut " << cut;
                ASSERT_EQ(d.position, e.position) << "cut " << cut;
                ASSERT_EQ(d.substituted, e.substituted) << "cut " << cut;
                ASSERT_EQ(d.first_substituted, e.first_substituted) << "cut " << cut;
                if (r.status == CB5_INVALID) {
                    break;
                }
            }
            ASSERT_EQ(text, want.out) << "cut " << cut;
            ASSERT_EQ(units, wantUnits) << "cut " << cut;
        }
    }
}

// The UTF-16 calls refuse what the UTF-8 ones refuse; their room figures.
TEST(CapiArguments, Utf16RefusedAndRoom) {
    std::uint16_t dst[4] = {7, 7, 7, 7};
    cb5_decoder d;
    ASSERT_EQ(cb5_decoder_init(&d, CB5_UAO, CB5_SPACE), CB5_OK);
    const cb5_result bad[] = {
        cb5_decode_utf16(CB5_BIG5, CB5_SPACE, nullptr, 1, dst, 4),
        cb5_decode_utf16(CB5_BIG5, CB5_SPACE, "a", 1, nullptr, 1),
        cb5_decode_utf16(CB5_BIG5, CB5_SPACE, "a", 1, nullptr, 0),  // no room for a unit
        cb5_decoder_decode_utf16(nullptr, "a", 1, dst, 4, 1),
        cb5_decoder_decode_utf16(&d, nullptr, 2, dst, 4, 0),
    };
    for (const cb5_result& r : bad) {
        EXPECT_EQ(r.status, CB5_BAD_ARGUMENT);
        EXPECT_EQ(r.read + r.written, 0u);
    }
    EXPECT_EQ(dst[0], 7u);
    EXPECT_EQ(cb5_decode_utf16(CB5_HKSCS, CB5_STRICT, nullptr, 0, nullptr, 0).status, CB5_OK);
    EXPECT_EQ(cb5_max_output_utf16(0), 65u);
    EXPECT_EQ(cb5_max_output_utf16(SIZE_MAX - 65), SIZE_MAX);
    EXPECT_EQ(cb5_max_output_utf16(SIZE_MAX - 64), SIZE_MAX);
    EXPECT_EQ(cb5_max_output_utf16(SIZE_MAX - 66), SIZE_MAX - 1);
    EXPECT_EQ(cb5_decoder_max_output_utf16(nullptr, 3), 68u);
    std::uint16_t out[8];
    cb5_decoder_decode_utf16(&d, "\xA4", 1, out, 8, 0);
    EXPECT_EQ(cb5_decoder_max_output_utf16(&d, 3), 4u);  // the held lead byte and 3
}

// A stream is of one form: the first call that is not refused decides it, and
// the other form's call is refused until cb5_encoder_init starts over. The
// room figures count two bytes a unit.
TEST(CapiEncodeUtf16, OneFormAStreamAndTheRoomFigures) {
    char out[8];
    const std::uint16_t han[] = {0x4E2D, 0xD840};
    cb5_encoder e;
    ASSERT_EQ(cb5_encoder_init(&e, CB5_HKSCS, CB5_SPACE), CB5_OK);
    EXPECT_EQ(cb5_encoder_encode_utf16(&e, han, 2, out, 1, 0).status, CB5_BAD_ARGUMENT);
    cb5_result r = cb5_encoder_encode_utf16(&e, han, 2, out, sizeof out, 0);
    EXPECT_EQ(r.status, CB5_OK);
    EXPECT_EQ(r.read, 2u);
    EXPECT_EQ(string(out, r.written), "\xA4\xA4");
    EXPECT_EQ(e.held_length, 1u);
    EXPECT_EQ(e.position, 1u);
    EXPECT_EQ(cb5_encoder_max_output(&e, 3), 8u);
    EXPECT_EQ(cb5_encoder_encode(&e, "a", 1, out, sizeof out, 1).status, CB5_BAD_ARGUMENT);
    r = cb5_encoder_encode_utf16(&e, nullptr, 0, out, sizeof out, 1);
    EXPECT_EQ(string(out, r.written), "?");  // the high surrogate alone
    EXPECT_EQ(e.substituted, 1u);
    EXPECT_EQ(e.first_substituted, 1u);
    ASSERT_EQ(cb5_encoder_init(&e, CB5_HKSCS, CB5_SPACE), CB5_OK);
    EXPECT_EQ(cb5_encoder_encode(&e, "\xE4", 1, out, sizeof out, 0).status, CB5_OK);
    EXPECT_EQ(cb5_encoder_encode_utf16(&e, han, 1, out, sizeof out, 1).status, CB5_BAD_ARGUMENT);

    EXPECT_EQ(cb5_max_encoded_utf16(0), 2u);
    EXPECT_EQ(cb5_max_encoded_utf16(SIZE_MAX / 2 - 1), SIZE_MAX - 1);
    EXPECT_EQ(cb5_max_encoded_utf16(SIZE_MAX / 2), SIZE_MAX);
    EXPECT_EQ(cb5_encode_utf16(CB5_BIG5, CB5_SPACE, nullptr, 1, out, sizeof out).status,
              CB5_BAD_ARGUMENT);
    EXPECT_EQ(cb5_encode_utf16_from(CB5_BIG5, CB5_SPACE, han, 2, 3, out, sizeof out).status,
              CB5_BAD_ARGUMENT);
    // The one-way rows are counted as the UTF-8 calls count them.
    const std::uint16_t dagger[] = {'a', 0x2020};
    ASSERT_EQ(cb5_encoder_init(&e, CB5_UAO, CB5_REPLACE), CB5_OK);
    r = cb5_encoder_encode_utf16(&e, dagger, 2, out, sizeof out, 1);
    EXPECT_EQ(string(out, r.written), "a\xA1\xCF");
    EXPECT_EQ(e.changed, 1u);
    r = cb5_encode_utf16(CB5_UAO, CB5_STRICT, dagger, 2, out, sizeof out);
    EXPECT_EQ(r.status, CB5_INVALID);
    EXPECT_EQ(r.read, 1u);
    EXPECT_EQ(r.bad_length, 1u);
}

// The detector answers the same whatever the pieces: every text cut at every
// place, and fed a byte at a time (colour sequences after a lead byte, a UTF-8
// sequence and a lead byte at the end of a piece wait for the next).
TEST(CapiDetector, EveryCutGivesTheWholeAnswer) {
    const std::string texts[] = {
        "\xa4\xa4\x1b[1;33m\xa4\xe5\x1b[m \xa6r\x87\x40\xc6\xe7\x80\xff\xa4",  // Big5, colours
        "\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80",                            // UTF-8
        "\xa4\x1b[1;3\xa4\x1b[" + std::string(70, '1') + "m\xa4\xa4",  // runs cut or too long
    };
    const auto detect = [](const std::vector<std::string>& pieces) {
        cb5_detector d;
        EXPECT_EQ(cb5_detector_init(&d), CB5_OK);
        for (const std::string& p : pieces) {
            EXPECT_EQ(cb5_detector_feed(&d, p.data(), p.size()), CB5_OK);
        }
        cb5_detection r{};
        EXPECT_EQ(cb5_detector_result(&d, &r), CB5_OK);
        char line[512];
        cb5_detection_text(&r, line, sizeof line);
        return std::string(line);
    };
    for (const std::string& text : texts) {
        const std::string whole = detect({text});
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            EXPECT_EQ(detect({text.substr(0, cut), text.substr(cut)}), whole) << cut;
        }
        std::vector<std::string> bytes;
        for (char c : text) {
            bytes.emplace_back(1, c);
        }
        EXPECT_EQ(detect(bytes), whole);
    }
    // 80 alone and the pair FF A4: two units without a character in 6 pairs.
    EXPECT_EQ(detect({texts[0]})
                  .rfind("unknown (not Big5: 2 units without a character, the "
                         "fewest, under convertBig5UAO; 5 of 6 pairs",
                         0),
              0u);
    EXPECT_EQ(detect({texts[1]}), "utf-8 (3 UTF-8 characters, every byte 80..FF in one)");
}

// A detector not set up, NULL pointers and an answer that names none are refused;
// the line is cut to the room with a NUL and its whole length returned.
TEST(CapiDetector, RefusedAndCut) {
    cb5_detector d{};
    cb5_detection r{};
    EXPECT_EQ(cb5_detector_feed(&d, "a", 1), CB5_BAD_ARGUMENT);
    EXPECT_EQ(cb5_detector_result(&d, &r), CB5_BAD_ARGUMENT);
    EXPECT_EQ(cb5_detector_init(nullptr), CB5_BAD_ARGUMENT);
    ASSERT_EQ(cb5_detector_init(&d), CB5_OK);
    EXPECT_EQ(cb5_detector_feed(&d, nullptr, 1), CB5_BAD_ARGUMENT);
    EXPECT_EQ(cb5_detector_feed(&d, nullptr, 0), CB5_OK);
    EXPECT_EQ(cb5_detector_result(&d, nullptr), CB5_BAD_ARGUMENT);
    ASSERT_EQ(cb5_detector_result(&d, &r), CB5_OK);
    EXPECT_EQ(r.answer, CB5_DETECT_BIG5);
    char line[8];
    const std::size_t n = cb5_detection_text(&r, line, sizeof line);
    EXPECT_EQ(n, std::strlen("convertBig5 (ASCII only, which the three programs read alike)"));
    EXPECT_STREQ(line, "convert");
    EXPECT_EQ(cb5_detection_text(&r, nullptr, 0), n);
    EXPECT_EQ(cb5_detection_text(nullptr, line, sizeof line), 0u);
    const int bad = 7;
    std::memcpy(&r.answer, &bad, sizeof bad);
    EXPECT_EQ(cb5_detection_text(&r, line, sizeof line), 0u);
}
