// The C interface of include/convertbig5.h over convertBig5Text and
// encodeUtf8Text (encodeUtf16Text for the UTF-16 calls): conversions bounded
// by the caller's room, and a decoder and an encoder that carry held bytes
// (units) between pieces as the filter carries them between reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "capi/stream.h"
#include "convertbig5.h"
#include "decode/convert.h"
#include "decode/cut.h"
#include "detect/detect.h"
#include "encode/encode.h"
#include "kernels/kernels.h"
#include "tables/encode_table.h"
#include "tables/table.h"
#include "variants/variants.h"

namespace {

// The most bytes the stream form of convertBig5Text leaves unconverted: a lead
// byte and 64 bytes of colour sequences.
static_assert(std::size_t{CB5_MAX_HELD} <= sizeof(cb5_decoder{}.held),
              "the decoder holds what the stream leaves");

// The most one unit writes: a character of four bytes and the colour sequences
// (CB5_MAX_HELD bytes with their lead byte, which writes nothing) that follow it.
static_assert(CB5_MIN_ROOM == 4 + std::size_t{CB5_MAX_HELD} - 1,
              "CB5_MIN_ROOM is the output of the largest unit");

// What cb5_decoder_init puts in a decoder's ready field: a decoder filled with
// zeros, or never set up, is refused.
constexpr unsigned kReady = 0xCB5Du;

// Bytes given to one call of convertBig5Text: far inside its 32-bit lengths, and
// large enough that the calls cost nothing.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// One conversion's settings.
struct Job {
    Big5Table table;
    Big5Substitute substitute;
    std::size_t perByte;  // output bytes per input byte that big5Room allows
};

// The value a caller passed for an enum: C lets it be any value of the enum's
// integer type, and a C++ load of a value that names no enumerator is
// undefined, so the bytes are read as an int.
template <typename Enum>
int valueOf(const Enum& e) {
    static_assert(sizeof(Enum) == sizeof(int), "the enums are ints");
    int v = 0;
    std::memcpy(&v, &e, sizeof v);
    return v;
}

bool validTable(int table) { return table >= 0 && table < kVariantCount; }
bool validErrors(int errors) { return errors >= CB5_SPACE && errors <= CB5_STRICT; }

// The settings for a valid table and errors value.
Job jobOf(cb5_table table, cb5_errors errors) {
    Job job{};
    job.table = kVariants[valueOf(table)].table();
    job.substitute = errors == CB5_SPACE     ? Big5Substitute{{' ', 0, 0}, 1}
                     : errors == CB5_REPLACE ? Big5Substitute{{'\xEF', '\xBF', '\xBD'}, 3}
                                             : Big5Substitute{{0, 0, 0}, 0};
    job.perByte = static_cast<std::size_t>(big5Room(1, job.substitute.length));
    return job;
}

// convertBig5Text on src[0, n), n at most kChunk, into dst[0, room), room at
// most perByte * n; whole: the input ends at src[n - 1].
Big5Progress convertPiece(const Job& job, const char* src, std::size_t n, char* dst,
                          std::size_t room, bool whole) {
    return convertBig5Text(job.table, src, static_cast<std::int32_t>(n), dst, !whole,
                           job.substitute, static_cast<std::int32_t>(room));
}

// convertBig5Utf16 as convertPiece, into dst[0, room), room at most n units.
Big5Progress convertPiece(const Job& job, const char* src, std::size_t n, std::uint16_t* dst,
                          std::size_t room, bool whole) {
    return convertBig5Utf16(job.table, src, static_cast<std::int32_t>(n), dst, !whole,
                            job.substitute, static_cast<std::int32_t>(room));
}

// The room in Unit (a byte of UTF-8 or a unit of UTF-16) that one input byte
// can need.
template <typename Unit>
std::size_t roomPerByte(const Job& job) {
    return sizeof(Unit) == 1 ? job.perByte : static_cast<std::size_t>(big5UnitRoom(1));
}

// Nothing substituted yet (Substitutes: capi/stream.h).
constexpr Substitutes kNoSubstitutes = {0, SIZE_MAX, 0};

// Adds to s the count and first unit that a conversion at offset at reported.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): an offset, a count, an offset
void addSubstitutes(Substitutes& s, std::size_t at, std::int64_t count, std::int64_t first) {
    if (count > 0 && s.first == SIZE_MAX) {
        s.first = at + static_cast<std::size_t>(first);
    }
    s.count += static_cast<std::size_t>(count);
}

// Adds to s what an encoding at offset at reported: its units written as '?'
// and its changed characters.
void addEncoded(Substitutes& s, std::size_t at, const Big5Progress& p) {
    addSubstitutes(s, at, std::int64_t{p.noCode} + p.invalid, p.firstOffset);
    s.changed += static_cast<std::size_t>(p.changed);
}

// The result of a conversion stopped at a unit with no character, which p's
// conversion stopped in front of.
cb5_result invalid(std::size_t read, std::size_t written, const Big5Progress& p) {
    return cb5_result{CB5_INVALID, read, written, static_cast<std::size_t>(p.firstLength)};
}

// Runs piece(at, n, space, last) over src[0, len) a chunk of kChunk units at
// a time, piece converting src[at, at + n) into dst[written, written + space)
// (space: what is left of room, at most perUnit for each unit) with the
// whole input's end when last is set, adding its substitutes itself, and
// returning the core's progress. The core stops in front of the first unit
// that does not fit; the stream form leaves at the end of a chunk the units
// the next may change, which the next chunk decides the same way. Returns
// CB5_OK when all was taken (for a stream, up to what it leaves), else the
// stop and how far it got.
template <class Piece>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a length, a room and a rate
cb5_result runBounded(std::size_t len, std::size_t room, std::size_t perUnit, const Piece& piece) {
    std::size_t read = 0;
    std::size_t written = 0;
    for (;;) {
        const std::size_t n = std::min(len - read, kChunk);
        const bool last = n == len - read;
        const Big5Progress p = piece(read, written, n, std::min(room - written, perUnit * n), last);
        read += static_cast<std::size_t>(p.read);
        written += static_cast<std::size_t>(p.written);
        if (p.stop == ConvertStop::AtUnit) {
            return invalid(read, written, p);
        }
        if (p.stop == ConvertStop::OutputFull) {
            return cb5_result{CB5_OUTPUT_FULL, read, written, 0};
        }
        if (last) {
            return cb5_result{CB5_OK, read, written, 0};
        }
    }
}

// Converts the units of src[0, len) into dst[0, room) while their output fits.
// stream false: the input ends at src[len - 1], and CB5_OK means read == len.
// stream true: the text goes on after src[len - 1]; CB5_OK means the bytes
// from read on are the ones the next bytes may change (CB5_MAX_HELD at most).
// Adds the units it wrote a substitute for to subs (offsets from src). Unit:
// char for UTF-8, std::uint16_t for UTF-16 (room and written in units).
template <typename Unit>
cb5_result convertBounded(const Job& job, const char* src, std::size_t len, Unit* dst,
                          std::size_t room, bool stream, Substitutes& subs) {
    return runBounded(
        len, room, roomPerByte<Unit>(job),
        [&](std::size_t at, std::size_t out, std::size_t n, std::size_t space, bool last) {
            const Big5Progress p =
                convertPiece(job, src + at, n, dst + out, space, last && !stream);
            addSubstitutes(subs, at, p.invalid, p.firstOffset);
            return p;
        });
}

// What a refused call returns: nothing read or written.
cb5_result refused() { return cb5_result{CB5_BAD_ARGUMENT, 0, 0, 0}; }

bool validDecoder(const cb5_decoder* d) {
    return d != nullptr && d->ready == kReady && validTable(d->table) && validErrors(d->errors) &&
           d->held_length <= std::size_t{CB5_MAX_HELD};
}

// A call that could not take even the first unit for room (room below
// CB5_MIN_ROOM) is refused, so that CB5_OUTPUT_FULL always means progress and
// a caller that calls again never loops.
cb5_result refuseStall(const cb5_result& r) {
    return r.status == CB5_OUTPUT_FULL && r.read == 0 && r.written == 0 ? refused() : r;
}

// The encoder's held bytes: an unfinished sequence, or the first character of
// a pair and the first byte of a second.
static_assert(CB5_ENCODE_MAX_HELD == kEncodeMaxHeld, "the header states the encoder's hold");
static_assert(CB5_ENCODE_MAX_HELD <= sizeof(cb5_encoder{}.held),
              "the encoder holds what it leaves");
// The layout programs built against the first header rely on: the count of
// changed characters took bytes held never used.
static_assert(offsetof(cb5_encoder, held_length) == 8 && sizeof(cb5_encoder) == 48,
              "the encoder's layout");
static_assert(kEncodeSubstitute == '?', "the header states the encoder's substitute");

// What cb5_encoder_init puts in an encoder's ready field (not a decoder's),
// and what the first call of cb5_encoder_encode_utf16 puts there: the stream
// is of UTF-16 from then on, its held units and position counted in units.
constexpr unsigned kEncoderReady = 0xCB5Eu;
constexpr unsigned kEncoderReadyUtf16 = 0xCB5E16u;

// One encoding's settings.
struct EncodeJob {
    EncodeTable table;
    bool strict;
};

// The settings for a valid table and errors value.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as in the C calls
EncodeJob encodeJobOf(int table, int errors) {
    return EncodeJob{kVariants[table].encodeTable(), errors == CB5_STRICT};
}

// The forms the encoder's calls take, by their unit: kRoom, the output bytes a
// unit can need; encode, the core's conversion.
template <typename Unit>
struct EncodeForm;

template <>
struct EncodeForm<char> {
    static constexpr std::size_t kRoom = 1;
    static Big5Progress encode(const EncodeTable& t, const char* src, std::int32_t n, char* dst,
                               const EncodeMode& mode) {
        return encodeUtf8Text(t, src, n, dst, mode);
    }
};

template <>
struct EncodeForm<std::uint16_t> {
    static constexpr std::size_t kRoom = 2;
    static Big5Progress encode(const EncodeTable& t, const std::uint16_t* src, std::int32_t n,
                               char* dst, const EncodeMode& mode) {
        return encodeUtf16Text(t, src, n, dst, mode);
    }
};

static_assert(CB5_ENCODE_UTF16_MAX_HELD == kEncodeMaxHeldUnits,
              "the header states the UTF-16 encoder's hold");
static_assert(CB5_ENCODE_UTF16_MAX_HELD * sizeof(std::uint16_t) <= sizeof(cb5_encoder{}.held),
              "the encoder holds the UTF-16 it leaves");

// The encoding of src[0, n), n at most kChunk, into dst[0, room), room at
// most kRoom * n; whole: the input ends at src[n - 1]; textStart: src[0]
// begins the text.
template <typename Unit>
Big5Progress encodePiece(const EncodeJob& job, const Unit* src, std::size_t n, char* dst,
                         std::size_t room, bool whole, bool textStart) {
    return EncodeForm<Unit>::encode(
        job.table, src, static_cast<std::int32_t>(n), dst,
        EncodeMode{!whole, job.strict, textStart, static_cast<std::int32_t>(room)});
}

// Encodes the units of src[0, len) into dst[0, room) while their output fits,
// with stream and subs as convertBounded takes them; textStart: src[0] begins
// the text. The stream form leaves the units a chunk's end may change
// (kEncodeMaxHeld bytes of UTF-8, kEncodeMaxHeldUnits of UTF-16).
template <typename Unit>
cb5_result encodeBounded(const EncodeJob& job, const Unit* src, std::size_t len, char* dst,
                         std::size_t room, bool stream, bool textStart, Substitutes& subs) {
    return runBounded(
        len, room, EncodeForm<Unit>::kRoom,
        [&](std::size_t at, std::size_t out, std::size_t n, std::size_t space, bool last) {
            const Big5Progress p = encodePiece(job, src + at, n, dst + out, space, last && !stream,
                                               textStart && at == 0);
            addEncoded(subs, at, p);
            return p;
        });
}

// An encoder set up by cb5_encoder_init whose stream is of UTF-8 (utf16
// false) or of UTF-16; one that has taken nothing yet may begin either.
bool validEncoder(const cb5_encoder* e, bool utf16 = false) {
    if (e == nullptr || !validTable(e->table) || !validErrors(e->errors)) {
        return false;
    }
    if (e->ready == kEncoderReadyUtf16) {
        return utf16 && e->held_length <= static_cast<unsigned>(kEncodeMaxHeldUnits);
    }
    return e->ready == kEncoderReady && e->held_length <= static_cast<unsigned>(kEncodeMaxHeld) &&
           (!utf16 || (e->held_length == 0 && e->position == 0));
}

// len + more, or SIZE_MAX when that does not fit.
std::size_t sumOrMax(std::size_t len, std::size_t more) {
    return len > SIZE_MAX - more ? SIZE_MAX : len + more;
}

// (len + more) * perByte, or SIZE_MAX when that does not fit.
std::size_t roomFor(std::size_t len, std::size_t more, std::size_t perByte) {
    if (len > SIZE_MAX / perByte - more) {
        return SIZE_MAX;
    }
    return (len + more) * perByte;
}

// The same letter, ignoring ASCII case, or both of '-', '_' and ' '.
bool sameNameByte(char a, char b) {
    auto fold = [](char c) {
        return c >= 'A' && c <= 'Z'   ? static_cast<char>(c - 'A' + 'a')
               : c == '-' || c == ' ' ? '_'
                                      : c;
    };
    return fold(a) == fold(b);
}

bool sameName(const char* name, const char* known) {
    for (; *name != '\0' && *known != '\0'; ++name, ++known) {
        if (!sameNameByte(*name, *known)) {
            return false;
        }
    }
    return *name == *known;
}

}  // namespace

