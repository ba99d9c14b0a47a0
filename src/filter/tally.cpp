#include "filter/tally.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <numeric>

#include "decode/convert.h"
#include "kernels/units.h"
#include "utf8.h"

namespace {

// The bytes of text[0, n) equal to c; in blocks whose 64 byte counters cannot
// overflow, which the compiler turns into vector compares (of 64 bytes where
// the processor has AVX-512, 32 where it has AVX2: -r counts the newlines of
// all its input until the first '?'). 64 counters count 100 MB in a third of
// the time 16 took.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define CONVERTBIG5_VECTOR_CLONES \
    __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define CONVERTBIG5_VECTOR_CLONES
#endif
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a length, then the byte
CONVERTBIG5_VECTOR_CLONES std::int64_t countByte(const unsigned char* text, std::int32_t n,
                                                 unsigned char c) {
    std::int64_t count = 0;
    while (n > 0) {
        const std::int32_t block = n < 255 * 64 ? n : 255 * 64;
        unsigned char lanes[64] = {};
        std::int32_t i = 0;
        for (; i + 64 <= block; i += 64) {
            for (int k = 0; k < 64; ++k) {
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

// The characters of Big5 text[0, n) with no unit that has no character in it,
// beginning with a unit: each ASCII byte and each pair one; a lead byte,
// colour sequences and the trail byte as written, the character and then the
// sequences.
std::int64_t countBig5Characters(const unsigned char* text, std::int32_t n) {
    std::int64_t count = 0;
    std::int32_t i = 0;
    while (i < n) {
        if (text[i] < 0x80 || i + 1 == n) {
            ++count;
            ++i;
            continue;
        }
        std::int32_t run = 0;
        if (text[i + 1] == 0x1B && colourRun(text + i + 1, n - i - 1, &run) == Run::Complete) {
            count += 1 + run;
            i += run + 2;
            continue;
        }
        ++count;
        i += 2;
    }
    return count;
}

// A line built in one buffer and written at once. No C++ library: the
// programs need only the C library.
class Line {
public:
    void text(const char* s) {
        for (; *s != '\0' && n_ + 1 < sizeof line_; ++s) {
            line_[n_++] = *s;
        }
        line_[n_] = '\0';
    }
    void raw(const unsigned char* s, std::int32_t n) {
        for (std::int32_t k = 0; k < n && n_ + 1 < sizeof line_; ++k) {
            line_[n_++] = static_cast<char>(s[k]);
        }
        line_[n_] = '\0';
    }
    void number(const char* format, long long value) {
        const int m = std::snprintf(line_ + n_, sizeof line_ - n_, format, value);
        n_ = m < 0 ? n_ : std::min(n_ + static_cast<std::size_t>(m), sizeof line_ - 1);
    }
    // The bytes of t's first substitute, " A4 0A" (each with a space before).
    void bytes(const SubstituteTally& t) {
        for (std::int32_t k = 0; k < t.firstLength; ++k) {
            number(" %02llX", t.firstBytes[k]);
        }
    }
    // The character of t's first, "U+2020 †" (its UTF-8 bytes as read).
    void character(const SubstituteTally& t) {
        number("U+%04llX ", t.firstCodePoint);
        raw(t.firstBytes, t.firstLength);
    }
    // What code reads back as with m's table: its characters, in quotes when
    // the code is two ASCII bytes ("c ").
    void readBack(const MessageContext& m, unsigned code) {
        const char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFFu)};
        char out[8];
        const Big5Substitute none = {{'?', 0, 0}, 1};
        const Big5Progress p = convertBig5Text(*m.table, in, 2, out, false, none);
        const bool quoted = code < 0x8000;
        text(quoted ? "\"" : "");
        raw(reinterpret_cast<const unsigned char*>(out), p.written);
        text(quoted ? "\"" : "");
    }
    // t's first unit: "U+1F600", "U+2020 † as A1CF ＋", or its bytes "E4 B8"
    // ("byte E4" from UTF-8, where one byte alone is not a character).
    void unit(const MessageContext& m, const SubstituteTally& t) {
        if (t.firstKind == SubstituteKind::NoCode) {
            number("U+%04llX", t.firstCodePoint);
        } else if (t.firstKind == SubstituteKind::Changed) {
            character(t);
            number(" as %04llX ", t.firstCode);
            readBack(m, t.firstCode);
        } else {
            for (std::int32_t k = 0; k < t.firstLength; ++k) {
                number(k == 0 ? "%02llX" : " %02llX", t.firstBytes[k]);
            }
        }
    }
    void put(std::FILE* f) {
        text("\n");
        std::fputs(line_, f);
    }

private:
    char line_[PATH_MAX + 512] = {};  // room for a file's name in front
    std::size_t n_ = 0;
};

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): head comes before tail
Big5Progress joinProgress(const Big5Progress& head, const Big5Progress& tail, std::int32_t tailAt) {
    Big5Progress p = head;
    p.read += tail.read;
    p.written += tail.written;
    p.stop = tail.stop;
    p.noCode += tail.noCode;
    p.invalid += tail.invalid;
    p.changed += tail.changed;
    if (p.firstOffset < 0 && tail.firstOffset >= 0) {
        p.firstOffset = tailAt + tail.firstOffset;
        p.firstLength = tail.firstLength;
        p.firstKind = tail.firstKind;
        p.firstCodePoint = tail.firstCodePoint;
    }
    if (p.firstChangedOffset < 0 && tail.firstChangedOffset >= 0) {
        p.firstChangedOffset = tailAt + tail.firstChangedOffset;
        p.firstChangedCodePoint = tail.firstChangedCodePoint;
        p.firstChangedCode = tail.firstChangedCode;
    }
    return p;
}

PieceTally tallyPiece(const char* text, std::int32_t len, const Big5Progress& p, std::int32_t given,
                      bool textStart, bool measure, bool big5) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
    PieceTally t = {p.noCode, p.invalid, p.changed, SubstituteKind::None, 0,
                    0,        {},        0,         {0, 0, false},        len};
    std::int32_t end = len;
    if (p.firstOffset >= 0 && p.firstKind != SubstituteKind::None) {
        end = p.firstOffset;
        t.firstKind = p.firstKind;
        t.firstCodePoint = p.firstCodePoint;
        // A lead byte alone is shown with the byte after it.
        const bool leadAlone = big5 && p.firstLength == 1 && end + 1 < given && bytes[end] != 0x80;
        t.firstLength = leadAlone ? 2 : p.firstLength < 4 ? p.firstLength : 4;
    }
    if (p.firstChangedOffset >= 0 && p.firstChangedOffset <= end) {
        // A character written as a code that reads back as another (or the
        // one a strict conversion stopped in front of): the bytes of its UTF-8.
        end = p.firstChangedOffset;
        t.firstKind = SubstituteKind::Changed;
        t.firstCodePoint = p.firstChangedCodePoint;
        t.firstCode = p.firstChangedCode;
        std::uint8_t form[4];
        t.firstLength = encodeUtf8(p.firstChangedCodePoint, form);
    }
    if (t.firstKind != SubstituteKind::None) {
        std::memcpy(t.firstBytes, bytes + end, static_cast<std::size_t>(t.firstLength));
        t.before = end;
    }
    if (!measure) {
        return t;
    }
    std::int32_t from = 0;
    if (!big5 && textStart && end >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB &&
        bytes[2] == 0xBF) {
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
    t.place.characters = big5 ? countBig5Characters(bytes + from, end - from)
                              : countCharacters(bytes + from, end - from);
    return t;
}

void addPiece(SubstituteTally& t, const PieceTally& piece) {
    t.noCode += piece.noCode;
    t.invalid += piece.invalid;
    t.changed += piece.changed;
    if (t.firstKind != SubstituteKind::None) {
        return;
    }
    t.offset += piece.before;
    t.line += piece.place.lfs;
    t.column = (piece.place.hadLf ? 1 : t.column) + piece.place.characters;
    if (piece.firstKind != SubstituteKind::None) {
        t.firstKind = piece.firstKind;
        t.firstCodePoint = piece.firstCodePoint;
        t.firstCode = piece.firstCode;
        std::memcpy(t.firstBytes, piece.firstBytes, sizeof t.firstBytes);
        t.firstLength = piece.firstLength;
    }
}

void printSubstitutes(std::FILE* f, const MessageContext& m, const SubstituteTally& t,
                      bool reverse) {
    Line line;
    line.text(m.program);
    line.text(": ");
    if (!reverse) {
        line.number("%lld", t.invalid);
        line.text(t.invalid == 1 ? " byte sequence has no character, written as a space"
                                 : " byte sequences have no character, written as spaces");
        line.number(" (first at line %lld", t.line);
        line.number(", column %lld:", t.column);
        line.bytes(t);
        line.text(")");
        line.put(f);
        return;
    }
    if (t.noCode > 0) {
        line.number("%lld", t.noCode);
        line.text(t.noCode == 1 ? " character has no " : " characters have no ");
        line.text(m.variant);
        line.text(" code");
    }
    if (t.noCode > 0 && t.invalid > 0) {
        line.text(" and ");
    }
    if (t.invalid > 0) {
        line.number("%lld", t.invalid);
        line.text(t.invalid == 1 ? " byte sequence is not UTF-8" : " byte sequences are not UTF-8");
    }
    if (t.noCode > 0 || t.invalid > 0) {
        line.text(t.changed > 0 ? ", written as '?', and " : ", written as '?'");
    }
    if (t.changed > 0) {
        line.number("%lld", t.changed);
        line.text(t.changed == 1 ? " character written as a code read back as another"
                                 : " characters written as a code read back as another");
    }
    line.number(" (first at line %lld", t.line);
    line.number(", column %lld", t.column);
    if (t.firstKind == SubstituteKind::Invalid) {
        line.text(t.firstLength == 1 ? ": byte" : ": bytes");
        line.bytes(t);
    } else {
        line.text(": ");
        line.unit(m, t);
    }
    line.text(")");
    line.put(f);
}

void printStop(std::FILE* f, const MessageContext& m, const SubstituteTally& t, bool reverse,
               bool looks) {
    Line line;
    line.text(m.program);
    if (!reverse) {
        line.text(": no character for");
        line.bytes(t);
    } else if (t.firstKind == SubstituteKind::NoCode) {
        line.text(": no ");
        line.text(m.variant);
        line.number(" code for U+%04llX", t.firstCodePoint);
    } else if (t.firstKind == SubstituteKind::Changed) {
        line.text(": no ");
        line.text(m.variant);
        line.text(" code that reads back as ");
        line.character(t);
        line.number(" (%04llX reads as ", t.firstCode);
        line.readBack(m, t.firstCode);
        line.text(")");
    } else {
        line.text(": not UTF-8:");
        line.bytes(t);
    }
    line.number(" at line %lld", t.line);
    line.number(", column %lld", t.column);
    line.number(" (byte %lld", t.offset + 1);
    // A lead byte shown alone has no byte after it: it ends the input.
    if (!reverse && t.firstLength == 1 && t.firstBytes[0] != 0x80) {
        line.text(", the last");
    }
    line.text(")");
    if (looks) {
        line.text(reverse ? " (the input looks like Big5 already)"
                          : " (the input looks like UTF-8 already)");
    }
    line.put(f);
}

void printUnit(std::FILE* f, const MessageContext& m, const SubstituteTally& t, bool reverse) {
    Line line;
    line.text(m.program);
    line.number(": %lld:", t.line);
    line.number("%lld: ", t.column);
    line.number("byte %lld: ", t.offset + 1);
    if (!reverse) {
        line.unit(m, t);
        line.text(" has no character, written as a space");
    } else if (t.firstKind == SubstituteKind::NoCode) {
        line.unit(m, t);
        line.text(" has no ");
        line.text(m.variant);
        line.text(" code, written as '?'");
    } else if (t.firstKind == SubstituteKind::Changed) {
        line.character(t);
        line.number(" written as %04llX, which reads back as ", t.firstCode);
        line.readBack(m, t.firstCode);
    } else {
        line.text(t.firstLength == 1 ? "byte " : "bytes ");
        line.unit(m, t);
        line.text(t.firstLength == 1 ? " is not UTF-8, written as '?'"
                                     : " are not UTF-8, written as '?'");
    }
    line.put(f);
}

void printLooksLike(std::FILE* f, const char* program, bool utf8) {
    Line line;
    line.text(program);
    line.text(utf8 ? ": warning: the input looks like UTF-8 already"
                   : ": warning: the input looks like Big5 already");
    line.text("; the output is probably not what you want");
    line.put(f);
}
