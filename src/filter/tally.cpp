#include "filter/tally.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

namespace {

// The bytes of text[0, n) equal to c; in blocks whose byte counters cannot
// overflow, which the compiler turns into vector compares.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a length, then the byte
std::int64_t countByte(const unsigned char* text, std::int32_t n, unsigned char c) {
    std::int64_t count = 0;
    while (n > 0) {
        const std::int32_t block = n < 255 * 16 ? n : 255 * 16;
        unsigned char lanes[16] = {};
        std::int32_t i = 0;
        for (; i + 16 <= block; i += 16) {
            for (int k = 0; k < 16; ++k) {
                lanes[k] = static_cast<unsigned char>(lanes[k] + (text[i + k] == c ? 1 : 0));
            }
        }
        for (; i < block; ++i) {
            count += text[i] == c ? 1 : 0;
        }
        count = std::accumulate(std::begin(lanes), std::end(lanes), count);
        text += block;
        n -= block;
    }
    return count;
}

// The characters of UTF-8 text[0, n): the bytes that are not continuation bytes.
std::int64_t countCharacters(const unsigned char* text, std::int32_t n) {
    std::int64_t count = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        count += (text[i] & 0xC0u) != 0x80u ? 1 : 0;
    }
    return count;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): head comes before tail
Big5EncodeProgress joinProgress(const Big5EncodeProgress& head, const Big5EncodeProgress& tail,
                                std::int32_t tailAt) {
    Big5EncodeProgress p = head;
    p.read += tail.read;
    p.written += tail.written;
    p.stopped = tail.stopped;
    p.noCode += tail.noCode;
    p.notUtf8 += tail.notUtf8;
    if (p.firstOffset < 0 && tail.firstOffset >= 0) {
        p.firstOffset = tailAt + tail.firstOffset;
        p.firstLength = tail.firstLength;
        p.firstKind = tail.firstKind;
        p.firstCodePoint = tail.firstCodePoint;
    }
    return p;
}

PieceTally tallyPiece(const char* text, std::int32_t len, const Big5EncodeProgress& p,
                      bool textStart, bool measure) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
    PieceTally t = {p.noCode, p.notUtf8, EncodeSubstituteKind::None, 0, {}, 0, {0, 0, false}};
    std::int32_t end = len;
    if (p.firstOffset >= 0 && p.firstKind != EncodeSubstituteKind::None) {
        end = p.firstOffset;
        t.firstKind = p.firstKind;
        t.firstCodePoint = p.firstCodePoint;
        t.firstLength = p.firstLength < 4 ? p.firstLength : 4;
        std::memcpy(t.firstBytes, bytes + p.firstOffset, static_cast<std::size_t>(t.firstLength));
    }
    if (!measure) {
        return t;
    }
    std::int32_t from = 0;
    if (textStart && end >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        from = 3;  // the byte order mark, dropped
    }
    t.place.lfs = countByte(bytes + from, end - from, '\n');
    if (t.place.lfs > 0) {
        std::int32_t lastLf = end - 1;
        while (bytes[lastLf] != '\n') {
            --lastLf;
        }
        from = lastLf + 1;
        t.place.hadLf = true;
    }
    t.place.characters = countCharacters(bytes + from, end - from);
    return t;
}

void addPiece(SubstituteTally& t, const PieceTally& piece) {
    t.noCode += piece.noCode;
    t.notUtf8 += piece.notUtf8;
    if (t.firstKind != EncodeSubstituteKind::None) {
        return;
    }
    t.line += piece.place.lfs;
    t.column = (piece.place.hadLf ? 1 : t.column) + piece.place.characters;
    if (piece.firstKind != EncodeSubstituteKind::None) {
        t.firstKind = piece.firstKind;
        t.firstCodePoint = piece.firstCodePoint;
        std::memcpy(t.firstBytes, piece.firstBytes, sizeof t.firstBytes);
        t.firstLength = piece.firstLength;
    }
}

void printSubstitutes(std::FILE* f, const char* program, const char* variant,
                      const SubstituteTally& t) {
    // Built in one buffer and written at once, as one line. No C++ library:
    // the programs need only the C library.
    char line[512];
    std::size_t n = 0;
    const auto text = [&line, &n](const char* s) {
        for (; *s != '\0' && n + 1 < sizeof line; ++s) {
            line[n++] = *s;
        }
        line[n] = '\0';
    };
    const auto number = [&line, &n](const char* format, long long value) {
        const int m = std::snprintf(line + n, sizeof line - n, format, value);
        n = m < 0 ? n : std::min(n + static_cast<std::size_t>(m), sizeof line - 1);
    };
    text(program);
    text(": ");
    if (t.noCode > 0) {
        number("%lld", t.noCode);
        text(t.noCode == 1 ? " character has no " : " characters have no ");
        text(variant);
        text(" code");
    }
    if (t.noCode > 0 && t.notUtf8 > 0) {
        text(" and ");
    }
    if (t.notUtf8 > 0) {
        number("%lld", t.notUtf8);
        text(t.notUtf8 == 1 ? " byte sequence is not UTF-8" : " byte sequences are not UTF-8");
    }
    text(", written as '?' (first at line ");
    number("%lld", t.line);
    text(", column ");
    number("%lld", t.column);
    if (t.firstKind == EncodeSubstituteKind::NoCode) {
        number(": U+%04llX", t.firstCodePoint);
    } else {
        text(t.firstLength == 1 ? ": byte" : ": bytes");
        for (std::int32_t k = 0; k < t.firstLength; ++k) {
            number(" %02llX", t.firstBytes[k]);
        }
    }
    text(")\n");
    std::fputs(line, f);
}
