// Fuzz target: the encoder (encodeUtf8Text), UTF-8 to each Big5 variant. For
// each table: the whole text in one call; the same text fed as a stream in
// pieces of sizes the fuzzer chooses, which must give the same output and the
// same counts; strict mode, whole and in pieces, which must stop where the first
// '?' (or the first character counted as changed) of the whole conversion is;
// and the output read back by the decoder (convertBig5Text, strict), which must
// find a character in every unit, give back the input when nothing was
// substituted or counted as changed, and encode again to the same output. Sources and destinations
// are heap blocks of exactly the bytes the contract gives, so AddressSanitizer stops a read past
// the input or a write past encodeRoom. All of it with each of the encoder's paths, whose outputs
// must agree. The same text read as the units of each other form (UTF-16 and
// UCS-2 from two bytes each, UCS-4 from four, modulo 0x110008 so that some
// are past U+10FFFF, Latin-1 from one) must encode as its UTF-8 does (a unit
// that is not text as the byte FF, one piece that is not UTF-8), whole and in
// the same pieces.
//
// Input layout: byte 0 chooses the table in its low two bits (0 Big5, 1
// Big5-UAO, 2 Big5-HKSCS, 3 all three) and holds in bits 2..4 the number k
// (0..7) of size bytes that follow; size byte s means a piece of s + 1 bytes,
// and the sizes repeat from the first one when they run out (k = 0: the whole
// text in one piece). The rest of the input is the text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/convert.h"
#include "encode/encode.h"
#include "fuzz_report.h"
#include "kernels/encode_paths.h"
#include "tables/encode_table.h"
#include "tables/table.h"
#include "utf8.h"
#include "utf8_valid.h"
#include "variants/variants.h"