const char* cb5_version(void) { return CB5_VERSION_STRING; }

const char* cb5_status_text(cb5_status status) {
    switch (valueOf(status)) {
        case CB5_OK:
            return "ok";
        case CB5_INVALID:
            return "a unit with no character";
        case CB5_OUTPUT_FULL:
            return "output full";
        case CB5_BAD_ARGUMENT:
            return "bad argument";
        default:
            return "unknown status";
    }
}

cb5_status cb5_table_from_name(const char* name, cb5_table* table) {
    if (name == nullptr || table == nullptr) {
        return CB5_BAD_ARGUMENT;
    }
    // The short names of the tables and the Python module's codecs.
    for (std::int32_t k = 0; k < kVariantCount; ++k) {
        if (sameName(name, kVariants[k].name) || sameName(name, kVariants[k].codec)) {
            *table = static_cast<cb5_table>(k);
            return CB5_OK;
        }
    }
    return CB5_BAD_ARGUMENT;
}

const char* cb5_table_name(cb5_table table, const char** codec) {
    const int k = valueOf(table);
    if (!validTable(k)) {
        return nullptr;
    }
    if (codec != nullptr) {
        *codec = kVariants[k].codec;
    }
    return kVariants[k].name;
}

const char* cb5_kernel(void) { return activeKernel().name; }

