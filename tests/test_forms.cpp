// The forms other than UTF-8 (UTF-16, and the Latin-1, UCS-2 and UCS-4 of a
// Python str) against the UTF-8 of the same input, read back as characters:
// with each table and each kernel, every pair, mixed text whole and cut at
// every offset as a stream, each substitute. The UTF-8 conversion is tested
// against the reference converter (test_decode).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "convert_helpers.h"
#include "decode/convert.h"
#include "kernels/kernels.h"
#include "reference.h"

namespace {

using reference::Table;
using std::string;
using Chars = std::vector<std::uint32_t>;

// The characters of well-formed UTF-8.
Chars charsOfUtf8(const string& s) {
    Chars out;
    for (std::size_t k = 0; k < s.size();) {
        const auto b = static_cast<unsigned char>(s[k]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t c = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
        for (std::size_t j = 1; j < n; ++j) {
            c = c << 6 | (static_cast<unsigned char>(s[k + j]) & 0x3Fu);
        }
        out.push_back(c);
        k += n;
    }
    return out;
}

enum class Form { Utf16, Latin1, Ucs2, Ucs4 };

// One conversion to a form: its characters (UTF-16 read back, its surrogate
// pairs as one) and its progress.
struct Decoded {
    Chars chars;
    Big5Progress p;
    bool wellFormed;  // UTF-16: no lone surrogate
};

template <typename Unit, class Convert>
Decoded decodeWith(const string& in, Convert convert) {
    // Heap blocks of the exact sizes: a read or write past them is stopped.
    const std::unique_ptr<char[]> src(new char[in.empty() ? 1 : in.size()]);
    std::memcpy(src.get(), in.data(), in.size());
    const auto room = static_cast<std::size_t>(big5UnitRoom(static_cast<std::int64_t>(in.size())));
    const std::unique_ptr<Unit[]> dst(new Unit[room == 0 ? 1 : room]);
    Decoded d{{}, convert(src.get(), static_cast<std::int32_t>(in.size()), dst.get()), true};
    for (std::int32_t k = 0; k < d.p.written; ++k) {
        d.chars.push_back(dst[static_cast<std::size_t>(k)]);
    }
    return d;
}

Decoded decodeForm(Form form, Table table, const string& in, bool stream, const string& sub) {
    const Big5Table t = tableOf(table);
    const Big5Substitute s = substituteOf(sub);
    switch (form) {
        case Form::Utf16: {
            Decoded d = decodeWith<std::uint16_t>(
                in, [&](const char* src, std::int32_t len, std::uint16_t* dst) {
                    return convertBig5Utf16(t, src, len, dst, stream, s);
                });
            Chars joined;
            for (std::size_t k = 0; k < d.chars.size(); ++k) {
                const std::uint32_t u = d.chars[k];
                if (u >= 0xD800 && u < 0xDC00 && k + 1 < d.chars.size() &&
                    d.chars[k + 1] >= 0xDC00 && d.chars[k + 1] < 0xE000) {
                    joined.push_back(0x10000 + ((u - 0xD800) << 10) + (d.chars[++k] - 0xDC00));
                } else {
                    d.wellFormed = d.wellFormed && (u < 0xD800 || u >= 0xE000);
                    joined.push_back(u);
                }
            }
            d.chars = joined;
            return d;
        }
        case Form::Latin1:
            return decodeWith<std::uint8_t>(
                in, [&](const char* src, std::int32_t len, std::uint8_t* dst) {
                    return convertBig5Latin1(t, src, len, dst, stream, s);
                });
        case Form::Ucs2:
            return decodeWith<std::uint16_t>(
                in, [&](const char* src, std::int32_t len, std::uint16_t* dst) {
                    return convertBig5Ucs2(t, src, len, dst, stream, s);
                });
        case Form::Ucs4:
            break;
    }
    return decodeWith<std::uint32_t>(in,
                                     [&](const char* src, std::int32_t len, std::uint32_t* dst) {
                                         return convertBig5Ucs4(t, src, len, dst, stream, s);
                                     });
}

// A str as a binding builds it: Latin-1 first, and from a stop in front of a
// unit it cannot hold the rest in the next wider form. The characters, the
// progress of the whole (read and the substitutes counted over the pieces) and
// the form it ended in.
struct StrDecoded {
    Chars chars;
    Big5Progress p;
    Form form;
};

StrDecoded decodeStr(Table table, const string& in, bool stream, const string& sub) {
    StrDecoded s{{}, {}, Form::Latin1};
    s.p.firstOffset = -1;
    std::int32_t at = 0;
    for (;;) {
        const Decoded d =
            decodeForm(s.form, table, in.substr(static_cast<std::size_t>(at)), stream, sub);
        s.chars.insert(s.chars.end(), d.chars.begin(), d.chars.end());
        if (s.p.firstOffset < 0 && d.p.firstOffset >= 0) {
            s.p.firstOffset = at + d.p.firstOffset;
            s.p.firstLength = d.p.firstLength;
            s.p.firstKind = d.p.firstKind;
        }
        s.p.invalid += d.p.invalid;
        at += d.p.read;
        if (d.p.stop != ConvertStop::Wider || s.form == Form::Ucs4) {
            s.p.stop = d.p.stop;
            break;
        }
        s.form = s.form == Form::Latin1 ? Form::Ucs2 : Form::Ucs4;
    }
    s.p.read = at;
    return s;
}

// The narrowest str form that holds chars.
Form narrowestFor(const Chars& chars) {
    std::uint32_t most = 0;
    for (const std::uint32_t c : chars) {
        most = c > most ? c : most;
    }
    return most <= 0xFF ? Form::Latin1 : most <= 0xFFFF ? Form::Ucs2 : Form::Ucs4;
}

// What differs between in converted to UTF-8 and to the forms (empty: nothing).
string differences(Table table, const string& in, bool stream, const string& sub) {
    string utf8;
    const Big5Progress want = convertTextOnce(table, in, stream, sub, utf8);
    const Chars chars = charsOfUtf8(utf8);
    string why;
    const auto sameProgress = [&want](const Big5Progress& p) {
        return p.read == want.read && p.stop == want.stop && p.invalid == want.invalid &&
               p.firstOffset == want.firstOffset && p.firstLength == want.firstLength;
    };
    for (const Form form : {Form::Utf16, Form::Ucs4}) {
        const Decoded d = decodeForm(form, table, in, stream, sub);
        if (d.chars != chars || !sameProgress(d.p) || !d.wellFormed) {
            why += form == Form::Utf16 ? " utf16" : " ucs4";
        }
    }
    const StrDecoded s = decodeStr(table, in, stream, sub);
    if (s.chars != chars || !sameProgress(s.p) || s.form != narrowestFor(chars)) {
        why += " str";
    }
    return why;
}

// Each test runs with each table and each kernel.
class Forms : public ::testing::TestWithParam<std::tuple<Table, const Kernel*>> {
protected:
    static Table table() { return std::get<0>(GetParam()); }

private:
    KernelScope kernel_{*std::get<1>(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(
    All, Forms,
    ::testing::Combine(::testing::ValuesIn(reference::kTables),
                       ::testing::ValuesIn(kernelsToTest())),
    [](const ::testing::TestParamInfo<std::tuple<Table, const Kernel*>>& info) {
        return string(reference::tableName(std::get<0>(info.param))) + "_" +
               std::get<1>(info.param)->name;
    });

// Every byte pair after a lead byte, followed by a marker, alone and with a
// colour sequence between its two bytes; and all pairs in one text, between
// runs of ASCII, so that the kernels' blocks take them.
TEST_P(Forms, EveryPairAsUtf8Gives) {
    int wrong = 0;
    string all;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const string pair = {static_cast<char>(lead), static_cast<char>(trail)};
            wrong += !differences(table(), pair + "z", false, " ").empty();
            wrong +=
                !differences(table(), pair.substr(0, 1) + "\x1B[0;1;37m" + pair.substr(1) + "z",
                             false, " ")
                     .empty();
            all += pair;
        }
        all += "\nsome ASCII between the rows\n";
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(differences(table(), all, false, " "), "");
    EXPECT_EQ(differences(table(), all, false, "\xEF\xBF\xBD"), "");
}

// Text of every kind of unit: ASCII, pairs of the table (with characters
// beyond U+FFFF and pairs for two characters in HKSCS, Latin-1 letters),
// colour sequences, two-colour characters, units with no character, a lead
// byte at the end.
const string& mixedFixture() {
    static const string s = [] {
        string t = "plain \xA4\xA4\xA4\xE5 text\n\x1B[1;33m\xA4\x40\xB0\xEA\x1B[m\xA6\x72 ";
        t += "\x88\x62\x88\x66\x88\x40\x87\x40\x95\xCA\xF9\xFE\xA3\xE1 \x80\xFF\xA4\n\xC8\x41";
        t += "\xA4\x1B[31m\xA4\xA4\x1B[1;32;40m\xE5 \x81\x1B[31m\x40 \xA4\x1B[31\xA4";
        for (int k = 0; k < 24; ++k) {
            t += "\xA4\xA4\xA4\xE5\xB0\xEA";  // a run for the blocks of pairs
        }
        t += "0123456789abcdefghijklmnopqrstuvwxyz0123456789\x88\x62\xFA\x40\xA4";
        return t;
    }();
    return s;
}

TEST_P(Forms, MixedTextWholeAndAsAStreamCutAtEveryOffset) {
    const string& in = mixedFixture();
    for (const char* sub : {" ", "\xEF\xBF\xBD", ""}) {
        SCOPED_TRACE(string("substitute length ") + std::to_string(std::strlen(sub)));
        EXPECT_EQ(differences(table(), in, false, sub), "");
        EXPECT_EQ(differences(table(), in, true, sub), "");
        // From every offset on, as a new whole input (where a caller goes on
        // after a stop), and held bytes: the stream form of a prefix, then the
        // rest after what it left.
        int wrong = 0;
        for (std::size_t cut = 0; cut <= in.size(); ++cut) {
            wrong += !differences(table(), in.substr(cut), false, sub).empty();
            if (*sub == '\0') {
                continue;  // the strict stop: tested whole above
            }
            string utf8;
            const Big5Progress head = convertTextOnce(table(), in.substr(0, cut), true, sub, utf8);
            convertTextOnce(table(), in.substr(static_cast<std::size_t>(head.read)), false, sub,
                            utf8);
            Chars got;
            for (const Form form : {Form::Utf16, Form::Ucs4}) {
                const Decoded a = decodeForm(form, table(), in.substr(0, cut), true, sub);
                const Decoded b = decodeForm(
                    form, table(), in.substr(static_cast<std::size_t>(a.p.read)), false, sub);
                got = a.chars;
                got.insert(got.end(), b.chars.begin(), b.chars.end());
                wrong += a.p.read != head.read || got != charsOfUtf8(utf8);
            }
            const StrDecoded a = decodeStr(table(), in.substr(0, cut), true, sub);
            const StrDecoded b =
                decodeStr(table(), in.substr(static_cast<std::size_t>(a.p.read)), false, sub);
            got = a.chars;
            got.insert(got.end(), b.chars.begin(), b.chars.end());
            wrong += a.p.read != head.read || got != charsOfUtf8(utf8);
        }
        EXPECT_EQ(wrong, 0);
    }
}

// One conversion of in (a whole input) to UTF-8 (Unit char), UTF-16 or UCS-4
// into a heap block of exactly room units: what it wrote and its progress.
template <typename Unit>
std::pair<std::vector<Unit>, Big5Progress> decodeInRoom(Table table, const string& in,
                                                        const string& sub, std::int32_t room) {
    const std::unique_ptr<char[]> src(new char[in.empty() ? 1 : in.size()]);
    std::memcpy(src.get(), in.data(), in.size());
    const std::unique_ptr<Unit[]> dst(new Unit[room == 0 ? 1 : static_cast<std::size_t>(room)]);
    const Big5Table t = tableOf(table);
    const auto len = static_cast<std::int32_t>(in.size());
    Big5Progress p{};
    if constexpr (sizeof(Unit) == 1) {
        p = convertBig5Text(t, src.get(), len, dst.get(), false, substituteOf(sub), room);
    } else if constexpr (sizeof(Unit) == 2) {
        p = convertBig5Utf16(t, src.get(), len, dst.get(), false, substituteOf(sub), room);
    } else {
        p = convertBig5Ucs4(t, src.get(), len, dst.get(), false, substituteOf(sub), room);
    }
    return {std::vector<Unit>(dst.get(), dst.get() + p.written), p};
}

// With every room up to the whole output, the conversion stops in front of
// the first unit that does not fit: what it wrote is the start of the whole
// output, that unit alone does not fit in what is left, and the rest of the
// input converts to the rest. The kernels' blocks meet the bound at every
// place of a run.
template <typename Unit>
int wrongInRoom(Table table, const string& in, const string& sub) {
    const auto whole = decodeInRoom<Unit>(table, in, sub, static_cast<std::int32_t>(4 * in.size()));
    const auto size = static_cast<std::int32_t>(whole.first.size());
    int wrong = 0;
    for (std::int32_t room = 0; room <= size; ++room) {
        const auto e = decodeInRoom<Unit>(table, in, sub, room);
        const string rest = in.substr(static_cast<std::size_t>(e.second.read));
        const auto r = decodeInRoom<Unit>(table, rest, sub, size);
        const auto next = decodeInRoom<Unit>(table, rest, sub, room - e.second.written);
        std::vector<Unit> joined = e.first;
        joined.insert(joined.end(), r.first.begin(), r.first.end());
        const bool full = e.second.stop == ConvertStop::OutputFull;
        wrong += e.second.written > room || full != (room < size) || joined != whole.first ||
                 e.second.invalid + r.second.invalid != whole.second.invalid ||
                 (full && (next.second.written != 0 || next.second.read != 0));
    }
    return wrong;
}

TEST_P(Forms, RoomStopsInFrontOfTheUnitThatDoesNotFit) {
    string in = mixedFixture() + string(130, 'x');
    for (int k = 0; k < 40; ++k) {
        in += "\xA4\xA4\xB0\xEA";
    }
    in += "\xFA\x40\x88\x62\xA4";
    for (const char* sub : {" ", "\xEF\xBF\xBD"}) {
        SCOPED_TRACE(string("substitute length ") + std::to_string(std::strlen(sub)));
        EXPECT_EQ(wrongInRoom<char>(table(), in, sub), 0);
        EXPECT_EQ(wrongInRoom<std::uint16_t>(table(), in, sub), 0);
        EXPECT_EQ(wrongInRoom<std::uint32_t>(table(), in, sub), 0);
    }
}

// Long text of the shapes the kernels take apart (runs of ASCII and pairs of
// every length), built from the table's own codes.
TEST_P(Forms, LongRunsOfEveryLength) {
    std::vector<unsigned> codes;
    for (unsigned code = 0x8140; code <= 0xFEFE; code += 37) {
        if (!reference::characterOf(table(), code).empty()) {
            codes.push_back(code);
        }
    }
    string in;
    std::size_t next = 0;
    for (int run = 0; run < 80; ++run) {
        for (int k = 0; k < run; ++k) {
            const unsigned code = codes[next++ % codes.size()];
            in += static_cast<char>(code >> 8);
            in += static_cast<char>(code & 0xFF);
        }
        in.append(static_cast<std::size_t>(run % 37), static_cast<char>('a' + run % 26));
    }
    EXPECT_EQ(differences(table(), in, false, " "), "");
}

}  // namespace
