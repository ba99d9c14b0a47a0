// Fuzz target: the C library (convertbig5.h) with rooms from none to the most
// its contract asks. cb5_decode called again from where it stopped and a
// decoder fed pieces of one size, each call given a heap block of exactly the
// room it is told (so that AddressSanitizer stops a write past it), must give
// the reference converter's output, and with CB5_STRICT stop at the same unit,
// of the same length, both ways; a decoder given cb5_decoder_max_output bytes
// of room never stops for room. Small rooms take the library's fitting of the
// last units into what is left. The encoder (cb5_encode, cb5_encoder) is
// checked the same way against the encoder core on the whole text, going on
// with cb5_encode_from; and its UTF-16 calls (cb5_encode_utf16,
// cb5_encoder_encode_utf16) against the core's encoder from UTF-16. The
// decoder's UTF-16 calls (cb5_decode_utf16, a decoder's
// cb5_decoder_decode_utf16) must give the same text as units, with the same
// stops.
//
// Input layout: byte 0 picks the table (its value % 3), the errors mode (its
// value / 3 % 3) and the decoder or, with value / 9 odd, the encoder, and
// their UTF-16 calls with value / 18 odd (the decoder's output, the encoder's
// input); bytes 1 and 2 (low byte first) the room, taken modulo one more than
// cb5_max_output (cb5_max_output_utf16, cb5_max_encoded,
// cb5_max_encoded_utf16) of the text; byte 3 the piece size (its value + 1,
// in units of the input). The rest is the text (for the encoder's UTF-16,
// units of two bytes, low byte first; an odd last byte is left out).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "convertbig5.h"
#include "encode/encode.h"
#include "fuzz_report.h"
#include "reference.h"
#include "tables/encode_table.h"
#include "variants/variants.h"

namespace {

constexpr reference::Table kTables[] = {reference::Table::Big5, reference::Table::Uao,
                                        reference::Table::Hkscs};
constexpr cb5_table kCb5Tables[] = {CB5_BIG5, CB5_UAO, CB5_HKSCS};
constexpr cb5_errors kModes[] = {CB5_SPACE, CB5_REPLACE, CB5_STRICT};
const char* const kSubstitutes[] = {" ", "\xEF\xBF\xBD", ""};

// What a run of calls gave: the output, the status it ended with, where the
// text stopped (its length, or the first unit with no character) and that
// unit's length.
struct Run {
    std::string out;
    cb5_status status;
    std::size_t at;
    std::size_t badLength;
};

// A heap block of exactly n units holding the first n units of from (one unit,
// never read, when n is 0).
template <typename Unit>
std::unique_ptr<Unit[]> block(const Unit* from, std::size_t n) {
    std::unique_ptr<Unit[]> p(new Unit[n == 0 ? 1 : n]);
    if (from != nullptr && n != 0) {
        std::memcpy(p.get(), from, n * sizeof(Unit));
    }
    return p;
}

using Utf16 = std::basic_string<std::uint16_t>;

// The bytes of text, for a report.
const std::string& bytesOf(const std::string& text) { return text; }
std::string bytesOf(const Utf16& text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(std::uint16_t)};
}

// Appends the n bytes of UTF-8 at p to out.
void appendUnits(std::string& out, const char* p, std::size_t n) { out.append(p, n); }

// Appends the n units of UTF-16 at p to out as UTF-8; a call writes whole
// characters, so a surrogate pair is never cut. A lone surrogate fails.
void appendUnits(std::string& out, const std::uint16_t* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t c = p[k];
        if (c >= 0xD800 && c < 0xE000) {
            if (c >= 0xDC00 || k + 1 == n || p[k + 1] < 0xDC00 || p[k + 1] >= 0xE000) {
                fuzz::fail("a lone surrogate", out);
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (p[++k] - 0xDC00u);
        }
        char bytes[4];
        const int length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (length == 1) {
            bytes[0] = static_cast<char>(c);
        } else {
            for (int j = length - 1; j > 0; --j) {
                bytes[j] = static_cast<char>(0x80 | (c & 0x3F));
                c >>= 6;
            }
            bytes[0] = static_cast<char>((0xF00u >> length) | c);
        }
        out.append(bytes, static_cast<std::size_t>(length));
    }
}

