// The rules of the conversion, one unit at a time, as the README states them.
// The kernel of the processor (kernels.h) converts what it can between the
// units; whatever it leaves comes here. One loop for every form of the output:
// the form is its sink, which writes a character, a colour run or the
// substitute in its code units and finds the kernel's paths for them.
#include <cstdint>
#include <cstring>

#include "big5.h"
#include "decode/convert.h"
#include "kernels/kernels.h"
#include "kernels/units.h"
#include "tables/table.h"

namespace {

// Whole: the input ends at src[len - 1]. PastEnd: the same, but the trail byte
// of a last lead byte is src[len]. Stream: the text goes on after src[len - 1].
enum class Ending { Whole, PastEnd, Stream };

// The kernel compiled for the kind of table t is; a table of another first row
// is converted by the rules alone.
KernelFn kernelFor(const Kernel& kernel, const Big5Table& t) {
    if (t.firstLead == 0xA1 && t.specials == nullptr) {
        return kernel.rowsA1;
    }
    if (t.firstLead == 0x81) {
        if (t.specials == nullptr) {
            return kernel.rows81;
        }
        // The kernels find the specials right after the slots, as WideTable
        // keeps them.
        return t.specials == specialsAfter(t.slots) ? kernel.rows81Specials : kNoKernel.rowsA1;
    }
    return kNoKernel.rowsA1;
}

// The sink of UTF-8: the forms of the table's values, the substitute's bytes.
struct Utf8Sink {
    using Unit = char;
    Big5Substitute substitute;

    static KernelFn kernel(const Kernel& k, const Big5Table& t) { return kernelFor(k, t); }
    std::int32_t substituteLength() const { return substitute.length; }
    static CONVERTBIG5_INLINE bool put(char*& out, unsigned v, const Big5Table& t) {
        out = putForm(out, v, t.specials);
        return true;
    }
    CONVERTBIG5_INLINE bool putSubstitute(char*& out) const {
        std::memcpy(out, substitute.bytes, static_cast<std::size_t>(substitute.length));
        out += substitute.length;
        return true;
    }
};

// The code point of a substitute's UTF-8 (one character of one to three bytes).
std::uint32_t substituteChar(const Big5Substitute& s) {
    const auto b = [&s](int k) {
        return static_cast<std::uint32_t>(static_cast<Byte>(s.bytes[k]));
    };
    switch (s.length) {
        case 1:
            return b(0);
        case 2:
            return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
        default:
            return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    }
}

// The characters of a special's four bytes of UTF-8: one beyond U+FFFF, or
// two of two bytes each (second 0: one).
struct SpecialChars {
    std::uint32_t first;
    std::uint32_t second;
};

SpecialChars specialChars(const std::uint8_t* s) {
    if (s[0] >= 0xF0) {
        return {(s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu),
                0};
    }
    return {(s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu), (s[2] & 0x1Fu) << 6 | (s[3] & 0x3Fu)};
}

// The sink of a form of one unit for each character up to Max (Latin-1 0xFF,
// UCS-2 0xFFFF, UCS-4 0x10FFFF), or UTF-16 (Surrogates: a character beyond
// U+FFFF as a surrogate pair). A character the form cannot hold writes
// nothing: the loop stops in front of its unit.
template <typename UnitType, std::uint32_t Max, bool Surrogates>
struct UnitSink {
    using Unit = UnitType;
    std::uint32_t substitute;  // the character, when substituteLength is not 0
    std::int32_t length;       // of the substitute in UTF-8: 0 stops

    static auto kernel(const Kernel& k, const Big5Table& t) {
        // The kernels' paths of units take the rows from 81 of the library's
        // tables; any other table goes through the rules alone.
        const FormKernels& f = t.firstLead == 0x81 ? k.forms : kNoKernel.forms;
        if constexpr (sizeof(Unit) == 1) {
            return f.latin1;
        } else if constexpr (sizeof(Unit) == 2) {
            return f.units16;
        } else {
            return f.units32;
        }
    }
    std::int32_t substituteLength() const { return length; }

    // Writes character c (which fits: at most Max, or a surrogate pair).
    static CONVERTBIG5_INLINE void putChar(Unit*& out, std::uint32_t c) {
        if (Surrogates && c > 0xFFFF) {
            out[0] = static_cast<Unit>(0xD7C0u + (c >> 10));
            out[1] = static_cast<Unit>(0xDC00u | (c & 0x3FFu));
            out += 2;
            return;
        }
        *out++ = static_cast<Unit>(c);
    }
    static constexpr bool fits(std::uint32_t c) { return c <= Max || (Surrogates && c > 0xFFFF); }

