// The encoder: runs of ASCII and of characters with codes in the loops of the
// path the processor runs (kernels/encode_paths.h), every other unit one at a time by
// the rules of encode.h. One engine for every form of text: a form tells how a
// unit is read, what its byte order mark is and which runs take it.
#include "encode/encode.h"

#include <cstdint>

#include "kernels/encode_paths.h"
#include "utf8.h"

namespace {

using Byte = unsigned char;

// What the units at a position are: a character (codePoint), a maximal piece
// that is not UTF-8 or a unit that is not text (a surrogate alone, a value past
// U+10FFFF), or a sequence cut by the end of the input, which the next input
// may finish (UTF-8, or the high half of a UTF-16 pair); length units of each.
enum class UnitKind : std::uint8_t { Char, NotUtf8, Unfinished };

struct Unit {
    UnitKind kind;
    std::int32_t length;
    std::uint32_t codePoint;
};

// Reads the unit at p (p < end), nothing at or past end: a character, or, where
// the bytes are not well-formed UTF-8 (utf8Lead), the maximal piece of them; a
// byte that cannot begin a sequence (80..C1, F5..FF) is a piece of its own.
Unit readUnit(const Byte* p, const Byte* end) {
    const unsigned b = p[0];
    if (b < 0x80) {
        return {UnitKind::Char, 1, b};
    }
    const Utf8Lead lead = utf8Lead(b);
    if (lead.need == 0) {
        return {UnitKind::NotUtf8, 1, 0};
    }
    const int need = lead.need;
    unsigned lo = lead.lo;
    unsigned hi = lead.hi;
    // The lead byte's bits of the code point: 5, 4 or 3 of them.
    std::uint32_t c = b & (0x3Fu >> need);
    std::int32_t n = 1;
    for (int i = 0; i < need; ++i) {
        if (p + n == end) {
            return {UnitKind::Unfinished, n, 0};
        }
        const unsigned x = p[n];
        if (x < lo || x > hi) {
            return {UnitKind::NotUtf8, n, 0};
        }
        c = c << 6 | (x & 0x3Fu);
        ++n;
        lo = 0x80;
        hi = 0xBF;
    }
    return {UnitKind::Char, n, c};
}

// Writes code's two bytes, the first from the high 8 bits.
inline char* putCode(char* out, unsigned code) {
    out[0] = static_cast<char>(code >> 8);
    out[1] = static_cast<char>(code & 0xFFu);
    return out + 2;
}

// Whether the unfinished sequence q[0, end) may be the start of a second
// character that makes a pair with first. The pairs' seconds are of two bytes
// (checkEncodePairs), so such a sequence is one byte: the lead byte.
bool mayCompletePair(const EncodeTable& t, std::uint32_t first, const Byte* q) {
    for (std::int32_t i = 0; i < t.pairCount; ++i) {
        if (t.pairs[i].first == first && (0xC0u | t.pairs[i].second >> 6) == q[0]) {
            return true;
        }
    }
    return false;
}

// The forms of text the engine reads. Each has In, the type of its units;
// kPairs, whether the second of a pair of the table can be in it at all (not
// in Latin-1); bom(p), the units of a byte order mark at p (p before the end);
// kRoom, the room in bytes the conversion gives each unit of input; read(p,
// end), the unit at p, as readUnit; mayCompletePair(t, first, q), for
// an unfinished unit at q after the first of a pair; and runs(path), the
// path's runs for it.
struct Utf8Form {
    using In = Byte;
    static constexpr bool kPairs = true;
    static constexpr std::int32_t kRoom = 1;
    static std::int32_t bom(const Byte* p, const Byte* end) {
        return end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
    }
    static Unit read(const Byte* p, const Byte* end) { return readUnit(p, end); }
    static bool mayCompletePair(const EncodeTable& t, std::uint32_t first, const Byte* q) {
        return ::mayCompletePair(t, first, q);
    }
    static EncodeRunsFn runs(const EncodePath& path) { return path.runs; }
};

// Whether c is a surrogate, U+D800..U+DFFF.
constexpr bool isSurrogate(std::uint32_t c) { return (c & 0xFFFFF800u) == 0xD800u; }

// The forms of one unit a character: the unit is a character, or, a surrogate
// (or a value past U+10FFFF in UCS-4), a unit that is not text. Nothing is
// unfinished.
template <typename Unit16or32>
struct OneUnitForm {
    using In = Unit16or32;
    static constexpr bool kPairs = true;
    static constexpr std::int32_t kRoom = 2;
    static std::int32_t bom(const In* p, const In* /*end*/) { return p[0] == 0xFEFF ? 1 : 0; }
    static Unit read(const In* p, const In* /*end*/) {
        const std::uint32_t c = p[0];
        if (isSurrogate(c) || c > 0x10FFFF) {
            return {UnitKind::NotUtf8, 1, 0};
        }
        return {UnitKind::Char, 1, c};
    }
    static bool mayCompletePair(const EncodeTable& /*t*/, std::uint32_t /*first*/,
                                const In* /*q*/) {
        return false;
    }
};

struct Ucs2Form : OneUnitForm<std::uint16_t> {
    static EncodeRuns16Fn runs(const EncodePath& path) { return path.runs16; }
};

struct Ucs4Form : OneUnitForm<std::uint32_t> {
    static EncodeRuns32Fn runs(const EncodePath& path) { return path.runs32; }
};

// Latin-1: every byte is the character of its value; no pair completes.
struct Latin1Form {
    using In = Byte;
    static constexpr bool kPairs = false;
    static constexpr std::int32_t kRoom = 2;
    static std::int32_t bom(const Byte* /*p*/, const Byte* /*end*/) { return 0; }
    static Unit read(const Byte* p, const Byte* /*end*/) { return {UnitKind::Char, 1, p[0]}; }
    static bool mayCompletePair(const EncodeTable& /*t*/, std::uint32_t /*first*/,
                                const Byte* /*q*/) {
        return false;
    }
    static EncodeRunsLatin1Fn runs(const EncodePath& path) { return path.runsLatin1; }
};

// UTF-16: a character is a unit or a pair of surrogates, high then low; a
// surrogate alone is a unit that is not text, a high one at the end of the
// input unfinished. An unfinished unit never completes a pair (the seconds
// of pairs are below U+0800).
struct Utf16Form : Ucs2Form {
    static Unit read(const std::uint16_t* p, const std::uint16_t* end) {
        const std::uint32_t c = p[0];
        if (!isSurrogate(c)) {
            return {UnitKind::Char, 1, c};
        }
        if (c >= 0xDC00) {
            return {UnitKind::NotUtf8, 1, 0};
        }
        if (p + 1 == end) {
            return {UnitKind::Unfinished, 1, 0};
        }
        const std::uint32_t low = p[1];
        if ((low & 0xFC00u) != 0xDC00u) {
            return {UnitKind::NotUtf8, 1, 0};
        }
        return {UnitKind::Char, 2, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00)};
    }
};

