// The encoder from every form of text (UTF-16, Latin-1, UCS-2, UCS-4) against
// the encoder from UTF-8 of the same text: every code point of each table, the
// pairs, surrogates, the byte order mark, strict mode and its positions, and
// streams cut at every unit, in every path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encode/encode.h"
#include "kernels/encode_paths.h"
#include "tables/encode_table.h"
#include "utf8.h"
#include "variants/variants.h"

namespace {

enum class Form : std::uint8_t { Utf16, Latin1, Ucs2, Ucs4 };

struct FormName {
    Form form;
    const char* name;
    std::uint32_t last;  // the last code point it holds
};

const FormName kForms[] = {{Form::Utf16, "utf16", 0x10FFFF},
                           {Form::Latin1, "latin1", 0xFF},
                           {Form::Ucs2, "ucs2", 0xFFFF},
                           {Form::Ucs4, "ucs4", 0x10FFFF}};

const struct {
    const char* name;
    EncodeTable (*table)();
} kTables[] = {{"big5", kVariants[0].encodeTable},
               {"uao", kVariants[1].encodeTable},
               {"hkscs", kVariants[2].encodeTable}};

// An item of a text: a code point, or (notText) a unit that is not text: a
// surrogate alone, or in UCS-4 a value past U+10FFFF. UTF-8 has no such unit,
// so the text in UTF-8 has the byte FF for it, a piece that is not UTF-8 of
// one byte, which the encoder takes the same way.
struct Item {
    std::uint32_t value;
    bool notText;
};

using Text = std::vector<Item>;

Text chars(std::initializer_list<std::uint32_t> cs) {
    Text t;
    for (const std::uint32_t c : cs) {
        t.push_back({c, false});
    }
    return t;
}

std::string utf8Of(const Text& text) {
    std::string s;
    for (const Item& i : text) {
        if (i.notText) {
            s += '\xFF';
            continue;
        }
        std::uint8_t b[4] = {};
        s.append(reinterpret_cast<const char*>(b),
                 static_cast<std::size_t>(encodeUtf8(i.value, b)));
    }
    return s;
}

// The units of item i in form f (a pair of surrogates for a UTF-16 character
// past U+FFFF).
std::vector<std::uint32_t> unitsOf(Form f, const Item& i) {
    if (f == Form::Utf16 && !i.notText && i.value > 0xFFFF) {
        const std::uint32_t v = i.value - 0x10000;
        return {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)};
    }
    return {i.value};
}

// The offsets of the items in UTF-8 bytes and in units of f, one past the last
// at the end.
struct Offsets {
    std::vector<std::int32_t> utf8;
    std::vector<std::int32_t> units;
};

Offsets offsetsOf(Form f, const Text& text) {
    Offsets o{{0}, {0}};
    for (const Item& i : text) {
        o.utf8.push_back(o.utf8.back() + static_cast<std::int32_t>(utf8Of({i}).size()));
        o.units.push_back(o.units.back() + static_cast<std::int32_t>(unitsOf(f, i).size()));
    }
    return o;
}

struct Encoded {
    std::string out;
    Big5Progress p;
};

// Encodes units (each of f's width) from a source and into a destination of
// exactly the sizes the contract gives, so that AddressSanitizer catches a
// read past the input or a write past the room.
Encoded encodeUnits(Form f, const EncodeTable& t, const std::vector<std::uint32_t>& units,
                    EncodeMode mode) {
    const std::size_t n = units.size();
    const auto len = static_cast<std::int32_t>(n);
    const auto room = static_cast<std::size_t>(encodeUnitsRoom(len));
    const std::unique_ptr<char[]> dst(new char[room == 0 ? 1 : room]);
    Big5Progress p{};
    if (f == Form::Latin1) {
        const std::unique_ptr<unsigned char[]> src(new unsigned char[n == 0 ? 1 : n]);
        for (std::size_t k = 0; k < n; ++k) {
            src[k] = static_cast<unsigned char>(units[k]);
        }
        p = encodeLatin1Text(t, src.get(), len, dst.get(), mode);
    } else if (f == Form::Ucs4) {
        const std::unique_ptr<std::uint32_t[]> src(new std::uint32_t[n == 0 ? 1 : n]);
        std::copy(units.begin(), units.end(), src.get());
        p = encodeUcs4Text(t, src.get(), len, dst.get(), mode);
    } else {
        const std::unique_ptr<std::uint16_t[]> src(new std::uint16_t[n == 0 ? 1 : n]);
        for (std::size_t k = 0; k < n; ++k) {
            src[k] = static_cast<std::uint16_t>(units[k]);
        }
        p = f == Form::Utf16 ? encodeUtf16Text(t, src.get(), len, dst.get(), mode)
                             : encodeUcs2Text(t, src.get(), len, dst.get(), mode);
    }
    EXPECT_GE(p.read, 0);
    EXPECT_LE(p.read, len);
    EXPECT_LE(static_cast<std::size_t>(p.written), room);
    return {std::string(dst.get(), static_cast<std::size_t>(p.written)), p};
}