size_t cb5_max_output(size_t len, cb5_errors errors) {
    const int e = valueOf(errors);
    return roomFor(len, std::size_t{CB5_MAX_HELD}, e == CB5_SPACE || e == CB5_STRICT ? 2 : 3);
}

size_t cb5_decoder_max_output(const cb5_decoder* decoder, size_t len) {
    if (!validDecoder(decoder)) {
        return cb5_max_output(len, CB5_REPLACE);
    }
    return roomFor(len, decoder->held_length, decoder->errors == CB5_REPLACE ? 3 : 2);
}

size_t cb5_cut_end(const char* src, size_t len) {
    if (src == nullptr) {
        return 0;
    }
    // From the end back, in pieces that big5CutEnd's lengths hold.
    for (std::size_t end = len; end > 0;) {
        const std::size_t n = std::min(end, kChunk);
        const std::int32_t cut = big5CutEnd(src + end - n, static_cast<std::int32_t>(n));
        if (cut != 0) {
            return end - n + static_cast<std::size_t>(cut);
        }
        end -= n;
    }
    return 0;
}

cb5_result cb5_decode(cb5_table table, cb5_errors errors, const char* src, size_t len, char* dst,
                      size_t room) {
    if (!validTable(valueOf(table)) || !validErrors(valueOf(errors)) ||
        (src == nullptr && len != 0) || (dst == nullptr && room != 0)) {
        return refused();
    }
    Substitutes subs = kNoSubstitutes;
    return refuseStall(convertBounded(jobOf(table, errors), src, len, dst, room, false, subs));
}