    static CONVERTBIG5_INLINE bool put(Unit*& out, unsigned v, const Big5Table& t) {
        if (t.specials == nullptr || !isSpecial(v)) {
            if (!fits(v)) {
                return false;
            }
            *out++ = static_cast<Unit>(v);
            return true;
        }
        const SpecialChars c = specialChars(t.specials + std::size_t{4} * (v - kSpecialBase));
        if (!fits(c.first) || (c.second != 0 && !fits(c.second))) {
            return false;
        }
        putChar(out, c.first);
        if (c.second != 0) {
            putChar(out, c.second);
        }
        return true;
    }
    CONVERTBIG5_INLINE bool putSubstitute(Unit*& out) const {
        if (!fits(substitute)) {
            return false;
        }
        putChar(out, substitute);
        return true;
    }
};

using Utf16Sink = UnitSink<std::uint16_t, 0xFFFF, true>;
using Latin1Sink = UnitSink<std::uint8_t, 0xFF, false>;
using Ucs2Sink = UnitSink<std::uint16_t, 0xFFFF, false>;
using Ucs4Sink = UnitSink<std::uint32_t, 0x10FFFF, false>;

template <class Sink>
Sink unitSink(const Big5Substitute& s) {
    return Sink{s.length == 0 ? 0 : substituteChar(s), s.length};
}

template <class Sink>
Big5Progress convertRules(const Big5Table& t, const Byte* src, std::int32_t len,
                          typename Sink::Unit* dst, Ending ending, const Sink& sink) {
    using Unit = typename Sink::Unit;
    const auto kernel = Sink::kernel(activeKernel(), t);
    KernelState state = {src, false};
    bool callKernel = true;
    const Byte* p = src;
    const Byte* const end = src + len;
    Unit* out = dst;
    bool wider = false;          // stopped in front of a unit the form cannot hold
    std::int32_t badLength = 0;  // the unit stopped in front of, when substitute.length is 0
    // The units written as the substitute: counted here, off the kernels' path.
    std::int32_t substituted = 0;
    const Byte* firstSubstituted = nullptr;
    std::int32_t firstLength = 0;
    while (p < end) {
        if (callKernel) {
            const auto r = kernel(t.slots, p, end, out, &state);
            p = r.in;
            out = r.out;
            callKernel = r.stop == KernelStop::AtUnit;
            if (p == end) {
                break;
            }
        }
        const unsigned b = *p;
        // A byte below 0x80 is copied.
        if (b < 0x80) {
            *out++ = static_cast<Unit>(b);
            ++p;
            continue;
        }
        // A byte 0x80 is no byte of any Big5 variant; anything else is a lead
        // byte. The bytes that the substitute stands for:
        std::int32_t units = 1;
        if (b != 0x80) {
            if (p + 1 == end && ending != Ending::PastEnd) {
                if (ending == Ending::Stream) {
                    break;  // the trail byte comes with the next read
                }
                // A lead byte at the very end: the substitute.
            } else {
                const unsigned trail = p[1];
                const unsigned v = lookup(t, b << 8 | trail);
                if (v != 0) {
                    if (!Sink::put(out, v, t)) {
                        wider = true;
                        break;
                    }
                    p += 2;
                    continue;
                }
                if (trail == 0x1B) {
                    // A lead byte, colour sequences and a byte that completes
                    // a character: the character goes where its lead byte
                    // stood, in the colour in force there; the sequences follow
                    // it and colour what comes after.
                    std::int32_t run = 0;
                    const Run r = colourRun(p + 1, static_cast<std::int32_t>(end - p - 1), &run);
                    if (ending == Ending::Stream && r == Run::Unfinished) {
                        break;  // the next bytes decide
                    }
                    const unsigned v2 = r == Run::Complete ? lookup(t, b << 8 | p[1 + run]) : 0;
                    if (v2 != 0) {
                        if (!Sink::put(out, v2, t)) {
                            wider = true;
                            break;
                        }
                        out = copyColourRun(out, p + 1, run);
                        p += run + 2;
                        continue;
                    }
                }
                // No character. An ASCII byte after a lead byte is never
                // swallowed: a newline, an ESC or a backslash keeps its meaning.
                units = trail < 0x80 ? 1 : 2;
            }
        }
        if (sink.substituteLength() == 0) {
            badLength = units;
            break;
        }
        if (!sink.putSubstitute(out)) {
            wider = true;
            break;
        }
        if (substituted++ == 0) {
            firstSubstituted = p;
            firstLength = units;
        }
        p += units;
    }
    Big5Progress r = progressOf(0);
    r.read = static_cast<std::int32_t>(p - src);
    r.written = static_cast<std::int32_t>(out - dst);
    r.stop = badLength != 0 ? ConvertStop::AtUnit : wider ? ConvertStop::Wider : ConvertStop::Done;
    r.invalid = substituted;
    if (badLength != 0 || firstSubstituted != nullptr) {
        // The unit stopped in front of, or the first written as the substitute.
        r.firstOffset = static_cast<std::int32_t>((badLength != 0 ? p : firstSubstituted) - src);
        r.firstLength = badLength != 0 ? badLength : firstLength;
        r.firstKind = SubstituteKind::Invalid;
    }
    return r;
}

}  // namespace