std::vector<std::uint32_t> unitsOfText(Form f, const Text& text) {
    std::vector<std::uint32_t> u;
    for (const Item& i : text) {
        const std::vector<std::uint32_t> v = unitsOf(f, i);
        u.insert(u.end(), v.begin(), v.end());
    }
    return u;
}

Encoded encodeUtf8(const EncodeTable& t, const std::string& in, EncodeMode mode) {
    std::vector<char> dst(in.size() + 1);
    const Big5Progress p =
        encodeUtf8Text(t, in.data(), static_cast<std::int32_t>(in.size()), dst.data(), mode);
    return {std::string(dst.data(), static_cast<std::size_t>(p.written)), p};
}

// The item that starts at offset in offsets (-1 for -1); fails when none does.
std::int32_t itemAt(const std::vector<std::int32_t>& offsets, std::int32_t offset) {
    if (offset < 0) {
        return -1;
    }
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        if (offsets[k] == offset) {
            return static_cast<std::int32_t>(k);
        }
    }
    ADD_FAILURE() << "no item starts at " << offset;
    return -2;
}

// Where a and b first differ, with the bytes there in hex; "" when they are
// the same (a failure shows that, not two long strings).
std::string firstDifference(const std::string& a, const std::string& b) {
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) {
        ++k;
    }
    if (k == a.size() && k == b.size()) {
        return "";
    }
    std::string d = "at byte " + std::to_string(k) + ":";
    for (const std::string* s : {&a, &b}) {
        d += " [";
        for (std::size_t i = k; i < k + 6 && i < s->size(); ++i) {
            static const char digits[] = "0123456789ABCDEF";
            const auto c = static_cast<unsigned char>((*s)[i]);
            d += {digits[c >> 4], digits[c & 15], ' '};
        }
        d += "]";
    }
    return d;
}

// text in form f encodes as its UTF-8 does, whole with mode: the same bytes,
// counts and kinds, and offsets and lengths at the same items.
void expectAsUtf8(Form f, const EncodeTable& t, const Text& text, EncodeMode mode) {
    const Encoded want = encodeUtf8(t, utf8Of(text), mode);
    const Encoded got = encodeUnits(f, t, unitsOfText(f, text), mode);
    const Offsets o = offsetsOf(f, text);
    ASSERT_EQ(firstDifference(got.out, want.out), "");
    EXPECT_EQ(itemAt(o.units, got.p.read), itemAt(o.utf8, want.p.read));
    EXPECT_EQ(got.p.stop == ConvertStop::AtUnit, want.p.stop == ConvertStop::AtUnit);
    EXPECT_EQ(got.p.noCode, want.p.noCode);
    EXPECT_EQ(got.p.invalid, want.p.invalid);
    EXPECT_EQ(got.p.changed, want.p.changed);
    EXPECT_EQ(got.p.firstKind, want.p.firstKind);
    EXPECT_EQ(got.p.firstCodePoint, want.p.firstCodePoint);
    const std::int32_t first = itemAt(o.units, got.p.firstOffset);
    EXPECT_EQ(first, itemAt(o.utf8, want.p.firstOffset));
    if (first >= 0) {
        EXPECT_EQ(got.p.firstLength, o.units[static_cast<std::size_t>(first) + 1] -
                                         o.units[static_cast<std::size_t>(first)]);
    }
    EXPECT_EQ(itemAt(o.units, got.p.firstChangedOffset), itemAt(o.utf8, want.p.firstChangedOffset));
    EXPECT_EQ(got.p.firstChangedCodePoint, want.p.firstChangedCodePoint);
    EXPECT_EQ(got.p.firstChangedCode, want.p.firstChangedCode);
}