// Starts a stream (a decoder or an encoder, told apart by ready): all zero,
// then its settings, or refused ones that every later call rejects.
// The table and errors come as ints: a caller's enum may hold any value, which
// must not be copied as the enum type.
template <class Stream>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as cb5_decoder_init takes them
cb5_status startStream(Stream* s, int table, int errors, unsigned ready) {
    if (s == nullptr) {
        return CB5_BAD_ARGUMENT;
    }
    std::memset(s, 0, sizeof *s);
    const bool valid = validTable(table) && validErrors(errors);
    s->table = valid ? table : -1;
    s->errors = valid ? errors : -1;
    s->ready = valid ? ready : 0;
    return valid ? CB5_OK : CB5_BAD_ARGUMENT;
}

cb5_status cb5_decoder_init(cb5_decoder* decoder, cb5_table table, cb5_errors errors) {
    return startStream(decoder, valueOf(table), valueOf(errors), kReady);
}

cb5_result cb5_decoder_decode(cb5_decoder* decoder, const char* src, size_t len, char* dst,
                              size_t room, int last) {
    if (!validDecoder(decoder) || (src == nullptr && len != 0) || (dst == nullptr && room != 0)) {
        return refused();
    }
    const Job job =
        jobOf(static_cast<cb5_table>(decoder->table), static_cast<cb5_errors>(decoder->errors));
    return refuseStall(convertStream<std::size_t{CB5_MAX_HELD}>(
        *decoder, src, len, last,
        [&](const char* in, std::size_t n, std::size_t at, bool stream, Substitutes& subs) {
            return convertBounded(job, in, n, dst + at, room - at, stream, subs);
        }));
}

