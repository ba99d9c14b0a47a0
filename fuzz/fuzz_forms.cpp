// Fuzz target: the calls of capi/forms.h, through which the Python module
// converts. A decoder fed pieces of one size by cb5s_decoder_decode, starting
// in a form and going on in the next wider one wherever the call says wider,
// each call given a heap block of exactly the room its contract asks (so that
// AddressSanitizer stops a write past it), must give the characters of
// cb5_decode's UTF-8 on the whole input, with the same status and bad unit.
// cb5s_encode of the text in each form that holds it must give cb5_encode's
// bytes of the same text in UTF-8; with CB5_STRICT, where cb5_encode stops in
// front of a character whose code reads back as another, which cb5s_encode
// writes (as Python's codecs do), the bytes in front of it.
//
// Input layout: byte 0 picks the table (its value % 3), the errors mode (its
// value / 3 % 3), the first form (its value / 9 % 3: Latin-1, UCS-2, UCS-4)
// and, with value / 27 odd, the encoder; byte 1 the piece size (its value + 1
// bytes). The rest is the input: Big5 bytes for the decoder, UTF-8 for the
// encoder (its well-formed characters; bytes that are not UTF-8 are left out).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "capi/forms.h"
#include "convertbig5.h"
#include "fuzz_report.h"