// Feeds units in the pieces that cuts make, as a stream: what a call leaves
// comes in front of the next piece (kEncodeMaxHeldUnits at most), the last
// call ends the text. Returns all that was written.
std::string encodeStream(Form f, const EncodeTable& t, const std::vector<std::uint32_t>& units,
                         const std::vector<std::size_t>& cuts) {
    std::vector<std::uint32_t> held;
    std::string out;
    bool start = true;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k] : units.size();
        std::vector<std::uint32_t> in = held;
        in.insert(in.end(), units.begin() + static_cast<std::ptrdiff_t>(from),
                  units.begin() + static_cast<std::ptrdiff_t>(to));
        const bool last = k == cuts.size();
        const Encoded e = encodeUnits(f, t, in, {!last, false, start});
        start = start && e.p.read == 0;
        out += e.out;
        held.assign(in.begin() + e.p.read, in.end());
        EXPECT_LE(held.size(), static_cast<std::size_t>(kEncodeMaxHeldUnits));
        from = to;
    }
    EXPECT_TRUE(held.empty());
    return out;
}

std::vector<const EncodePath*> pathsToTest() {
    const EncodePathList list = availableEncodePaths();
    return {list.paths, list.paths + list.count};
}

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

// Every code point each form holds, in order after an 'a' (so that U+FEFF is
// not the start of the text), in every path: the blocks meet every character
// of the tables, those with no code, the one-way rows and the surrogates (in
// UTF-16 each alone, so an 'a' parts the last high one from the first low one).
TEST(EncoderForms, EveryCodePointAsUtf8) {
    for (const EncodePath* path : pathsToTest()) {
        const PathScope scope(*path);
        for (const auto& tab : kTables) {
            const EncodeTable t = tab.table();
            for (const FormName& f : kForms) {
                SCOPED_TRACE(std::string(path->name) + " " + tab.name + " " + f.name);
                Text text = chars({'a'});
                for (std::uint32_t c = 0; c <= f.last; ++c) {
                    const bool surrogate = (c & 0xFFFFF800u) == 0xD800u;
                    if (f.form == Form::Utf16 && c == 0xDC00) {
                        text.push_back({'a', false});  // U+DBFF and U+DC00 would make a pair
                    }
                    text.push_back({c, surrogate});
                }
                if (f.form == Form::Ucs4) {
                    text.push_back({0x110000, true});
                    text.push_back({0xFFFFFFFF, true});
                }
                expectAsUtf8(f.form, t, text, {false, false, true});
                expectAsUtf8(f.form, t, text, {false, true, true});
            }
        }
    }
}

// Small texts of pairs, surrogates, the byte order mark and one-way rows, each
// whole, strict, and as a stream cut at every unit.
TEST(EncoderForms, CasesWholeStrictAndAtEveryCut) {
    const Item lowAlone = {0xDC00, true};
    const Item highAlone = {0xD800, true};
    const Text cases[] = {
        chars({0xCA, 0x304, 0xCA, 0x30C, 0xEA, 0x304, 0xEA, 0x30C}),
        chars({0xCA, 0xCA, 0x304, 'a', 0xCA}),
        chars({0xCA, 0x20021, 0xEA, 0x1F600, 0xCA}),
        chars({0xFEFF, 'a', 0xFEFF, 0x4E2D}),
        chars({0xFEFF}),
        {{0x4E2D, false}, highAlone, {'a', false}, lowAlone, {0x20021, false}, highAlone},
        {highAlone, {0xCA, false}, lowAlone, {0x304, false}, highAlone},
        chars({0x2020, 0xA9, 0xFF5E, 0xA3, 0xFFFD, 0x4E2D, 0x1F600, 0x10FFFF}),
    };
    for (const EncodePath* path : pathsToTest()) {
        const PathScope scope(*path);
        for (const auto& tab : kTables) {
            const EncodeTable t = tab.table();
            for (const FormName& f : kForms) {
                for (std::size_t k = 0; k < std::size(cases); ++k) {
                    Text text;
                    for (const Item& i : cases[k]) {
                        text.push_back(f.form == Form::Latin1 && i.value > 0xFF ? Item{'?', false}
                                       : f.form == Form::Ucs2 && i.value > 0xFFFF
                                           ? Item{0xFFFD, false}
                                           : i);
                    }
                    SCOPED_TRACE(std::string(path->name) + " " + tab.name + " " + f.name +
                                 " case " + std::to_string(k));
                    expectAsUtf8(f.form, t, text, {false, false, true});
                    expectAsUtf8(f.form, t, text, {false, true, true});
                    expectAsUtf8(f.form, t, text, {false, true, false});
                    const std::string whole = encodeUtf8(t, utf8Of(text), {false, false, true}).out;
                    const std::vector<std::uint32_t> units = unitsOfText(f.form, text);
                    for (std::size_t cut = 0; cut <= units.size(); ++cut) {
                        EXPECT_EQ(firstDifference(encodeStream(f.form, t, units, {cut}), whole), "")
                            << "cut " << cut;
                    }
                }
            }
        }
    }
}