size_t cb5_max_output_utf16(size_t len) {
    return roomFor(len, std::size_t{CB5_MAX_HELD}, static_cast<std::size_t>(big5UnitRoom(1)));
}

size_t cb5_decoder_max_output_utf16(const cb5_decoder* decoder, size_t len) {
    if (!validDecoder(decoder)) {
        return cb5_max_output_utf16(len);
    }
    return roomFor(len, decoder->held_length, static_cast<std::size_t>(big5UnitRoom(1)));
}

cb5_result cb5_decode_utf16(cb5_table table, cb5_errors errors, const char* src, size_t len,
                            uint16_t* dst, size_t room) {
    if (!validTable(valueOf(table)) || !validErrors(valueOf(errors)) ||
        (src == nullptr && len != 0) || (dst == nullptr && room != 0)) {
        return refused();
    }
    Substitutes subs = kNoSubstitutes;
    return refuseStall(convertBounded(jobOf(table, errors), src, len, dst, room, false, subs));
}

cb5_result cb5_decoder_decode_utf16(cb5_decoder* decoder, const char* src, size_t len,
                                    uint16_t* dst, size_t room, int last) {
    if (!validDecoder(decoder) || (src == nullptr && len != 0) || (dst == nullptr && room != 0)) {
        return refused();
    }
    const Job job =
        jobOf(static_cast<cb5_table>(decoder->table), static_cast<cb5_errors>(decoder->errors));
    return refuseStall(convertStream<std::size_t{CB5_MAX_HELD}>(
        *decoder, src, len, last,
        [&](const char* in, std::size_t n, std::size_t at, bool stream, Substitutes& subs) {
            return convertBounded(job, in, n, dst + at, room - at, stream, subs);
        }));
}