namespace {

// The code points beyond the last one any table has a code for have none.
constexpr std::uint32_t kCodedEnd = kAstralEnd;

struct TableCase {
    const char* name;
    EncodeTable encode;
    Big5Table decode;
    // oneWay[c]: c has a code that the decoder reads as other text; unstable[c]:
    // and what it reads encodes to another code (Big5-UAO's U+3038 is A2 CC,
    // read as U+5341, whose code is A4 51; a code read as U+FFFD).
    std::vector<bool> oneWay;
    std::vector<bool> unstable;
};

std::string utf8(std::uint32_t c) {
    char b[4] = {};
    const int n = encodeUtf8(c, b);
    return std::string(b, static_cast<std::size_t>(n));
}

// Prints the variant, the encoder's path, what went wrong and the output, then
// fails on text.
[[noreturn]] void failIn(const TableCase& v, const char* what, const std::string& text,
                         const std::string& out) {
    std::fprintf(stderr, "FAIL %s (encoder path %s): %s\n", v.name, activeEncodePath().name, what);
    fuzz::dump("output", out);
    fuzz::fail(what, text);
}

// Fails on text, showing both from their first difference, when got is not want.
void expectSame(const TableCase& v, const char* what, const std::string& text,
                const std::string& got, const std::string& want) {
    if (got != want) {
        std::fprintf(stderr, "FAIL %s (encoder path %s): %s\n", v.name, activeEncodePath().name,
                     what);
        fuzz::expectEqual(what, text, got, want);
    }
}

// The decoder in strict mode on in (substitute of length 0): stops in front of
// the first unit with no character.
Big5Progress decodeStrict(const Big5Table& t, const std::string& in, std::string& out) {
    const Big5Substitute stop = {{0, 0, 0}, 0};
    const std::size_t n = in.size();
    const std::unique_ptr<char[]> src(new char[n]);
    std::memcpy(src.get(), in.data(), n);
    const auto room = static_cast<std::size_t>(big5Room(static_cast<std::int64_t>(n), stop.length));
    const std::unique_ptr<char[]> dst(new char[room]);
    const Big5Progress p =
        convertBig5Text(t, src.get(), static_cast<std::int32_t>(n), dst.get(), false, stop);
    out.assign(dst.get(), static_cast<std::size_t>(p.written));
    return p;
}

TableCase makeVariant(const char* name, EncodeTable (*encodeTable)(), Big5Table (*decodeTable)()) {
    TableCase v{name, encodeTable(), decodeTable(), std::vector<bool>(kCodedEnd),
                std::vector<bool>(kCodedEnd)};
    std::string back;
    char again[8];
    for (std::uint32_t c = 0x80; c < kCodedEnd; ++c) {
        const unsigned two = encodeCode(v.encode, c);
        const unsigned code = two != 0 ? two : encodeOneWayCode(v.encode, c);
        if (code == 0) {
            continue;
        }
        const std::string bytes = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        const Big5Progress p = decodeStrict(v.decode, bytes, back);
        v.oneWay[c] = p.stop == ConvertStop::AtUnit || back != utf8(c);
        if (v.oneWay[c]) {
            const Big5Progress e =
                encodeUtf8Text(v.encode, back.data(), static_cast<std::int32_t>(back.size()), again,
                               {false, false, false});
            v.unstable[c] = std::string(again, static_cast<std::size_t>(e.written)) != bytes;
        }
    }
    return v;
}

const std::vector<TableCase>& variants() {
    static const std::vector<TableCase> all = [] {
        std::vector<TableCase> rows;
        for (std::int32_t k = 0; k < kVariantCount; ++k) {
            rows.push_back(
                makeVariant(kVariants[k].name, kVariants[k].encodeTable, kVariants[k].table));
        }
        return rows;
    }();
    return all;
}

struct Encoded {
    std::string out;
    Big5Progress p;
};

// One call on in, from a source and into a room of exactly the contract's
// sizes; checks what every call must give.
Encoded encodeOnce(const TableCase& v, const std::string& in, const EncodeMode& mode,
                   const std::string& text) {
    const std::size_t n = in.size();
    const std::unique_ptr<char[]> src(new char[n]);
    std::memcpy(src.get(), in.data(), n);
    const auto room = static_cast<std::size_t>(encodeRoom(static_cast<std::int64_t>(n)));
    const std::unique_ptr<char[]> dst(new char[room]);
    const Big5Progress p =
        encodeUtf8Text(v.encode, src.get(), static_cast<std::int32_t>(n), dst.get(), mode);
    const auto len = static_cast<std::int32_t>(n);
    if (p.read < 0 || p.read > len || p.written < 0 || p.written > p.read) {
        failIn(v, "read or written out of range", text, in);
    }
    Encoded e{std::string(dst.get(), static_cast<std::size_t>(p.written)), p};
    if ((p.stop == ConvertStop::AtUnit) != (mode.strict && p.firstOffset >= 0) ||
        (p.stop == ConvertStop::AtUnit && (p.firstOffset != p.read || p.firstLength <= 0))) {
        failIn(v, "stopped does not match the first unit", text, e.out);
    }
    if (p.stop != ConvertStop::AtUnit && !mode.stream && p.read != len) {
        failIn(v, "did not read the whole input", text, e.out);
    }
    if (p.stop != ConvertStop::AtUnit && mode.stream && len - p.read > kEncodeMaxHeld) {
        failIn(v, "held back more than kEncodeMaxHeld bytes", text, e.out);
    }
    if (mode.strict && (p.noCode != 0 || p.invalid != 0 || p.changed != 0)) {
        failIn(v, "strict mode counted a substitute", text, e.out);
    }
    if ((p.firstOffset < 0) != (p.firstKind == SubstituteKind::None) ||
        (p.firstKind != SubstituteKind::NoCode && p.firstKind != SubstituteKind::Changed &&
         p.firstCodePoint != 0) ||
        (p.firstKind == SubstituteKind::Changed && p.stop != ConvertStop::AtUnit) ||
        (p.firstChangedOffset < 0) !=
            (p.changed == 0 &&
             !(p.stop == ConvertStop::AtUnit && p.firstKind == SubstituteKind::Changed))) {
        failIn(v, "first unit inconsistent", text, e.out);
    }
    return e;
}

// What a stream conversion in pieces gives: the output, the counts summed, and
// the first unit written as '?' or stopped in front of, at its offset in text.
struct Streamed {
    std::string out;
    std::int32_t noCode = 0;
    std::int32_t invalid = 0;
    std::int32_t changed = 0;
    std::int64_t firstChangedOffset = -1;
    bool stopped = false;
    std::int64_t firstOffset = -1;
    std::int32_t firstLength = 0;
    SubstituteKind firstKind = SubstituteKind::None;
    std::uint32_t firstCodePoint = 0;
};

// Feeds text in pieces of sizes, what a call leaves in front of the next piece,
// as a caller would; textStart until a call has read something; the held bytes
// at the end in a last call that ends the text.
Streamed encodePieces(const TableCase& v, const std::string& text,
                      const std::vector<std::size_t>& sizes, bool strict) {
    Streamed s;
    std::string carry;
    std::size_t pos = 0;
    bool start = true;
    for (std::size_t piece = 0;; ++piece) {
        const bool last = pos == text.size();
        const std::size_t n = last ? 0 : std::min(sizes[piece % sizes.size()], text.size() - pos);
        const std::string buf = carry + text.substr(pos, n);
        const std::size_t bufStart = pos - carry.size();
        pos += n;
        const Encoded e = encodeOnce(v, buf, {!last, strict, start}, text);
        s.out += e.out;
        s.noCode += e.p.noCode;
        s.invalid += e.p.invalid;
        s.changed += e.p.changed;
        if (s.firstChangedOffset < 0 && e.p.firstChangedOffset >= 0) {
            s.firstChangedOffset = static_cast<std::int64_t>(bufStart) + e.p.firstChangedOffset;
        }
        if (s.firstOffset < 0 && e.p.firstOffset >= 0) {
            s.firstOffset = static_cast<std::int64_t>(bufStart) + e.p.firstOffset;
            s.firstLength = e.p.firstLength;
            s.firstKind = e.p.firstKind;
            s.firstCodePoint = e.p.firstCodePoint;
        }
        if (e.p.read > 0) {
            start = false;
        }
        if (e.p.stop == ConvertStop::AtUnit) {
            s.stopped = true;
            return s;
        }
        if (last) {
            return s;
        }
        carry = buf.substr(static_cast<std::size_t>(e.p.read));
    }
}

// Whether the stream's first unit is the whole conversion's.
bool sameFirst(const Streamed& s, const Big5Progress& p) {
    return s.firstOffset == p.firstOffset && s.firstLength == p.firstLength &&
           s.firstKind == p.firstKind && s.firstCodePoint == p.firstCodePoint;
}

// Whether s has a character in set, reading its UTF-8 as the encoder does (a
// byte that does not begin a well-formed sequence is skipped).
bool hasAny(const std::vector<bool>& set, const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
        std::uint32_t c = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
        std::size_t k = 1;
        for (; k < n && i + k < s.size(); ++k) {
            const unsigned x = static_cast<unsigned char>(s[i + k]);
            if ((x & 0xC0u) != 0x80u) {
                break;
            }
            c = c << 6 | (x & 0x3Fu);
        }
        const bool formed = b < 0x80 || (k == n && n > 1 &&
                                         c >= (n == 2   ? 0x80u
                                               : n == 3 ? 0x800u
                                                        : 0x10000u) &&
                                         c <= 0x10FFFF && (c & 0xFFFFF800u) != 0xD800u);
        if (formed && c < kCodedEnd && set[c]) {
            return true;
        }
        i += formed ? n : 1;
    }
    return false;
}