// What tells the decoder's calls from the encoder's: the calls, the stream's
// type, the least room, the most bytes held and the longest bad unit.
struct Decoding {
    using Stream = cb5_decoder;
    using Text = std::string;
    using Out = char;
    static constexpr const char* kOneShot = "cb5_decode";
    static constexpr const char* kStream = "cb5_decoder_decode";
    static constexpr std::size_t kMinRoom = CB5_MIN_ROOM;
    static constexpr std::size_t kMaxHeld = CB5_MAX_HELD;
    static constexpr std::size_t kMaxBad = 2;
    static constexpr bool kWholeText = false;  // going on takes a new whole input
    // The call that goes on at at in text, src[0, len): a new whole input.
    static cb5_result oneShot(cb5_table t, cb5_errors e, const char* src, std::size_t len,
                              std::size_t at, char* dst, std::size_t room) {
        return cb5_decode(t, e, src + at, len - at, dst, room);
    }
    static cb5_status init(Stream* s, cb5_table t, cb5_errors e) {
        return cb5_decoder_init(s, t, e);
    }
    static std::size_t maxOutput(const Stream* s, std::size_t n) {
        return cb5_decoder_max_output(s, n);
    }
    static cb5_result call(Stream* s, const char* src, std::size_t len, char* dst, std::size_t room,
                           int last) {
        return cb5_decoder_decode(s, src, len, dst, room, last);
    }
};

struct Encoding {
    using Stream = cb5_encoder;
    using Text = std::string;
    using Out = char;
    static constexpr const char* kOneShot = "cb5_encode_from";
    static constexpr const char* kStream = "cb5_encoder_encode";
    static constexpr std::size_t kMinRoom = CB5_ENCODE_MIN_ROOM;
    static constexpr std::size_t kMaxHeld = CB5_ENCODE_MAX_HELD;
    static constexpr std::size_t kMaxBad = 4;
    static constexpr bool kWholeText = true;  // going on takes the text and an offset
    // The rest of the text src[0, len) from at (a U+FEFF there is no byte
    // order mark unless at is 0); cb5_encode itself where the text starts.
    static cb5_result oneShot(cb5_table t, cb5_errors e, const char* src, std::size_t len,
                              std::size_t at, char* dst, std::size_t room) {
        return at == 0 ? cb5_encode(t, e, src, len, dst, room)
                       : cb5_encode_from(t, e, src, len, at, dst, room);
    }
    static cb5_status init(Stream* s, cb5_table t, cb5_errors e) {
        return cb5_encoder_init(s, t, e);
    }
    static std::size_t maxOutput(const Stream* s, std::size_t n) {
        return cb5_encoder_max_output(s, n);
    }
    static cb5_result call(Stream* s, const char* src, std::size_t len, char* dst, std::size_t room,
                           int last) {
        return cb5_encoder_encode(s, src, len, dst, room, last);
    }
};

// The decoder's calls into UTF-16: room and written in units. The least room
// is the UTF-8 calls' CB5_MIN_ROOM, in units.
struct DecodingUtf16 : Decoding {
    using Out = std::uint16_t;
    static constexpr const char* kOneShot = "cb5_decode_utf16";
    static constexpr const char* kStream = "cb5_decoder_decode_utf16";
    static cb5_result oneShot(cb5_table t, cb5_errors e, const char* src, std::size_t len,
                              std::size_t at, Out* dst, std::size_t room) {
        return cb5_decode_utf16(t, e, src + at, len - at, dst, room);
    }
    static std::size_t maxOutput(const Stream* s, std::size_t n) {
        return cb5_decoder_max_output_utf16(s, n);
    }
    static cb5_result call(Stream* s, const char* src, std::size_t len, Out* dst, std::size_t room,
                           int last) {
        return cb5_decoder_decode_utf16(s, src, len, dst, room, last);
    }
};