size_t cb5_max_encoded(size_t len) { return sumOrMax(len, CB5_ENCODE_MAX_HELD); }

size_t cb5_encoder_max_output(const cb5_encoder* encoder, size_t len) {
    if (encoder != nullptr && encoder->ready == kEncoderReadyUtf16 && validEncoder(encoder, true)) {
        return roomFor(len, encoder->held_length, EncodeForm<std::uint16_t>::kRoom);
    }
    if (!validEncoder(encoder)) {
        return cb5_max_encoded(len);
    }
    return sumOrMax(len, encoder->held_length);
}

cb5_result cb5_encode(cb5_table table, cb5_errors errors, const char* src, size_t len, char* dst,
                      size_t room) {
    return cb5_encode_from(table, errors, src, len, 0, dst, room);
}

cb5_result cb5_encode_from(cb5_table table, cb5_errors errors, const char* src, size_t len,
                           size_t at, char* dst, size_t room) {
    if (!validTable(valueOf(table)) || !validErrors(valueOf(errors)) ||
        (src == nullptr && len != 0) || at > len || (dst == nullptr && room != 0)) {
        return refused();
    }
    const EncodeJob job = encodeJobOf(valueOf(table), valueOf(errors));
    Substitutes subs = kNoSubstitutes;
    // The text starts at src[0]: from anywhere else a U+FEFF is a unit.
    return refuseStall(encodeBounded(job, src == nullptr ? src : src + at, len - at, dst, room,
                                     false, at == 0, subs));
}

cb5_status cb5_encoder_init(cb5_encoder* encoder, cb5_table table, cb5_errors errors) {
    return startStream(encoder, valueOf(table), valueOf(errors), kEncoderReady);
}

cb5_result cb5_encoder_encode(cb5_encoder* encoder, const char* src, size_t len, char* dst,
                              size_t room, int last) {
    if (!validEncoder(encoder) || (src == nullptr && len != 0) || (dst == nullptr && room != 0)) {
        return refused();
    }
    const EncodeJob job = encodeJobOf(encoder->table, encoder->errors);
    // A U+FEFF is dropped only at the very start of the stream.
    return refuseStall(convertStream<kEncodeMaxHeld>(
        *encoder, src, len, last,
        [&](const char* in, std::size_t n, std::size_t at, bool stream, Substitutes& subs) {
            return encodeBounded(job, in, n, dst + at, room - at, stream, encoder->position == 0,
                                 subs);
        }));
}

size_t cb5_max_encoded_utf16(size_t len) {
    return roomFor(len, CB5_ENCODE_UTF16_MAX_HELD, EncodeForm<std::uint16_t>::kRoom);
}

cb5_result cb5_encode_utf16(cb5_table table, cb5_errors errors, const uint16_t* src, size_t len,
                            char* dst, size_t room) {
    return cb5_encode_utf16_from(table, errors, src, len, 0, dst, room);
}

cb5_result cb5_encode_utf16_from(cb5_table table, cb5_errors errors, const uint16_t* src,
                                 size_t len, size_t at, char* dst, size_t room) {
    if (!validTable(valueOf(table)) || !validErrors(valueOf(errors)) ||
        (src == nullptr && len != 0) || at > len || (dst == nullptr && room != 0)) {
        return refused();
    }
    const EncodeJob job = encodeJobOf(valueOf(table), valueOf(errors));
    Substitutes subs = kNoSubstitutes;
    return refuseStall(encodeBounded(job, src == nullptr ? src : src + at, len - at, dst, room,
                                     false, at == 0, subs));
}