Big5Progress convertBig5Text(const Big5Table& table, const char* src, std::int32_t len, char* dst,
                             bool stream, const Big5Substitute& substitute) {
    return convertRules(table, reinterpret_cast<const Byte*>(src), len, dst,
                        stream ? Ending::Stream : Ending::Whole, Utf8Sink{substitute});
}

Big5Progress convertBig5Utf16(const Big5Table& table, const char* src, std::int32_t len,
                              std::uint16_t* dst, bool stream, const Big5Substitute& substitute) {
    return convertRules(table, reinterpret_cast<const Byte*>(src), len, dst,
                        stream ? Ending::Stream : Ending::Whole, unitSink<Utf16Sink>(substitute));
}

Big5Progress convertBig5Latin1(const Big5Table& table, const char* src, std::int32_t len,
                               std::uint8_t* dst, bool stream, const Big5Substitute& substitute) {
    return convertRules(table, reinterpret_cast<const Byte*>(src), len, dst,
                        stream ? Ending::Stream : Ending::Whole, unitSink<Latin1Sink>(substitute));
}

Big5Progress convertBig5Ucs2(const Big5Table& table, const char* src, std::int32_t len,
                             std::uint16_t* dst, bool stream, const Big5Substitute& substitute) {
    return convertRules(table, reinterpret_cast<const Byte*>(src), len, dst,
                        stream ? Ending::Stream : Ending::Whole, unitSink<Ucs2Sink>(substitute));
}

Big5Progress convertBig5Ucs4(const Big5Table& table, const char* src, std::int32_t len,
                             std::uint32_t* dst, bool stream, const Big5Substitute& substitute) {
    return convertRules(table, reinterpret_cast<const Byte*>(src), len, dst,
                        stream ? Ending::Stream : Ending::Whole, unitSink<Ucs4Sink>(substitute));
}

std::int32_t big5UnitLength(const Big5Table& table, const char* src, std::int32_t len,
                            bool stream) {
    // The decisions of convertRules, in its order.
    const auto* const p = reinterpret_cast<const Byte*>(src);
    const unsigned b = p[0];
    if (b <= 0x80) {
        return 1;
    }
    if (len == 1) {
        return stream ? 0 : 1;
    }
    const unsigned trail = p[1];
    if (lookup(table, b << 8 | trail) != 0) {
        return 2;
    }
    if (trail == 0x1B) {
        std::int32_t run = 0;
        const Run r = colourRun(p + 1, len - 1, &run);
        if (stream && r == Run::Unfinished) {
            return 0;
        }
        if (r == Run::Complete && lookup(table, b << 8 | p[1 + run]) != 0) {
            return run + 2;
        }
    }
    return trail < 0x80 ? 1 : 2;
}

int Big5ToUnicode::convert_to_utf8(const char* src, const std::int32_t* srcLen, char* dst,
                                   std::int32_t* dstLen, char substitute) const {
    const Big5Progress p = convertRules(table(), reinterpret_cast<const Byte*>(src), *srcLen, dst,
                                        Ending::PastEnd, Utf8Sink{{{substitute, 0, 0}, 1}});
    dst[p.written] = '\0';
    *dstLen = p.written;
    return 0;
}

int Big5ToUnicode::convert_to_utf8_stream(const char* src, std::int32_t* srcLen, char* dst,
                                          std::int32_t* dstLen, char substitute) const {
    const Big5Progress p = convertRules(table(), reinterpret_cast<const Byte*>(src), *srcLen, dst,
                                        Ending::Stream, Utf8Sink{{{substitute, 0, 0}, 1}});
    dst[p.written] = '\0';
    *dstLen = p.written;
    *srcLen = p.read;
    return 0;
}