// The encoder's UTF-16 calls, in units. Its room figure before the stream has
// begun is cb5_max_encoded_utf16 (an encoder does not know its form before).
struct EncodingUtf16 {
    using Stream = cb5_encoder;
    using Text = Utf16;
    using Out = char;
    static constexpr const char* kOneShot = "cb5_encode_utf16_from";
    static constexpr const char* kStream = "cb5_encoder_encode_utf16";
    static constexpr std::size_t kMinRoom = CB5_ENCODE_MIN_ROOM;
    static constexpr std::size_t kMaxHeld = CB5_ENCODE_UTF16_MAX_HELD;
    static constexpr std::size_t kMaxBad = 2;
    static constexpr bool kWholeText = true;
    static cb5_result oneShot(cb5_table t, cb5_errors e, const std::uint16_t* src, std::size_t len,
                              std::size_t at, char* dst, std::size_t room) {
        return at == 0 ? cb5_encode_utf16(t, e, src, len, dst, room)
                       : cb5_encode_utf16_from(t, e, src, len, at, dst, room);
    }
    static cb5_status init(Stream* s, cb5_table t, cb5_errors e) {
        return cb5_encoder_init(s, t, e);
    }
    static std::size_t maxOutput(const Stream* s, std::size_t n) {
        return s->position == 0 && s->held_length == 0 ? cb5_max_encoded_utf16(n)
                                                       : cb5_encoder_max_output(s, n);
    }
    static cb5_result call(Stream* s, const std::uint16_t* src, std::size_t len, char* dst,
                           std::size_t room, int last) {
        return cb5_encoder_encode_utf16(s, src, len, dst, room, last);
    }
};

// Stops the run, naming the call.
template <class Text>
[[noreturn]] void failCall(const char* call, const char* what, const Text& text) {
    fuzz::fail((std::string(call) + ": " + what).c_str(), bytesOf(text));
}

// Checks one call's result against the room and the bytes it was given.
template <class D>
void checkCall(const cb5_result& r, std::size_t len, std::size_t room,
               const typename D::Text& text) {
    if (r.read > len || r.written > room) {
        failCall(D::kOneShot, "read or written out of range", text);
    }
    if ((r.status == CB5_INVALID) != (r.bad_length != 0) || r.bad_length > D::kMaxBad) {
        failCall(D::kOneShot, "bad_length does not go with the status", text);
    }
    if (r.status == CB5_OUTPUT_FULL && r.read + r.written == 0) {
        failCall(D::kOneShot, "CB5_OUTPUT_FULL without progress", text);
    }
    if (r.status == CB5_BAD_ARGUMENT && (room >= D::kMinRoom || r.read + r.written != 0)) {
        failCall(D::kOneShot, "refused a call with room for a unit, or refused after work", text);
    }
}

// The one-shot call with room bytes for each call, going on from read; a call
// refused for room (room below the least) gets the least room once. The
// decoder's calls get exactly the bytes from where the last stopped, the
// encoder's the whole text and that offset.
template <class D>
Run oneShot(cb5_table table, cb5_errors errors, const typename D::Text& text, std::size_t room) {
    Run run{"", CB5_OK, 0, 0};
    std::size_t give = room;
    for (;;) {
        const std::size_t len = text.size() - run.at;
        const std::size_t before = D::kWholeText ? run.at : 0;
        const auto src = block(text.data() + run.at - before, before + len);
        const auto dst = block<typename D::Out>(nullptr, give);
        const cb5_result r =
            D::oneShot(table, errors, src.get(), before + len, before, dst.get(), give);
        checkCall<D>(r, len, give, text);
        appendUnits(run.out, dst.get(), r.written);
        run.at += r.read;
        if (r.status == CB5_BAD_ARGUMENT) {
            if (give == D::kMinRoom) {
                failCall(D::kOneShot, "the least room refused", text);
            }
            give = D::kMinRoom;
            continue;
        }
        give = room;
        if (r.status != CB5_OUTPUT_FULL) {
            run.status = r.status;
            run.badLength = r.bad_length;
            return run;
        }
    }
}

