// The calls of forms.h: the decoder and the encoder of the core
// (convertBig5Latin1/Ucs2/Ucs4, encodeLatin1Text/Ucs2Text/Ucs4Text) for the
// three forms of a Python str, with a cb5_decoder carrying held bytes between
// pieces as the C library's UTF-8 and UTF-16 calls carry them.
#include "capi/forms.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "capi/stream.h"
#include "decode/convert.h"
#include "decode/cut.h"
#include "encode/encode.h"
#include "system/cpus.h"
#include "tables/table.h"
#include "variants/variants.h"

namespace {

constexpr std::size_t kHoldMax = CB5_MAX_HELD;

// What cb5_decoder_init puts in a decoder's ready field (library.cpp's).
constexpr unsigned kReady = 0xCB5Du;

// Units given to one call of the core: far inside its 32-bit lengths.
constexpr std::size_t kChunk = std::size_t{1} << 20;

bool validTable(int table) { return table >= 0 && table < kVariantCount; }
bool validErrors(int errors) { return errors >= CB5_SPACE && errors <= CB5_STRICT; }
bool validForm(int form) { return form == CB5S_LATIN1 || form == CB5S_UCS2 || form == CB5S_UCS4; }

// The units of src[0, n) from 0x80 on but U+FFFD: a loop the compiler makes
// vector code, its counts in 16 bits for each chunk of fewer than 2^16 units.
template <class Unit>
std::size_t unitsFrom0x80(const Unit* src, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < n;) {
        const std::size_t m = std::min<std::size_t>(n - at, 0xFFFF);
        std::uint16_t wide = 0;
        for (std::size_t k = 0; k < m; ++k) {
            const Unit u = src[at + k];
            // Compared in the unit's own width (Latin-1 has no U+FFFD).
            const bool replacement = sizeof(Unit) > 1 && u == static_cast<Unit>(0xFFFD);
            wide = static_cast<std::uint16_t>(wide + (u >= 0x80 && !replacement ? 1 : 0));
        }
        count += wide;
        at += m;
    }
    return count;
}

bool validDecoder(const cb5_decoder* d) {
    return d != nullptr && d->ready == kReady && validTable(d->table) && validErrors(d->errors) &&
           d->held_length <= kHoldMax;
}

Big5Substitute substituteOf(int errors) {
    return errors == CB5_SPACE     ? Big5Substitute{{' ', 0, 0}, 1}
           : errors == CB5_REPLACE ? Big5Substitute{{'\xEF', '\xBF', '\xBD'}, 3}
                                   : Big5Substitute{{0, 0, 0}, 0};
}

// One decoding: the table, the substitute, the form of the output.
struct Job {
    Big5Table table;
    Big5Substitute substitute;
    int form;
};

// The core's conversion of src[0, n) into the units of the form at dst, from
// unit offset at.
Big5Progress decodePiece(const Job& job, const char* src, std::size_t n, void* dst, std::size_t at,
                         bool stream) {
    const auto len = static_cast<std::int32_t>(n);
    switch (job.form) {
        case CB5S_LATIN1:
            return convertBig5Latin1(job.table, src, len, static_cast<std::uint8_t*>(dst) + at,
                                     stream, job.substitute);
        case CB5S_UCS2:
            return convertBig5Ucs2(job.table, src, len, static_cast<std::uint16_t*>(dst) + at,
                                   stream, job.substitute);
        default:
            return convertBig5Ucs4(job.table, src, len, static_cast<std::uint32_t*>(dst) + at,
                                   stream, job.substitute);
    }
}

// Converts src[0, len) into dst from unit at on, kChunk at a time; stream: the
// input goes on after it, and CB5_OK with read < len leaves the bytes that the
// next ones decide. Stops at a unit with no character (CB5_STRICT) or one the
// form cannot hold (wider). Adds the units it wrote a substitute for to subs.
cb5s_result decodeRun(const Job& job, const char* src, std::size_t len, void* dst, std::size_t at,
                      bool stream, Substitutes& subs) {
    cb5s_result r{CB5_OK, 0, 0, 0, 0};
    while (r.read < len) {
        const std::size_t left = len - r.read;
        const std::size_t n = std::min(left, kChunk);
        const Big5Progress p =
            decodePiece(job, src + r.read, n, dst, at + r.written, n < left || stream);
        if (p.invalid > 0 && subs.first == SIZE_MAX) {
            subs.first = r.read + static_cast<std::size_t>(p.firstOffset);
        }
        subs.count += static_cast<std::size_t>(p.invalid);
        r.read += static_cast<std::size_t>(p.read);
        r.written += static_cast<std::size_t>(p.written);
        if (p.stop == ConvertStop::AtUnit) {
            r.status = CB5_INVALID;
            r.bad_length = static_cast<std::size_t>(p.firstLength);
            return r;
        }
        if (p.stop == ConvertStop::Wider) {
            r.wider = 1;
            return r;
        }
        if (n == left || p.read == 0) {
            return r;  // the end, or bytes that the next input decides
        }
    }
    return r;
}