cb5_result cb5_encoder_encode_utf16(cb5_encoder* encoder, const uint16_t* src, size_t len,
                                    char* dst, size_t room, int last) {
    if (!validEncoder(encoder, true) || (src == nullptr && len != 0) ||
        (dst == nullptr && room != 0)) {
        return refused();
    }
    const EncodeJob job = encodeJobOf(encoder->table, encoder->errors);
    const cb5_result r = refuseStall(convertStream<kEncodeMaxHeldUnits>(
        *encoder, src, len, last,
        [&](const std::uint16_t* in, std::size_t n, std::size_t at, bool stream,
            Substitutes& subs) {
            return encodeBounded(job, in, n, dst + at, room - at, stream, encoder->position == 0,
                                 subs);
        }));
    if (r.status != CB5_BAD_ARGUMENT) {
        encoder->ready = kEncoderReadyUtf16;  // a stream of UTF-16 from now on
    }
    return r;
}

// The detector: a Big5Detector (detect/detect.h) kept in the caller's
// cb5_detector, copied in and out, as its state array has another type.
static_assert(sizeof(Big5Detector) <= sizeof(cb5_detector{}.state), "room for the detector");
static_assert(static_cast<int>(DetectAnswer::Unknown) == CB5_DETECT_UNKNOWN, "the same answers");

namespace {

constexpr unsigned kDetectorReady = 0xCB5Eu;

bool validDetector(const cb5_detector* detector) {
    return detector != nullptr && detector->ready == kDetectorReady;
}

Big5Detector stateOf(const cb5_detector& detector) {
    Big5Detector d;
    std::memcpy(&d, detector.state, sizeof d);
    return d;
}

}  // namespace

cb5_status cb5_detector_init(cb5_detector* detector) {
    if (detector == nullptr) {
        return CB5_BAD_ARGUMENT;
    }
    Big5Detector d;
    detectStart(d);
    *detector = cb5_detector{};
    std::memcpy(detector->state, &d, sizeof d);
    detector->ready = kDetectorReady;
    return CB5_OK;
}

cb5_status cb5_detector_feed(cb5_detector* detector, const char* src, size_t len) {
    if (!validDetector(detector) || (src == nullptr && len != 0)) {
        return CB5_BAD_ARGUMENT;
    }
    Big5Detector d = stateOf(*detector);
    detectFeed(d, src, len);
    std::memcpy(detector->state, &d, sizeof d);
    return CB5_OK;
}

cb5_status cb5_detector_result(const cb5_detector* detector, cb5_detection* result) {
    if (!validDetector(detector) || result == nullptr) {
        return CB5_BAD_ARGUMENT;
    }
    const Detection r = detectResult(stateOf(*detector));
    cb5_detection out{};
    out.answer = static_cast<cb5_answer>(r.answer);
    out.pairs = r.pairs;
    out.trail40 = r.trail40;
    std::copy(std::begin(r.noCharacter), std::end(r.noCharacter), out.no_character);
    std::copy(std::begin(r.common), std::end(r.common), out.common);
    out.only_common = r.onlyCommon;
    std::copy(std::begin(r.onlyKinds), std::end(r.onlyKinds), out.only_sets);
    out.differ = r.differ;
    out.utf8_characters = r.utf8Characters;
    *result = out;
    return CB5_OK;
}

size_t cb5_detection_text(const cb5_detection* result, char* dst, size_t room) {
    const int answer = result == nullptr ? -1 : valueOf(result->answer);
    if (answer < CB5_DETECT_BIG5 || answer > CB5_DETECT_UNKNOWN || (dst == nullptr && room != 0)) {
        return 0;
    }
    Detection r{};
    r.answer = static_cast<DetectAnswer>(answer);
    r.pairs = result->pairs;
    r.trail40 = result->trail40;
    std::copy(std::begin(result->no_character), std::end(result->no_character), r.noCharacter);
    std::copy(std::begin(result->common), std::end(result->common), r.common);
    r.onlyCommon = result->only_common;
    std::copy(std::begin(result->only_sets), std::end(result->only_sets), r.onlyKinds);
    r.differ = result->differ;
    r.utf8Characters = result->utf8_characters;
    return detectText(r, dst, room);
}