// A stream fed text in pieces of piece bytes, the last with last set, each call
// given room bytes (or, with room SIZE_MAX, the stream's own room figure, which
// must never stop for room).
template <class D>
Run streamed(cb5_table table, cb5_errors errors, const typename D::Text& text, std::size_t piece,
             std::size_t room) {
    typename D::Stream s;
    if (D::init(&s, table, errors) != CB5_OK) {
        failCall(D::kStream, "init refused a valid table", text);
    }
    Run run{"", CB5_OK, 0, 0};
    std::size_t from = 0;
    for (;;) {
        const std::size_t n = std::min(piece, text.size() - from);
        const int last = from + n == text.size();
        const auto src = block(text.data() + from, n);
        std::size_t taken = 0;
        std::size_t give = room;
        for (;;) {
            const bool ample = room == SIZE_MAX;
            if (ample) {
                give = D::maxOutput(&s, n - taken);
            }
            const auto dst = block<typename D::Out>(nullptr, give);
            const cb5_result r = D::call(&s, src.get() + taken, n - taken, dst.get(), give, last);
            checkCall<D>(r, n - taken, give, text);
            if (s.held_length > D::kMaxHeld) {
                failCall(D::kStream, "holds more than it may", text);
            }
            appendUnits(run.out, dst.get(), r.written);
            taken += r.read;
            if (ample && (r.status == CB5_OUTPUT_FULL || r.status == CB5_BAD_ARGUMENT)) {
                failCall(D::kStream, "stopped for room with its own room figure", text);
            }
            if (r.status == CB5_BAD_ARGUMENT) {
                if (give == D::kMinRoom) {
                    failCall(D::kStream, "the least room refused", text);
                }
                give = D::kMinRoom;
                continue;
            }
            give = room;
            if (r.status == CB5_INVALID) {
                run.status = CB5_INVALID;
                run.at = static_cast<std::size_t>(s.position);
                run.badLength = r.bad_length;
                return run;
            }
            if (r.status == CB5_OK) {
                break;
            }
        }
        if (taken != n) {
            failCall(D::kStream, "CB5_OK without taking the piece", text);
        }
        from += n;
        if (last) {
            if (s.held_length != 0 || s.position != text.size()) {
                failCall(D::kStream, "holds bytes after the last piece", text);
            }
            run.at = text.size();
            return run;
        }
    }
}

// The core's encoding of the whole text into out, from UTF-8 or UTF-16.
Big5Progress coreEncode(const EncodeTable& t, const std::string& text, std::string& out,
                        const EncodeMode& mode) {
    out.assign(text.size() + 1, '\0');
    return encodeUtf8Text(t, text.data(), static_cast<std::int32_t>(text.size()), &out[0], mode);
}

Big5Progress coreEncode(const EncodeTable& t, const Utf16& text, std::string& out,
                        const EncodeMode& mode) {
    out.assign(2 * text.size() + 1, '\0');
    return encodeUtf16Text(t, text.data(), static_cast<std::int32_t>(text.size()), &out[0], mode);
}

// What the encoder core gives for the whole text: what the calls must give.
template <class Text>
Run encodeExpected(std::size_t t, cb5_errors errors, const Text& text) {
    static const EncodeTable tables[] = {variantOf("convertBig5").encodeTable(),
                                         variantOf("convertBig5UAO").encodeTable(),
                                         variantOf("convertBig5HKSCS").encodeTable()};
    std::string out;
    const Big5Progress p = coreEncode(tables[t], text, out, {false, errors == CB5_STRICT, true});
    out.resize(static_cast<std::size_t>(p.written));
    if (p.stop != ConvertStop::AtUnit) {
        return {out, CB5_OK, text.size(), 0};
    }
    return {out, CB5_INVALID, static_cast<std::size_t>(p.read),
            static_cast<std::size_t>(p.firstLength)};
}

template <class Text>
void expectSameBytes(const char* what, const Text& text, const Run& got, const Run& want) {
    fuzz::expectEqual(what, bytesOf(text), got.out, want.out);
    if (got.status != want.status || got.at != want.at || got.badLength != want.badLength) {
        fuzz::fail(what, bytesOf(text));
    }
}