// What UTF-8 cannot show: a UTF-16 pair of surrogates is one character, in
// UCS-2 two units that are not text; a high surrogate at the end of a stream
// waits for its low one, at the end of the text it is not text.
TEST(EncoderForms, SurrogatesOfUtf16AndUcs2) {
    const EncodeTable t = variantOf("convertBig5HKSCS").encodeTable();
    const std::string code = {static_cast<char>(encodeCode(t, 0x20021) >> 8),
                              static_cast<char>(encodeCode(t, 0x20021) & 0xFF)};
    const std::vector<std::uint32_t> pair = {0xD840, 0xDC21};
    EXPECT_EQ(encodeUnits(Form::Utf16, t, pair, {false, false, true}).out, code);
    const Encoded ucs2 = encodeUnits(Form::Ucs2, t, pair, {false, false, true});
    EXPECT_EQ(ucs2.out, "??");
    EXPECT_EQ(ucs2.p.invalid, 2);
    const Encoded held = encodeUnits(Form::Utf16, t, {'a', 0xD840}, {true, false, true});
    EXPECT_EQ(held.out, "a");
    EXPECT_EQ(held.p.read, 1);
    const Encoded end = encodeUnits(Form::Utf16, t, {'a', 0xD840}, {false, true, true});
    EXPECT_TRUE(end.p.stop == ConvertStop::AtUnit);
    EXPECT_EQ(end.p.read, 1);
    EXPECT_EQ(end.p.firstLength, 1);
    EXPECT_EQ(end.p.firstKind, SubstituteKind::Invalid);
}

// Random texts of rows, ASCII runs, pairs and units that are not text, long
// enough for every block at every alignment, whole and in random pieces.
TEST(EncoderForms, RandomTextsWholeAndInPieces) {
    const std::uint32_t some[] = {0x4E2D, 0x6587, 0x3001, 0xFF0C, 0xA7,    0xB0,    0xD7,
                                  0xCA,   0x304,  0xEA,   0x30C,  0x20021, 0x2A6A5, 0x1F600,
                                  0xFFFD, 0x2020, 0x410,  0x3B1,  0x5D0,   0xE9,    0xFEFF};
    for (const EncodePath* path : pathsToTest()) {
        const PathScope scope(*path);
        for (const auto& tab : kTables) {
            const EncodeTable t = tab.table();
            for (const FormName& f : kForms) {
                SCOPED_TRACE(std::string(path->name) + " " + tab.name + " " + f.name);
                std::mt19937 rng(2027);
                for (int round = 0; round < 4; ++round) {
                    Text text;
                    while (text.size() < 4000) {
                        const auto kind = rng() % 100;
                        if (kind < 60) {
                            text.push_back({some[rng() % std::size(some)], false});
                        } else if (kind < 95) {
                            const std::size_t n = rng() % (kind < 90 ? 3 : 70) + 1;
                            for (std::size_t k = 0; k < n; ++k) {
                                text.push_back(
                                    {static_cast<std::uint32_t>('!' + rng() % 90), false});
                            }
                        } else {
                            text.push_back(
                                {static_cast<std::uint32_t>(0xDC00 + rng() % 0x400), true});
                        }
                        if (text.back().value > f.last) {
                            text.back() = {f.form == Form::Latin1 ? 0xA7u : 0xFFFDu, false};
                        }
                    }
                    expectAsUtf8(f.form, t, text, {false, false, true});
                    const std::string whole = encodeUtf8(t, utf8Of(text), {false, false, true}).out;
                    const std::vector<std::uint32_t> units = unitsOfText(f.form, text);
                    std::vector<std::size_t> cuts;
                    for (std::size_t at = rng() % 40; at < units.size(); at += rng() % 40) {
                        cuts.push_back(at);
                    }
                    ASSERT_EQ(firstDifference(encodeStream(f.form, t, units, cuts), whole), "");
                }
            }
        }
    }
}

}  // namespace