// The checks with the encoder path in use; returns the whole conversion.
std::string check(const TableCase& v, const std::string& text,
                  const std::vector<std::size_t>& sizes) {
    // (1) The whole text in one call.
    const Encoded whole = encodeOnce(v, text, {false, false, true}, text);
    const Big5Progress& w = whole.p;

    // (2) The same text in pieces.
    const Streamed pieces = encodePieces(v, text, sizes, false);
    expectSame(v, "output in pieces", text, pieces.out, whole.out);
    if (pieces.noCode != w.noCode || pieces.invalid != w.invalid || pieces.changed != w.changed ||
        pieces.firstChangedOffset != w.firstChangedOffset) {
        std::fprintf(stderr, "counts in pieces %d %d, whole %d %d\n", pieces.noCode, pieces.invalid,
                     w.noCode, w.invalid);
        failIn(v, "counts in pieces differ from the whole", text, whole.out);
    }
    if (!sameFirst(pieces, w)) {
        std::fprintf(stderr, "first unit in pieces at %lld, whole at %d\n",
                     static_cast<long long>(pieces.firstOffset), w.firstOffset);
        failIn(v, "first unit in pieces differs from the whole", text, whole.out);
    }

    // (3) Strict mode stops where the first '?' was written or the first
    // character counted as changed, whole and in pieces.
    const Encoded strict = encodeOnce(v, text, {false, true, true}, text);
    const Streamed strictPieces = encodePieces(v, text, sizes, true);
    const bool changedFirst =
        w.firstChangedOffset >= 0 && (w.firstOffset < 0 || w.firstChangedOffset < w.firstOffset);
    const std::int32_t firstAny = changedFirst ? w.firstChangedOffset : w.firstOffset;
    if ((strict.p.stop == ConvertStop::AtUnit) != (firstAny >= 0) ||
        strictPieces.stopped != (strict.p.stop == ConvertStop::AtUnit)) {
        failIn(v, "strict mode stopped where the whole wrote no '?', or the reverse", text,
               strict.out);
    }
    if (strict.p.stop == ConvertStop::AtUnit) {
        const bool same = changedFirst ? strict.p.firstKind == SubstituteKind::Changed &&
                                             strict.p.firstCodePoint == w.firstChangedCodePoint &&
                                             strict.p.firstChangedCode == w.firstChangedCode &&
                                             strictPieces.firstOffset == firstAny
                                       : strict.p.firstLength == w.firstLength &&
                                             strict.p.firstKind == w.firstKind &&
                                             strict.p.firstCodePoint == w.firstCodePoint &&
                                             sameFirst(strictPieces, w);
        if (strict.p.read != firstAny || !same) {
            std::fprintf(stderr, "strict stopped at %d, in pieces at %lld, first at %d\n",
                         strict.p.read, static_cast<long long>(strictPieces.firstOffset), firstAny);
            failIn(v, "strict mode stopped elsewhere than the first '?' or change", text,
                   strict.out);
        }
        const char next = changedFirst ? static_cast<char>(w.firstChangedCode >> 8) : '?';
        if (whole.out.compare(0, strict.out.size(), strict.out) != 0 ||
            whole.out.size() <= strict.out.size() || whole.out[strict.out.size()] != next) {
            failIn(v, "strict output is not the whole's in front of its first '?' or change", text,
                   strict.out);
        }
    } else {
        expectSame(v, "strict output", text, strict.out, whole.out);
    }
    expectSame(v, "strict output in pieces", text, strictPieces.out, strict.out);

    // (4) The decoder finds a character in every unit of the output.
    std::string decoded;
    const Big5Progress d = decodeStrict(v.decode, whole.out, decoded);
    if (d.stop == ConvertStop::AtUnit || d.read != static_cast<std::int32_t>(whole.out.size())) {
        std::fprintf(stderr, "decoder stopped at %d\n", d.read);
        failIn(v, "output has a unit with no character", text, whole.out);
    }
    // It gives back the input, less the byte order mark, when nothing was
    // substituted or counted as changed: what is not counted reads back. And a
    // change is counted only where a character of a one-way row is.
    const std::string chars = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
    if ((w.changed > 0) != hasAny(v.oneWay, chars)) {
        failIn(v, "changed counted where no one-way character is, or the reverse", text, whole.out);
    }
    if (w.noCode == 0 && w.invalid == 0 && w.changed == 0 && isValidUtf8(text)) {
        if (decoded != chars) {
            fuzz::dump("output", whole.out);
            expectSame(v, "decode(encode(x)) is not x", text, decoded, chars);
        }
    }
    // Encoding what the decoder read gives the same output again, but for the
    // characters whose code reads as text of another code; with those, the
    // second round gives the output of the first.
    const Encoded again = encodeOnce(v, decoded, {false, false, true}, text);
    if (again.out != whole.out && !hasAny(v.unstable, text)) {
        fuzz::dump("decoded", decoded);
        expectSame(v, "encode(decode(encode(x))) is not encode(x)", text, again.out, whole.out);
    }
    if (again.out != whole.out) {
        std::string decodedAgain;
        decodeStrict(v.decode, again.out, decodedAgain);
        const Encoded third = encodeOnce(v, decodedAgain, {false, false, true}, text);
        expectSame(v, "encoding what the decoder reads is not stable after one round", text,
                   third.out, again.out);
    }
    return whole.out;
}

