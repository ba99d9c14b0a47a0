// The held-bytes step of the C library's streams, shared by its calls
// (library.cpp) and those for the forms of a Python str (forms.cpp): the units
// a stream's conversion wrote a substitute for, and one call of a stream that
// holds at most MaxHeld units of its input between calls.
#ifndef CONVERTBIG5_CAPI_STREAM_H
#define CONVERTBIG5_CAPI_STREAM_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "convertbig5.h"

// The units a conversion wrote a substitute for: how many, and the offset of
// the first (SIZE_MAX: none) from the start of the input it was given.
// For the encoder also the characters written as a code that reads back as
// another (changed).
struct Substitutes {
    std::size_t count;
    std::size_t first;
    std::size_t changed;
};

// Adds subs, the units a conversion wrote a substitute for (offsets from the
// stream offset at), to a decoder's or an encoder's counts over the stream.
template <typename Stream>
void addToStream(Stream& stream, const Substitutes& subs, unsigned long long at) {
    if constexpr (std::is_same_v<Stream, cb5_encoder>) {
        // The count stops at its largest value rather than wrap to a small one.
        const unsigned most = UINT_MAX - stream.changed;
        stream.changed += subs.changed < most ? static_cast<unsigned>(subs.changed) : most;
    }
    if (subs.count == 0) {
        return;
    }
    if (stream.substituted == 0) {
        stream.first_substituted = at + subs.first;
    }
    stream.substituted += subs.count;
}

// One call of a stream (a decoder or an encoder, which hold at most MaxHeld
// units of its input: bytes, or the UTF-16 units of an encoder's UTF-16
// calls): the held units and enough of src to decide them first, joined, then
// the rest of src. convert(in, n, at, stream, subs) converts in[0, n) to the
// output from its unit at on (what this call wrote before) as the one-shot
// call does, with the stream form when stream is set, adding what it
// substituted to subs; a result other than CB5_OK stops the call there. What
// the stream form leaves at the end is held. The result: read counts src's
// units (all of them, with what is held), written the output's.
template <std::size_t MaxHeld, class Stream, typename Unit, class Convert>
cb5_result convertStream(Stream& s, const Unit* src, std::size_t len, int last,
                         const Convert& convert) {
    std::size_t taken = 0;  // units of src converted
    std::size_t written = 0;
    const std::size_t held = s.held_length;
    if (held > 0) {
        // MaxHeld + 1 units after the held ones take the stream form past them.
        constexpr std::size_t kJoin = MaxHeld + 1;
        Unit joined[MaxHeld + kJoin];
        const std::size_t more = std::min(len, kJoin);
        std::memcpy(joined, s.held, held * sizeof(Unit));
        if (more != 0) {
            std::memcpy(joined + held, src, more * sizeof(Unit));
        }
        const bool stream = more < len || last == 0;
        Substitutes subs = {0, SIZE_MAX, 0};
        const cb5_result r = convert(joined, held + more, std::size_t{0}, stream, subs);
        addToStream(s, subs, s.position);
        written = r.written;
        s.position += r.read;
        if (r.read < held) {
            // Still in the held units: stopped in front of a unit, or all of
            // joined waits for more input.
            const std::size_t keep = r.status == CB5_OK ? held + more : held;
            std::memmove(s.held, joined + r.read, (keep - r.read) * sizeof(Unit));
            s.held_length = static_cast<unsigned>(keep - r.read);
            return cb5_result{r.status, r.status == CB5_OK ? len : 0, written, r.bad_length};
        }
        s.held_length = 0;
        taken = r.read - held;
        if (r.status != CB5_OK) {
            return cb5_result{r.status, taken, written, r.bad_length};
        }
    }
    Substitutes subs = {0, SIZE_MAX, 0};
    const cb5_result r = convert(src + taken, len - taken, written, last == 0, subs);
    addToStream(s, subs, s.position);
    taken += r.read;
    written += r.written;
    s.position += r.read;
    if (r.status == CB5_OK && taken < len) {
        std::memcpy(s.held, src + taken, (len - taken) * sizeof(Unit));
        s.held_length = static_cast<unsigned>(len - taken);
        taken = len;
    }
    return cb5_result{r.status, taken, written, r.bad_length};
}

#endif
