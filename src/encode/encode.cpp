// The encoder: runs of ASCII and of characters with codes in the loops of the
// path the processor runs (encode/paths.h), every other unit one at a time by
// the rules of encode.h.
#include "encode/encode.h"

#include <cstdint>

#include "encode/paths.h"
#include "encode/runs.h"
#include "system/choose.h"
#include "utf8.h"

namespace {

using Byte = unsigned char;

// What the bytes at a position are: a character (codePoint), a maximal piece
// that is not UTF-8, or a sequence cut by the end of the input, which the next
// input may finish; length bytes of each.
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

// No blocks: the runs' loop takes three-byte characters two at a time.
struct PortableBlocks {
    static void run(const EncodeTable& /*table*/, const Byte*& /*p*/, const Byte* /*end*/,
                    char*& /*out*/) {}
};

EncodeRunsResult portableRuns(const EncodeTable& t, const Byte* p, const Byte* end, char* out) {
    return encodeRuns<PortableBlocks>(t, p, end, out);
}

// The path CONVERTBIG5_ENCODER names, when the processor runs it; the best
// one otherwise.
const EncodePath& chosenEncodePath() {
    const EncodePathList list = availableEncodePaths();
    return chooseByName(list.paths, list.count, "CONVERTBIG5_ENCODER");
}

// Written before main, and afterwards only by useEncodePath.
const EncodePath* activePath = &chosenEncodePath();  // NOLINT(cert-err58-cpp)

}  // namespace

const EncodePath kPortableEncodePath = {"portable", portableRuns};

EncodePathList availableEncodePaths() {
    EncodePathList list = {{&kPortableEncodePath}, 1};
#if defined(CONVERTBIG5_SSSE3)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) {
        list.paths[list.count++] = &kSsse3EncodePath;
    }
#endif
#if defined(CONVERTBIG5_AVX512)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt")) {
        list.paths[list.count++] = &kAvx512EncodePath;
    }
#endif
    return list;
}

const EncodePath& activeEncodePath() { return *activePath; }

void useEncodePath(const EncodePath& path) { activePath = &path; }

Big5EncodeProgress encodeUtf8Text(const EncodeTable& table, const char* src, std::int32_t len,
                                  char* dst, const EncodeMode& mode) {
    const Byte* const begin = reinterpret_cast<const Byte*>(src);
    const Byte* const end = begin + len;
    const Byte* p = begin;
    char* out = dst;
    Big5EncodeProgress r = encodeProgressOf(0);
    const EncodeRunsFn runs = activePath->runs;
    if (mode.textStart && len >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;  // the byte order mark that begins the text
    }
    while (p < end) {
        const EncodeRunsResult c = runs(table, p, end, out);
        p = c.in;
        out = c.out;
        if (p == end) {
            break;
        }
        Unit u = readUnit(p, end);
        if (u.kind == UnitKind::Unfinished) {
            if (mode.stream) {
                break;  // the next input finishes it
            }
            u.kind = UnitKind::NotUtf8;
        }
        EncodeSubstituteKind kind = EncodeSubstituteKind::NotUtf8;
        if (u.kind == UnitKind::Char) {
            if (u.codePoint < 0x80) {
                *out++ = static_cast<char>(u.codePoint);
                ++p;
                continue;
            }
            if (table.pairCount > 0 && isPairFirst(table, u.codePoint)) {
                const Byte* const q = p + u.length;
                if (q == end && mode.stream) {
                    break;  // the next character may complete the pair
                }
                if (q < end) {
                    const Unit v = readUnit(q, end);
                    if (v.kind == UnitKind::Unfinished && mode.stream &&
                        mayCompletePair(table, u.codePoint, q)) {
                        break;
                    }
                    const unsigned pair = v.kind == UnitKind::Char
                                              ? encodePairCode(table, u.codePoint, v.codePoint)
                                              : 0u;
                    if (pair != 0) {
                        out = putCode(out, pair);
                        p = q + v.length;
                        continue;
                    }
                }
            }
            const unsigned code = encodeCode(table, u.codePoint);
            if (code != 0) {
                out = putCode(out, code);
                p += u.length;
                continue;
            }
            const std::uint16_t oneWay = encodeOneWayCode(table, u.codePoint);
            if (oneWay != 0) {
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
                kind = EncodeSubstituteKind::Changed;  // strict stops in front of it
            } else {
                kind = EncodeSubstituteKind::NoCode;
            }
        }
        if (r.firstOffset < 0) {
            r.firstOffset = static_cast<std::int32_t>(p - begin);
            r.firstLength = u.length;
            r.firstKind = kind;
            r.firstCodePoint = kind != EncodeSubstituteKind::NotUtf8 ? u.codePoint : 0;
        }
        if (mode.strict) {
            r.stopped = true;
            break;
        }
        ++(kind == EncodeSubstituteKind::NoCode ? r.noCode : r.notUtf8);
        *out++ = kEncodeSubstitute;
        p += u.length;
    }
    r.read = static_cast<std::int32_t>(p - begin);
    r.written = static_cast<std::int32_t>(out - dst);
    return r;
}
