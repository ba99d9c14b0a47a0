// STAND-IN for src/convertbig5_capi.cpp, which implements include/convertbig5.h
// for the library. The Python module builds this file only while that one is
// missing; delete it once the real one is in the tree. It covers what the
// module uses and no more: the caller always gives cb5_max_output() room. The
// position counts the bytes converted; the held ones follow.
#include <cstring>

#include "convert.h"
#include "convertbig5.h"

namespace {

// The largest piece handed to convertBig5Text at once (it counts in int32).
constexpr std::size_t kPiece = std::size_t{1} << 30;

bool tableOf(int table, Big5Table* out) {
    switch (table) {
        case CB5_BIG5:
            *out = big5PlainTable();
            return true;
        case CB5_UAO:
            *out = big5UaoTable();
            return true;
        case CB5_HKSCS:
            *out = big5HkscsTable();
            return true;
        default:
            return false;
    }
}

Big5Substitute substituteOf(int errors) {
    if (errors == CB5_SPACE) {
        return {{' ', 0, 0}, 1};
    }
    if (errors == CB5_REPLACE) {
        return {{'\xEF', '\xBF', '\xBD'}, 3};
    }
    return {{0, 0, 0}, 0};
}

// Converts src[0, len) into dst (room as cb5_max_output says), in pieces.
// stream: keep the bytes the next input may change; *read says where they start.
cb5_result convertAll(const Big5Table& table, const Big5Substitute& sub, const char* src,
                      std::size_t len, char* dst, bool stream) {
    cb5_result r = {CB5_OK, 0, 0};
    while (true) {
        const std::size_t n = len - r.read < kPiece ? len - r.read : kPiece;
        const bool more = n < len - r.read;
        const Big5Progress p = convertBig5Text(table, src + r.read, static_cast<std::int32_t>(n),
                                               dst + r.written, stream || more, sub);
        r.read += static_cast<std::size_t>(p.read);
        r.written += static_cast<std::size_t>(p.written);
        if (p.stopped) {
            r.status = CB5_INVALID;
            return r;
        }
        if (!more) {
            return r;
        }
    }
}

}  // namespace

size_t cb5_max_output(size_t len, cb5_errors errors) {
    return (len + sizeof(cb5_decoder::held)) * (errors == CB5_REPLACE ? 3 : 2);
}

cb5_result cb5_decode(cb5_table table, cb5_errors errors, const char* src, size_t len, char* dst,
                      size_t room) {
    Big5Table t;
    if (!tableOf(table, &t) || errors < CB5_SPACE || errors > CB5_STRICT) {
        return {CB5_BAD_ARGUMENT, 0, 0};
    }
    if (room < cb5_max_output(len, errors)) {
        return {CB5_OUTPUT_FULL, 0, 0};
    }
    return convertAll(t, substituteOf(errors), src, len, dst, false);
}

cb5_status cb5_decoder_init(cb5_decoder* decoder, cb5_table table, cb5_errors errors) {
    Big5Table t;
    if (!tableOf(table, &t) || errors < CB5_SPACE || errors > CB5_STRICT) {
        return CB5_BAD_ARGUMENT;
    }
    std::memset(decoder, 0, sizeof *decoder);
    decoder->table = table;
    decoder->errors = errors;
    return CB5_OK;
}

cb5_result cb5_decoder_decode(cb5_decoder* d, const char* src, size_t len, char* dst, size_t room,
                              int last) {
    Big5Table t;
    if (!tableOf(d->table, &t)) {
        return {CB5_BAD_ARGUMENT, 0, 0};
    }
    const auto errors = static_cast<cb5_errors>(d->errors);
    if (room < cb5_max_output(len, errors)) {
        return {CB5_OUTPUT_FULL, 0, 0};
    }
    const Big5Substitute sub = substituteOf(errors);
    cb5_result r = {CB5_OK, 0, 0};
    const std::size_t held = d->held_length;
    if (held > 0) {
        // The held bytes and the start of src, together: the converter holds at
        // most 65 bytes, so past this many it has settled the held ones.
        char joined[sizeof d->held + 80];
        const std::size_t k = len < 80 ? len : 80;
        std::memcpy(joined, d->held, held);
        std::memcpy(joined + held, src, k);
        const bool end = last != 0 && k == len;
        const cb5_result j = convertAll(t, sub, joined, held + k, dst, !end);
        r.written = j.written;
        d->position += j.read;
        if (j.read < held) {
            // Stopped in front of a unit in the held bytes, or all of src is
            // held too.
            const std::size_t keep = j.status == CB5_OK ? held + k : held;
            std::memmove(d->held, joined + j.read, keep - j.read);
            d->held_length = static_cast<unsigned>(keep - j.read);
            r.status = j.status;
            r.read = j.status == CB5_OK ? len : 0;
            return r;
        }
        d->held_length = 0;
        r.read = j.read - held;
        if (j.status == CB5_INVALID) {
            r.status = CB5_INVALID;
            return r;
        }
    }
    const cb5_result m = convertAll(t, sub, src + r.read, len - r.read, dst + r.written, last == 0);
    r.written += m.written;
    d->position += m.read;
    r.read += m.read;
    if (m.status == CB5_INVALID) {
        r.status = CB5_INVALID;
        return r;
    }
    // What the converter left is held for the next call; the position counts
    // the bytes converted.
    std::memcpy(d->held, src + r.read, len - r.read);
    d->held_length = static_cast<unsigned>(len - r.read);
    r.read = len;
    return r;
}
