// The rules of the conversion, one unit at a time, as the README states them.
// The kernel of the processor (kernels.h) converts what it can between the
// units; whatever it leaves comes here.
#include <cstdint>
#include <cstring>

#include "big5.h"
#include "decode/convert.h"
#include "decode/units.h"
#include "kernels/kernels.h"
#include "tables/table.h"

namespace {

// Whole: the input ends at src[len - 1]. PastEnd: the same, but the trail byte
// of a last lead byte is src[len]. Stream: the text goes on after src[len - 1].
enum class Ending { Whole, PastEnd, Stream };

// The kernel compiled for the kind of table t is; a table of another first row
// is converted by the rules alone.
KernelFn kernelFor(const Kernel& kernel, const Big5Table& t) {
    if (t.firstLead == 0xA1 && t.specials == nullptr) {
        return kernel.big5;
    }
    if (t.firstLead == 0x81) {
        if (t.specials == nullptr) {
            return kernel.wide;
        }
        // The kernels find the specials right after the slots, as WideTable
        // keeps them.
        return t.specials == specialsAfter(t.slots) ? kernel.wideSpecials : kNoKernel.big5;
    }
    return kNoKernel.big5;
}

Big5Progress convertRules(const Big5Table& t, const Byte* src, std::int32_t len, char* dst,
                          Ending ending, const Big5Substitute& substitute) {
    const KernelFn kernel = kernelFor(activeKernel(), t);
    KernelState state = {src, false};
    bool callKernel = true;
    const Byte* p = src;
    const Byte* const end = src + len;
    char* out = dst;
    std::int32_t badLength = 0;  // the unit stopped in front of, when substitute.length is 0
    // The units written as the substitute: counted here, off the kernels' path.
    std::int32_t substituted = 0;
    const Byte* firstSubstituted = nullptr;
    std::int32_t firstLength = 0;
    while (p < end) {
        if (callKernel) {
            const KernelResult r = kernel(t.slots, p, end, out, &state);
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
            *out++ = static_cast<char>(b);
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
                    out = putForm(out, v, t.specials);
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
                        out = copyColourRun(putForm(out, v2, t.specials), p + 1, run);
                        p += run + 2;
                        continue;
                    }
                }
                // No character. An ASCII byte after a lead byte is never
                // swallowed: a newline, an ESC or a backslash keeps its meaning.
                units = trail < 0x80 ? 1 : 2;
            }
        }
        if (substitute.length == 0) {
            badLength = units;
            break;
        }
        if (substituted++ == 0) {
            firstSubstituted = p;
            firstLength = units;
        }
        std::memcpy(out, substitute.bytes, static_cast<std::size_t>(substitute.length));
        out += substitute.length;
        p += units;
    }
    return {static_cast<std::int32_t>(p - src),
            static_cast<std::int32_t>(out - dst),
            badLength != 0,
            badLength,
            substituted,
            firstSubstituted == nullptr ? -1 : static_cast<std::int32_t>(firstSubstituted - src),
            firstLength};
}

}  // namespace

Big5Progress convertBig5Text(const Big5Table& table, const char* src, std::int32_t len, char* dst,
                             bool stream, const Big5Substitute& substitute) {
    return convertRules(table, reinterpret_cast<const Byte*>(src), len, dst,
                        stream ? Ending::Stream : Ending::Whole, substitute);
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
                                        Ending::PastEnd, {{substitute, 0, 0}, 1});
    dst[p.written] = '\0';
    *dstLen = p.written;
    return 0;
}

int Big5ToUnicode::convert_to_utf8_stream(const char* src, std::int32_t* srcLen, char* dst,
                                          std::int32_t* dstLen, char substitute) const {
    const Big5Progress p = convertRules(table(), reinterpret_cast<const Byte*>(src), *srcLen, dst,
                                        Ending::Stream, {{substitute, 0, 0}, 1});
    dst[p.written] = '\0';
    *dstLen = p.written;
    *srcLen = p.read;
    return 0;
}