// The forms of text other than UTF-8, by their number.
enum class Form : std::uint8_t { Utf16, Ucs2, Ucs4, Latin1 };
constexpr Form kForms[] = {Form::Utf16, Form::Ucs2, Form::Ucs4, Form::Latin1};

// The units of text in form f (each a code unit's value).
std::vector<std::uint32_t> unitsOf(Form f, const std::string& text) {
    const std::size_t width = f == Form::Ucs4 ? 4 : f == Form::Latin1 ? 1 : 2;
    std::vector<std::uint32_t> units;
    for (std::size_t i = 0; i + width <= text.size(); i += width) {
        std::uint32_t u = 0;
        for (std::size_t k = width; k-- > 0;) {
            u = u << 8 | static_cast<unsigned char>(text[i + k]);
        }
        units.push_back(f == Form::Ucs4 ? u % 0x110008 : u);
    }
    return units;
}

// The UTF-8 of units in form f: a unit that is not text (a surrogate alone, a
// value past U+10FFFF) is the byte FF, which the encoder takes the same way.
std::string utf8Of(Form f, const std::vector<std::uint32_t>& units) {
    std::string s;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t c = units[i];
        if (f == Form::Utf16 && c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() &&
            (units[i + 1] & 0xFC00u) == 0xDC00u) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        s += (c & 0xFFFFF800u) == 0xD800u || c > 0x10FFFF ? std::string("\xFF") : utf8(c);
    }
    return s;
}