// The EncodeMode of a call, and the core's encoding of src[0, n) of form at
// unit offset at into dst (an offset and a length, as the calls take them).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Big5Progress encodePiece(const EncodeTable& table, const void* src, std::size_t at, std::size_t n,
                         int form, char* dst, const EncodeMode& mode) {
    const auto len = static_cast<std::int32_t>(n);
    switch (form) {
        case CB5S_LATIN1:
            return encodeLatin1Text(table, static_cast<const unsigned char*>(src) + at, len, dst,
                                    mode);
        case CB5S_UCS2:
            return encodeUcs2Text(table, static_cast<const std::uint16_t*>(src) + at, len, dst,
                                  mode);
        default:
            return encodeUcs4Text(table, static_cast<const std::uint32_t*>(src) + at, len, dst,
                                  mode);
    }
}

}  // namespace

cb5s_result cb5s_decoder_decode(cb5_decoder* decoder, const char* src, size_t len, void* dst,
                                cb5s_form form, int last) {
    int f = 0;
    std::memcpy(&f, &form, sizeof f);  // any value a caller's enum may hold
    if (!validDecoder(decoder) || !validForm(f) || (src == nullptr && len != 0) ||
        (dst == nullptr && len + decoder->held_length != 0)) {
        return cb5s_result{CB5_BAD_ARGUMENT, 0, 0, 0, 0};
    }
    const Job job{kVariants[decoder->table].table(), substituteOf(decoder->errors), f};
    // Every call has room for its output, so the only output that does not fit
    // is a unit that needs a wider form: the stream stops in front of it as in
    // front of one that does not fit in the room.
    const cb5_result r = convertStream<kHoldMax>(
        *decoder, src, len, last,
        [&](const char* in, std::size_t n, std::size_t at, bool stream, Substitutes& subs) {
            const cb5s_result run = decodeRun(job, in, n, dst, at, stream, subs);
            return cb5_result{run.wider != 0 ? CB5_OUTPUT_FULL : run.status, run.read, run.written,
                              run.bad_length};
        });
    const bool wider = r.status == CB5_OUTPUT_FULL;
    return cb5s_result{wider ? CB5_OK : r.status, r.read, r.written, r.bad_length, wider ? 1 : 0};
}

cb5_status cb5s_decoder_set_errors(cb5_decoder* decoder, cb5_errors errors) {
    int e = 0;
    std::memcpy(&e, &errors, sizeof e);
    if (!validDecoder(decoder) || !validErrors(e)) {
        return CB5_BAD_ARGUMENT;
    }
    decoder->errors = e;
    return CB5_OK;
}

cb5s_result cb5s_encode(cb5_table table, cb5_errors errors, const void* src, size_t len,
                        cb5s_form form, char* dst, int stream, int text_start) {
    int t = 0;
    int e = 0;
    int f = 0;
    std::memcpy(&t, &table, sizeof t);
    std::memcpy(&e, &errors, sizeof e);
    std::memcpy(&f, &form, sizeof f);
    if (!validTable(t) || !validErrors(e) || !validForm(f) || (src == nullptr && len != 0) ||
        (dst == nullptr && len != 0)) {
        return cb5s_result{CB5_BAD_ARGUMENT, 0, 0, 0, 0};
    }
    const EncodeTable encodeTable = kVariants[t].encodeTable();
    const bool strict = e == CB5_STRICT;
    cb5s_result r{CB5_OK, 0, 0, 0, 0};
    while (r.read < len) {
        const std::size_t left = len - r.read;
        const std::size_t n = std::min(left, kChunk);
        const EncodeMode mode{n < left || stream != 0, strict, text_start != 0 && r.read == 0};
        const Big5Progress p = encodePiece(encodeTable, src, r.read, n, f, dst + r.written, mode);
        r.read += static_cast<std::size_t>(p.read);
        r.written += static_cast<std::size_t>(p.written);
        if (p.stop == ConvertStop::AtUnit && p.firstKind == SubstituteKind::Changed) {
            // A one-way row's character: its code, as a unit of its own.
            const EncodeMode alone{false, false, false};
            const Big5Progress c =
                encodePiece(encodeTable, src, r.read, 1, f, dst + r.written, alone);
            r.read += static_cast<std::size_t>(c.read);
            r.written += static_cast<std::size_t>(c.written);
            continue;
        }
        if (p.stop == ConvertStop::AtUnit) {
            r.status = CB5_INVALID;
            r.bad_length = static_cast<std::size_t>(p.firstLength);
            return r;
        }
        if (n == left || p.read == 0) {
            return r;  // the end, or a character that a pair may begin with
        }
    }
    return r;
}

size_t cb5s_count_units(const char* src, size_t len) { return big5CountUnits(src, len); }

size_t cb5s_encoded_most(const void* src, size_t len, cb5s_form form) {
    int f = 0;
    std::memcpy(&f, &form, sizeof f);
    std::size_t wide = 0;
    if (f == CB5S_LATIN1) {
        wide = unitsFrom0x80(static_cast<const std::uint8_t*>(src), len);
    } else if (f == CB5S_UCS2) {
        wide = unitsFrom0x80(static_cast<const std::uint16_t*>(src), len);
    } else {
        wide = unitsFrom0x80(static_cast<const std::uint32_t*>(src), len);
    }
    return len + wide;
}

unsigned cb5s_cpus(void) {
    const int n = convertbig5_cpus();
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}
