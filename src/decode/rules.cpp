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

    // The most a kernel writes for a byte: a special's four bytes for a pair.
    static constexpr std::int32_t kKernelRoom = 2;
    // The most put writes.
    static constexpr std::int32_t kMostPut = 4;

    static KernelFn kernel(const Kernel& k, const Big5Table& t) { return kernelFor(k, t); }
    std::int32_t substituteLength() const { return substitute.length; }
    std::int32_t substituteSize() const { return substitute.length; }
    // The room of the conversion of len bytes (big5Room).
    std::int64_t room(std::int64_t len) const { return big5Room(len, substitute.length); }
    // What put writes for v.
    static std::int32_t size(unsigned v, const Big5Table& t) {
        return v < 0x800 ? 2 : t.specials != nullptr && isSpecial(v) ? 4 : 3;
    }
    // Writes v; exact: stores nothing past its form (putForm may store a
    // fourth byte after a three-byte form).
    static CONVERTBIG5_INLINE bool put(char*& out, unsigned v, const Big5Table& t, bool exact) {
        if (exact && size(v, t) == 3) {
            encodeUtf8As<3>(v, out);
            out += 3;
            return true;
        }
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
    // The most a kernel writes for a byte, and the most put writes.
    static constexpr std::int32_t kKernelRoom = 1;
    static constexpr std::int32_t kMostPut = 2;

    std::int32_t substituteLength() const { return length; }
    // The substitute is a character up to U+FFFF: one unit.
    static std::int32_t substituteSize() { return 1; }
    // The room of the conversion of len bytes (big5UnitRoom).
    static std::int64_t room(std::int64_t len) { return big5UnitRoom(len); }
    static constexpr std::int32_t units(std::uint32_t c) {
        return Surrogates && c > 0xFFFF ? 2 : 1;
    }
    // What put writes for v, when the form holds it.
    static std::int32_t size(unsigned v, const Big5Table& t) {
        if (t.specials == nullptr || !isSpecial(v)) {
            return 1;
        }
        const SpecialChars c = specialChars(t.specials + std::size_t{4} * (v - kSpecialBase));
        return units(c.first) + (c.second != 0 ? units(c.second) : 0);
    }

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

    // Writes v, storing nothing past it (exact or not).
    static CONVERTBIG5_INLINE bool put(Unit*& out, unsigned v, const Big5Table& t, bool /*exact*/) {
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
                          typename Sink::Unit* dst, Ending ending, const Sink& sink,
                          std::int32_t room) {
    using Unit = typename Sink::Unit;
    const auto kernel = Sink::kernel(activeKernel(), t);
    KernelState state = {src, false};
    bool callKernel = true;
    const Byte* p = src;
    const Byte* const end = src + len;
    Unit* out = dst;
    // The room the conversion has: where it is less than the sink's room for
    // len bytes, the kernel is given only the bytes whose worst case fits in
    // what is left, and each unit the rules write is checked.
    // A last lead byte of PastEnd reads its trail byte past len, as one more byte.
    const std::int64_t fullRoom =
        sink.room(ending == Ending::PastEnd ? len + std::int64_t{1} : len);
    const bool bounded = room < fullRoom;
    Unit* const roomEnd = dst + (bounded ? std::int64_t{room} : fullRoom);
    // Whether n more units fit (always, where the room is not bounded).
    const auto fits = [&out, roomEnd](std::int64_t n) { return roomEnd - out >= n; };
    bool full = false;           // stopped in front of a unit whose output does not fit
    bool wider = false;          // stopped in front of a unit the form cannot hold
    std::int32_t badLength = 0;  // the unit stopped in front of, when substitute.length is 0
    // The units written as the substitute: counted here, off the kernels' path.
    std::int32_t substituted = 0;
    const Byte* firstSubstituted = nullptr;
    std::int32_t firstLength = 0;
    while (p < end) {
        if (callKernel) {
            const Byte* runEnd = end;
            if (bounded && (roomEnd - out) / Sink::kKernelRoom < end - p) {
                runEnd = p + (roomEnd - out) / Sink::kKernelRoom;
            }
            if (runEnd > p) {
                const auto r = kernel(t.slots, p, runEnd, out, &state);
                p = r.in;
                out = r.out;
                // A kernel that reached a narrowed end goes on after the next unit.
                callKernel = r.stop == KernelStop::AtUnit || runEnd != end;
                if (p == end) {
                    break;
                }
            }
        }
        const unsigned b = *p;
        // A byte below 0x80 is copied.
        if (b < 0x80) {
            if (!fits(1)) {
                full = true;
                break;
            }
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
                    const bool tight = !fits(Sink::kMostPut);  // near the end of the room
                    if (tight && !fits(Sink::size(v, t))) {
                        full = true;
                        break;
                    }
                    if (!Sink::put(out, v, t, tight)) {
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
                        if (!fits(Sink::size(v2, t) + std::int64_t{run})) {
                            full = true;
                            break;
                        }
                        // The run's bytes after it overwrite what put stores past it.
                        if (!Sink::put(out, v2, t, false)) {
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
        if (!fits(sink.substituteSize())) {
            full = true;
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
    r.stop = badLength != 0 ? ConvertStop::AtUnit
             : full         ? ConvertStop::OutputFull
             : wider        ? ConvertStop::Wider
                            : ConvertStop::Done;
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
                             bool stream, const Big5Substitute& substitute, std::int32_t room) {
    return convertRules(table, reinterpret_cast<const Byte*>(src), len, dst,
                        stream ? Ending::Stream : Ending::Whole, Utf8Sink{substitute}, room);
}

namespace {

// The decoder into one form of units: src[0, len) into dst through Sink.
template <class Sink, class Unit>
Big5Progress convertUnits(const Big5Table& table, const char* src, std::int32_t len, Unit* dst,
                          bool stream, const Big5Substitute& substitute, std::int32_t room) {
    return convertRules(table, reinterpret_cast<const Byte*>(src), len, dst,
                        stream ? Ending::Stream : Ending::Whole, unitSink<Sink>(substitute), room);
}

}  // namespace

Big5Progress convertBig5Utf16(const Big5Table& table, const char* src, std::int32_t len,
                              std::uint16_t* dst, bool stream, const Big5Substitute& substitute,
                              std::int32_t room) {
    return convertUnits<Utf16Sink>(table, src, len, dst, stream, substitute, room);
}

Big5Progress convertBig5Latin1(const Big5Table& table, const char* src, std::int32_t len,
                               std::uint8_t* dst, bool stream, const Big5Substitute& substitute,
                               std::int32_t room) {
    return convertUnits<Latin1Sink>(table, src, len, dst, stream, substitute, room);
}

Big5Progress convertBig5Ucs2(const Big5Table& table, const char* src, std::int32_t len,
                             std::uint16_t* dst, bool stream, const Big5Substitute& substitute,
                             std::int32_t room) {
    return convertUnits<Ucs2Sink>(table, src, len, dst, stream, substitute, room);
}

Big5Progress convertBig5Ucs4(const Big5Table& table, const char* src, std::int32_t len,
                             std::uint32_t* dst, bool stream, const Big5Substitute& substitute,
                             std::int32_t room) {
    return convertUnits<Ucs4Sink>(table, src, len, dst, stream, substitute, room);
}

int Big5ToUnicode::convert_to_utf8(const char* src, const std::int32_t* srcLen, char* dst,
                                   std::int32_t* dstLen, char substitute) const {
    const Big5Progress p =
        convertRules(table(), reinterpret_cast<const Byte*>(src), *srcLen, dst, Ending::PastEnd,
                     Utf8Sink{{{substitute, 0, 0}, 1}}, INT32_MAX);
    dst[p.written] = '\0';
    *dstLen = p.written;
    return 0;
}

int Big5ToUnicode::convert_to_utf8_stream(const char* src, std::int32_t* srcLen, char* dst,
                                          std::int32_t* dstLen, char substitute) const {
    const Big5Progress p =
        convertRules(table(), reinterpret_cast<const Byte*>(src), *srcLen, dst, Ending::Stream,
                     Utf8Sink{{{substitute, 0, 0}, 1}}, INT32_MAX);
    dst[p.written] = '\0';
    *dstLen = p.written;
    *srcLen = p.read;
    return 0;
}