// Encodes units[0, n) of form f into a heap block of exactly the room the
// contract gives, from a heap block of exactly the units.
Big5Progress encodeForm(const TableCase& v, Form f, const std::uint32_t* units, std::size_t n,
                        const EncodeMode& mode, std::string& out) {
    const auto len = static_cast<std::int32_t>(n);
    const auto room = static_cast<std::size_t>(encodeUnitsRoom(len));
    const std::unique_ptr<char[]> dst(new char[room == 0 ? 1 : room]);
    Big5Progress p{};
    if (f == Form::Ucs4) {
        const std::unique_ptr<std::uint32_t[]> src(new std::uint32_t[n == 0 ? 1 : n]);
        std::copy(units, units + n, src.get());
        p = encodeUcs4Text(v.encode, src.get(), len, dst.get(), mode);
    } else if (f == Form::Latin1) {
        const std::unique_ptr<unsigned char[]> src(new unsigned char[n == 0 ? 1 : n]);
        std::transform(units, units + n, src.get(),
                       [](std::uint32_t u) { return static_cast<unsigned char>(u); });
        p = encodeLatin1Text(v.encode, src.get(), len, dst.get(), mode);
    } else {
        const std::unique_ptr<std::uint16_t[]> src(new std::uint16_t[n == 0 ? 1 : n]);
        std::transform(units, units + n, src.get(),
                       [](std::uint32_t u) { return static_cast<std::uint16_t>(u); });
        p = f == Form::Utf16 ? encodeUtf16Text(v.encode, src.get(), len, dst.get(), mode)
                             : encodeUcs2Text(v.encode, src.get(), len, dst.get(), mode);
    }
    if (p.read < 0 || p.read > len || p.written < 0 || static_cast<std::size_t>(p.written) > room) {
        failIn(v, "a form's read or written out of range", std::string(), std::string());
    }
    out.assign(dst.get(), static_cast<std::size_t>(p.written));
    return p;
}