// The engine: src[0, len) of Form with table into dst, as encode.h states for
// each form.
template <class Form>
Big5Progress encodeText(const EncodeTable& table, const typename Form::In* const begin,
                        std::int32_t len, char* dst, const EncodeMode& mode) {
    using In = typename Form::In;
    const In* const end = begin + len;
    const In* p = begin;
    char* out = dst;
    Big5Progress r = progressOf(0);
    const auto runs = Form::runs(activeEncodePath());
    if (mode.textStart && p < end) {
        p += Form::bom(p, end);  // the byte order mark that begins the text
    }
    // The room the conversion has: where it is less than kRoom for each unit,
    // the runs take only the units whose worst case fits in what is left,
    // and each unit the rules write is checked.
    const std::int64_t fullRoom = std::int64_t{Form::kRoom} * len;
    const bool bounded = mode.room < fullRoom;
    char* const roomEnd = dst + (bounded ? std::int64_t{mode.room} : fullRoom);
    // Whether n more bytes fit; otherwise the conversion stops in front of the unit.
    const auto fits = [&out, roomEnd, &r](std::int32_t n) {
        if (roomEnd - out >= n) {
            return true;
        }
        r.stop = ConvertStop::OutputFull;
        return false;
    };
    while (p < end) {
        const In* runEnd = end;
        if (bounded && (roomEnd - out) / Form::kRoom < end - p) {
            runEnd = p + (roomEnd - out) / Form::kRoom;
        }
        if (runEnd > p) {
            const auto c = runs(table, p, runEnd, out);
            p = c.in;
            out = c.out;
            if (p == end) {
                break;
            }
        }
        Unit u = Form::read(p, end);
        if (u.kind == UnitKind::Unfinished) {
            if (mode.stream) {
                break;  // the next input finishes it
            }
            u.kind = UnitKind::NotUtf8;
        }
        SubstituteKind kind = SubstituteKind::Invalid;
        if (u.kind == UnitKind::Char) {
            if (u.codePoint < 0x80) {
                if (!fits(1)) {
                    break;
                }
                *out++ = static_cast<char>(u.codePoint);
                ++p;
                continue;
            }
            if (Form::kPairs && table.pairCount > 0 && isPairFirst(table, u.codePoint)) {
                const In* const q = p + u.length;
                if (q == end && mode.stream) {
                    break;  // the next character may complete the pair
                }
                if (q < end) {
                    const Unit v = Form::read(q, end);
                    if (v.kind == UnitKind::Unfinished && mode.stream &&
                        Form::mayCompletePair(table, u.codePoint, q)) {
                        break;
                    }
                    const unsigned pair = v.kind == UnitKind::Char
                                              ? encodePairCode(table, u.codePoint, v.codePoint)
                                              : 0u;
                    if (pair != 0) {
                        if (!fits(2)) {
                            break;
                        }
                        out = putCode(out, pair);
                        p = q + v.length;
                        continue;
                    }
                }
            }
            const unsigned code = encodeCode(table, u.codePoint);
            if (code != 0) {
                if (!fits(2)) {
                    break;
                }
                out = putCode(out, code);
                p += u.length;
                continue;
            }
            const std::uint16_t oneWay = encodeOneWayCode(table, u.codePoint);
            if (oneWay != 0) {
                if (!mode.strict && !fits(2)) {
                    break;
                }
                if (r.firstChangedOffset < 0) {
                    r.firstChangedOffset = static_cast<std::int32_t>(p - begin);
                    r.firstChangedCodePoint = u.codePoint;
                    r.firstChangedCode = oneWay;
                }
                if (!mode.strict) {
                    ++r.changed;
                    out = putCode(out, oneWay);
                    p += u.length;
                    continue;
                }
                kind = SubstituteKind::Changed;  // strict stops in front of it
            } else {
                kind = SubstituteKind::NoCode;
            }
        }
        if (!mode.strict && !fits(1)) {
            break;
        }
        if (r.firstOffset < 0) {
            r.firstOffset = static_cast<std::int32_t>(p - begin);
            r.firstLength = u.length;
            r.firstKind = kind;
            r.firstCodePoint = kind != SubstituteKind::Invalid ? u.codePoint : 0;
        }
        if (mode.strict) {
            r.stop = ConvertStop::AtUnit;
            break;
        }
        ++(kind == SubstituteKind::NoCode ? r.noCode : r.invalid);
        *out++ = kEncodeSubstitute;
        p += u.length;
    }
    r.read = static_cast<std::int32_t>(p - begin);
    r.written = static_cast<std::int32_t>(out - dst);
    return r;
}

}  // namespace

Big5Progress encodeUtf8Text(const EncodeTable& table, const char* src, std::int32_t len, char* dst,
                            const EncodeMode& mode) {
    return encodeText<Utf8Form>(table, reinterpret_cast<const Byte*>(src), len, dst, mode);
}

Big5Progress encodeUtf16Text(const EncodeTable& table, const std::uint16_t* src, std::int32_t len,
                             char* dst, const EncodeMode& mode) {
    return encodeText<Utf16Form>(table, src, len, dst, mode);
}

Big5Progress encodeLatin1Text(const EncodeTable& table, const unsigned char* src, std::int32_t len,
                              char* dst, const EncodeMode& mode) {
    return encodeText<Latin1Form>(table, src, len, dst, mode);
}

Big5Progress encodeUcs2Text(const EncodeTable& table, const std::uint16_t* src, std::int32_t len,
                            char* dst, const EncodeMode& mode) {
    return encodeText<Ucs2Form>(table, src, len, dst, mode);
}

Big5Progress encodeUcs4Text(const EncodeTable& table, const std::uint32_t* src, std::int32_t len,
                            char* dst, const EncodeMode& mode) {
    return encodeText<Ucs4Form>(table, src, len, dst, mode);
}