namespace {

constexpr cb5_table kTables[] = {CB5_BIG5, CB5_UAO, CB5_HKSCS};
constexpr cb5_errors kModes[] = {CB5_SPACE, CB5_REPLACE, CB5_STRICT};
constexpr cb5s_form kForms[] = {CB5S_LATIN1, CB5S_UCS2, CB5S_UCS4};

using Text = std::u32string;

// The characters of the well-formed UTF-8 in p[0, n); other bytes are left out.
Text codePoints(const char* p, std::size_t n) {
    Text out;
    std::size_t k = 0;
    while (k < n) {
        const auto b = static_cast<unsigned char>(p[k]);
        const std::size_t length = b < 0x80                ? 1
                                   : b >= 0xC2 && b < 0xE0 ? 2
                                   : b >= 0xE0 && b < 0xF0 ? 3
                                   : b >= 0xF0 && b < 0xF5 ? 4
                                                           : 0;
        char32_t c = length == 1   ? b
                     : length == 2 ? b & 0x1Fu
                     : length == 3 ? b & 0x0Fu
                                   : b & 0x07u;
        bool ok = length != 0 && k + length <= n;
        for (std::size_t j = 1; ok && j < length; ++j) {
            const auto t = static_cast<unsigned char>(p[k + j]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3Fu);
        }
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        ok = ok && c >= least && c <= 0x10FFFF && (c < 0xD800 || c >= 0xE000);
        if (ok) {
            out.push_back(c);
            k += length;
        } else {
            ++k;
        }
    }
    return out;
}

// UTF-8 of text.
std::string utf8Of(const Text& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Appends the n units of form at p to out.
void appendUnits(Text& out, const void* p, std::size_t n, cb5s_form form) {
    for (std::size_t k = 0; k < n; ++k) {
        char32_t c = 0;
        if (form == CB5S_LATIN1) {
            c = static_cast<const unsigned char*>(p)[k];
        } else if (form == CB5S_UCS2) {
            std::uint16_t u;
            std::memcpy(&u, static_cast<const char*>(p) + 2 * k, 2);
            c = u;
        } else {
            std::uint32_t u;
            std::memcpy(&u, static_cast<const char*>(p) + 4 * k, 4);
            c = u;
        }
        out.push_back(c);
    }
}

std::string bytesOf(const Text& text) { return utf8Of(text); }

void checkDecode(cb5_table table, cb5_errors errors, cb5s_form form, std::size_t piece,
                 const std::string& input) {
    std::string utf8(cb5_max_output(input.size(), errors), '\0');
    const cb5_result whole =
        cb5_decode(table, errors, input.data(), input.size(), utf8.data(), utf8.size());
    if (whole.status != CB5_OK && whole.status != CB5_INVALID) {
        fuzz::fail("cb5_decode did not finish", input);
    }
    const Text want = codePoints(utf8.data(), whole.written);
    cb5_decoder d;
    cb5_decoder_init(&d, table, errors);
    Text got;
    std::size_t at = 0;
    cb5s_result r{CB5_OK, 0, 0, 0, 0};
    while (true) {
        const std::size_t take = input.size() - at < piece ? input.size() - at : piece;
        const int last = at + take == input.size();
        const std::size_t room = d.held_length + take;
        std::unique_ptr<char[]> dst(
            new char[(room == 0 ? 1 : room) * static_cast<std::size_t>(form)]);
        r = cb5s_decoder_decode(&d, input.data() + at, take, dst.get(), form, last);
        if (r.read > take || r.written > room) {
            fuzz::fail("cb5s_decoder_decode read or wrote too much", input);
        }
        appendUnits(got, dst.get(), r.written, form);
        at += r.read;
        if (r.status == CB5_OK && r.wider) {
            if (form == CB5S_UCS4) {
                fuzz::fail("UCS-4 asked for a wider form", input);
            }
            form = form == CB5S_LATIN1 ? CB5S_UCS2 : CB5S_UCS4;
            continue;
        }
        if (r.status != CB5_OK || last) {
            break;
        }
    }
    if (r.status != whole.status || (r.status == CB5_INVALID && r.bad_length != whole.bad_length)) {
        fuzz::fail("cb5s_decoder_decode stopped otherwise than cb5_decode", input);
    }
    if (got != want) {
        fuzz::dump("got", bytesOf(got));
        fuzz::dump("want", bytesOf(want));
        fuzz::fail("cb5s_decoder_decode gave other characters than cb5_decode", input);
    }
}

// text in form, or false when a character does not fit in it.
bool unitsOf(const Text& text, cb5s_form form, std::string& out) {
    const char32_t top = form == CB5S_LATIN1 ? 0xFF : form == CB5S_UCS2 ? 0xFFFF : 0x10FFFF;
    out.clear();
    for (char32_t c : text) {
        if (c > top) {
            return false;
        }
        const std::uint32_t u32 = c;
        const auto u16 = static_cast<std::uint16_t>(c);
        const auto u8 = static_cast<unsigned char>(c);
        out.append(form == CB5S_LATIN1 ? reinterpret_cast<const char*>(&u8)
                   : form == CB5S_UCS2 ? reinterpret_cast<const char*>(&u16)
                                       : reinterpret_cast<const char*>(&u32),
                   static_cast<std::size_t>(form));
    }
    return true;
}

void checkEncode(cb5_table table, cb5_errors errors, cb5s_form form, const std::string& input) {
    const Text text = codePoints(input.data(), input.size());
    const std::string utf8 = utf8Of(text);
    std::string want(cb5_max_encoded(utf8.size()), '\0');
    const cb5_result whole =
        cb5_encode(table, errors, utf8.data(), utf8.size(), want.data(), want.size());
    if (whole.status != CB5_OK && whole.status != CB5_INVALID) {
        fuzz::fail("cb5_encode did not finish", input);
    }
    want.resize(whole.written);
    std::string units;
    for (std::size_t f = form == CB5S_LATIN1 ? 0 : form == CB5S_UCS2 ? 1 : 2; f < 3; ++f) {
        form = kForms[f];
        if (!unitsOf(text, form, units)) {
            continue;
        }
        const std::size_t n = text.size();
        std::unique_ptr<char[]> dst(new char[n == 0 ? 1 : 2 * n]);
        const cb5s_result r = cb5s_encode(table, errors, units.data(), n, form, dst.get(), 0, 1);
        if (r.read > n || r.written > 2 * n) {
            fuzz::fail("cb5s_encode read or wrote too much", input);
        }
        const std::string got(dst.get(), r.written);
        if (whole.status == CB5_INVALID && got.size() > want.size()) {
            // A code that reads back as another: cb5s_encode writes it.
            if (got.compare(0, want.size(), want) != 0) {
                fuzz::fail("cb5s_encode wrote other bytes in front of a one-way code", input);
            }
            continue;
        }
        if (r.status != whole.status || got != want) {
            fuzz::dump("got", got);
            fuzz::dump("want", want);
            fuzz::fail("cb5s_encode gave other bytes than cb5_encode", input);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > fuzz::kMaxInput) {
        return 0;
    }
    const unsigned pick = data[0];
    const cb5_table table = kTables[pick % 3];
    const cb5_errors errors = kModes[pick / 3 % 3];
    const cb5s_form form = kForms[pick / 9 % 3];
    const std::size_t piece = std::size_t{data[1]} + 1;
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (pick / 27 % 2 == 0) {
        checkDecode(table, errors, form, piece, input);
    } else {
        checkEncode(table, errors, form, input);
    }
    return 0;
}