// Each form of text against the UTF-8 of its units, whole and in pieces of
// sizes (units), what the next call gets being what a call left in front of
// the next piece.
void checkForms(const TableCase& v, const std::string& text,
                const std::vector<std::size_t>& sizes) {
    for (const Form f : kForms) {
        const std::vector<std::uint32_t> units = unitsOf(f, text);
        const std::string utf8Text = utf8Of(f, units);
        std::vector<char> want(utf8Text.size() + 1);
        const Big5Progress w =
            encodeUtf8Text(v.encode, utf8Text.data(), static_cast<std::int32_t>(utf8Text.size()),
                           want.data(), {false, false, true});
        const std::string wanted(want.data(), static_cast<std::size_t>(w.written));
        std::string whole;
        const Big5Progress p =
            encodeForm(v, f, units.data(), units.size(), {false, false, true}, whole);
        expectSame(v, "a form encodes not as its UTF-8", text, whole, wanted);
        if (p.noCode != w.noCode || p.invalid != w.invalid || p.changed != w.changed) {
            failIn(v, "a form counts not as its UTF-8", text, whole);
        }
        std::vector<std::uint32_t> held;
        std::string streamed;
        bool start = true;
        for (std::size_t at = 0, k = 0; at < units.size() || k == 0; ++k) {
            const std::size_t n =
                sizes.empty() ? units.size() : std::min(sizes[k % sizes.size()], units.size() - at);
            std::vector<std::uint32_t> in = held;
            in.insert(in.end(), units.begin() + static_cast<std::ptrdiff_t>(at),
                      units.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            const bool last = at == units.size();
            std::string out;
            const Big5Progress q =
                encodeForm(v, f, in.data(), in.size(), {!last, false, start}, out);
            start = start && q.read == 0;
            streamed += out;
            held.assign(in.begin() + q.read, in.end());
            if (held.size() > static_cast<std::size_t>(kEncodeMaxHeldUnits) ||
                (last && !held.empty())) {
                failIn(v, "a form's stream holds more than it may", text, streamed);
            }
            if (last) {
                break;
            }
        }
        expectSame(v, "a form in pieces differs from the whole", text, streamed, wanted);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > fuzz::kMaxInput) {
        return 0;
    }
    const unsigned choice = data[0] & 3u;
    const std::size_t k = std::min<std::size_t>(data[0] >> 2 & 7u, size - 1);
    std::vector<std::size_t> sizes;
    const std::string text = fuzz::piecesAndText(data, size, k, sizes);
    const std::vector<TableCase>& all = variants();
    const EncodePath& chosen = activeEncodePath();
    const EncodePathList paths = availableEncodePaths();
    for (unsigned t = 0; t < 3; ++t) {
        if (choice != 3 && choice != t) {
            continue;
        }
        std::string first;
        for (int i = 0; i < paths.count; ++i) {
            useEncodePath(*paths.paths[i]);
            const std::string out = check(all[t], text, sizes);
            checkForms(all[t], text, sizes);
            if (i == 0) {
                first = out;
            } else {
                expectSame(all[t], "output differs from the first path's", text, out, first);
            }
        }
    }
    useEncodePath(chosen);
    return 0;
}