// The encoder's calls (E: Encoding or EncodingUtf16) on text with table t
// and errors mode e; most is the room that always suffices.
template <class E>
void fuzzEncoder(std::size_t t, std::size_t e, const typename E::Text& text, std::size_t most,
                 std::size_t roomBytes, std::size_t piece) {
    const std::size_t room = roomBytes % (most + 1);
    const Run want = encodeExpected(t, kModes[e], text);
    expectSameBytes("one shot, whole room", text, oneShot<E>(kCb5Tables[t], kModes[e], text, most),
                    want);
    expectSameBytes("one shot, going on", text, oneShot<E>(kCb5Tables[t], kModes[e], text, room),
                    want);
    expectSameBytes("encoder in pieces", text,
                    streamed<E>(kCb5Tables[t], kModes[e], text, piece, room), want);
    expectSameBytes("encoder with its room figure", text,
                    streamed<E>(kCb5Tables[t], kModes[e], text, piece, SIZE_MAX), want);
}

void expectSame(const char* what, const std::string& text, const Run& got, const Run& want) {
    fuzz::expectUtf8(what, text, got.out);
    fuzz::expectEqual(what, text, got.out, want.out);
    if (got.status != want.status || got.at != want.at || got.badLength != want.badLength) {
        fuzz::fail(what, text);
    }
}

}  // namespace

// The decoder's calls (D: UTF-8 or UTF-16) on text with table t and errors
// mode e, against want.
template <class D>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): sizes of one text
void fuzzDecoder(std::size_t t, std::size_t e, const std::string& text, std::size_t most,
                 std::size_t room, std::size_t piece, const Run& want) {
    expectSame(D::kOneShot, text, oneShot<D>(kCb5Tables[t], kModes[e], text, most), want);
    expectSame("going on", text, oneShot<D>(kCb5Tables[t], kModes[e], text, room), want);
    expectSame(D::kStream, text, streamed<D>(kCb5Tables[t], kModes[e], text, piece, room), want);
    expectSame("decoder with its own room figure", text,
               streamed<D>(kCb5Tables[t], kModes[e], text, piece, SIZE_MAX), want);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > fuzz::kMaxInput) {
        return 0;
    }
    const std::size_t t = data[0] % 3;
    const std::size_t e = data[0] / 3 % 3;
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::size_t roomBytes = std::size_t{data[1]} | std::size_t{data[2]} << 8;
    if (data[0] / 9 % 2 == 1 && data[0] / 18 % 2 == 1) {
        Utf16 units(text.size() / 2, 0);
        for (std::size_t k = 0; k < units.size(); ++k) {
            units[k] = static_cast<std::uint16_t>(static_cast<unsigned char>(text[2 * k]) |
                                                  static_cast<unsigned char>(text[2 * k + 1]) << 8);
        }
        fuzzEncoder<EncodingUtf16>(t, e, units, cb5_max_encoded_utf16(units.size()), roomBytes,
                                   std::size_t{data[3]} + 1);
        return 0;
    }
    if (data[0] / 9 % 2 == 1) {
        fuzzEncoder<Encoding>(t, e, text, cb5_max_encoded(text.size()), roomBytes,
                              std::size_t{data[3]} + 1);
        return 0;
    }
    const bool utf16 = data[0] / 18 % 2 == 1;
    const std::size_t most =
        utf16 ? cb5_max_output_utf16(text.size()) : cb5_max_output(text.size(), kModes[e]);
    const std::size_t room = roomBytes % (most + 1);
    const std::size_t piece = std::size_t{data[3]} + 1;

    Run want{"", CB5_OK, text.size(), 0};
    want.out = reference::convertWith(text, kTables[t], kSubstitutes[e], &want.at);
    if (want.at < text.size()) {
        want.status = CB5_INVALID;
        // The unit's length, as the header states it: a lead byte takes the
        // byte after it when that is 0x80 or above; 0x80 and anything else alone.
        const auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        want.badLength =
            byteAt(want.at) != 0x80 && want.at + 1 < text.size() && byteAt(want.at + 1) >= 0x80 ? 2
                                                                                                : 1;
    }

    if (utf16) {
        fuzzDecoder<DecodingUtf16>(t, e, text, most, room, piece, want);
    } else {
        fuzzDecoder<Decoding>(t, e, text, most, room, piece, want);
    }
    return 0;
}
