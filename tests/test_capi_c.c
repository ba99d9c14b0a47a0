/* The C interface from C: this file is compiled as C99 with -Wall -Wextra
 * -pedantic -Werror, so the header must be clean C. It converts a short text
 * whole, in pieces of one byte, and with CB5_STRICT, and checks the results
 * and the calls it must refuse; UTF-16 likewise; the same for the encoder. */
#include <stdio.h>
#include <string.h>

#include "convertbig5.h"

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "test_capi_c: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* 中文, a two-colour 中, a lone lead byte at the end */
    static const char in[] = "\xA4\xA4\xA4\xE5 \xA4\x1B[1;33m\xA4!\xA4";
    static const char want[] = "\xE4\xB8\xAD\xE6\x96\x87 \xE4\xB8\xAD\x1B[1;33m! ";
    const size_t len = sizeof in - 1;
    char out[256];
    cb5_decoder decoder;
    size_t written = 0;
    size_t i;
    cb5_result r;

    expect(cb5_max_output(len, CB5_SPACE) <= sizeof out, "room figure");
    r = cb5_decode(CB5_BIG5, CB5_SPACE, in, len, out, sizeof out);
    expect(r.status == CB5_OK && r.read == len, "one-shot status");
    expect(r.written == sizeof want - 1 && memcmp(out, want, r.written) == 0, "one-shot output");

    expect(cb5_decoder_init(&decoder, CB5_BIG5, CB5_SPACE) == CB5_OK, "decoder init");
    for (i = 0; i < len; ++i) {
        r = cb5_decoder_decode(&decoder, in + i, 1, out + written, sizeof out - written,
                               i + 1 == len);
        expect(r.status == CB5_OK && r.read == 1, "decoder status");
        written += r.written;
    }
    expect(written == sizeof want - 1 && memcmp(out, want, written) == 0, "decoder output");

    r = cb5_decode(CB5_HKSCS, CB5_STRICT, in, len, out, sizeof out);
    expect(r.status == CB5_INVALID && r.read == len - 1, "strict stops at the lone lead byte");

    r = cb5_decode(CB5_UAO, CB5_REPLACE, in, len, out, 3);
    expect(r.status == CB5_OUTPUT_FULL && r.read == 2 && r.written == 3, "room of one character");

    /* Values that name no table or errors mode are refused, nothing written. */
    memset(out, 'x', sizeof out);
    r = cb5_decode((cb5_table)3, CB5_SPACE, in, len, out, sizeof out);
    expect(r.status == CB5_BAD_ARGUMENT && r.read == 0 && r.written == 0, "table 3");
    r = cb5_decode((cb5_table)-1, CB5_SPACE, in, len, out, sizeof out);
    expect(r.status == CB5_BAD_ARGUMENT, "table -1");
    r = cb5_decode(CB5_UAO, (cb5_errors)3, in, len, out, sizeof out);
    expect(r.status == CB5_BAD_ARGUMENT, "errors 3");
    expect(out[0] == 'x', "nothing written when refused");
    expect(cb5_decoder_init(&decoder, (cb5_table)7, CB5_SPACE) == CB5_BAD_ARGUMENT, "init table 7");
    r = cb5_decoder_decode(&decoder, in, len, out, sizeof out, 1);
    expect(r.status == CB5_BAD_ARGUMENT, "a decoder that failed init refuses");
    expect(cb5_decoder_init(&decoder, CB5_BIG5, (cb5_errors)-2) == CB5_BAD_ARGUMENT, "init -2");
    r = cb5_decoder_decode(&decoder, in, len, out, sizeof out, 1);
    expect(r.status == CB5_BAD_ARGUMENT && out[0] == 'x', "refused again");
    expect(cb5_max_output(1, (cb5_errors)9) == 198, "unknown errors: the largest figure");
    {
        const char* codec = "kept";
        expect(cb5_table_name((cb5_table)-1, &codec) == NULL && strcmp(codec, "kept") == 0,
               "no name for table -1, the codec untouched");
    }

    /* A decoder filled with zeros was never set up: refused, not taken as
     * Big5 with spaces. */
    memset(&decoder, 0, sizeof decoder);
    r = cb5_decoder_decode(&decoder, in, len, out, sizeof out, 1);
    expect(r.status == CB5_BAD_ARGUMENT && r.read == 0 && r.written == 0 && out[0] == 'x',
           "a zeroed decoder refuses");

    /* The additions, from C: the unit's length with CB5_STRICT, names, the
     * cut, the version, the room of a decoder that holds bytes. */
    r = cb5_decode(CB5_BIG5, CB5_STRICT, "ab\x80z", 4, out, sizeof out);
    expect(r.status == CB5_INVALID && r.read == 2 && r.bad_length == 1, "bad_length of 0x80");
    r = cb5_decode(CB5_BIG5, CB5_STRICT, "\xFF\xA4z", 3, out, sizeof out);
    expect(r.status == CB5_INVALID && r.read == 0 && r.bad_length == 2, "bad_length of FF A4");
    r = cb5_decode(CB5_BIG5, CB5_SPACE, "\xFF\xA4z", 3, out, sizeof out);
    expect(r.status == CB5_OK && r.bad_length == 0, "bad_length 0 when not stopped");
    {
        cb5_table t = CB5_BIG5;
        expect(cb5_table_from_name("Big5-UAO", &t) == CB5_OK && t == CB5_UAO, "table by name");
        expect(cb5_table_from_name("nope", &t) == CB5_BAD_ARGUMENT && t == CB5_UAO,
               "unknown table name");
    }
    expect(cb5_cut_end("ab\ncd", 5) == 3, "cut after the newline");
    expect(strcmp(cb5_version(), CB5_VERSION_STRING) == 0, "version");
    expect(strcmp(cb5_status_text((cb5_status)9), "unknown status") == 0, "unknown status text");
    expect(cb5_kernel() != NULL && cb5_kernel()[0] != '\0', "kernel name");
    cb5_decoder_init(&decoder, CB5_BIG5, CB5_SPACE);
    r = cb5_decoder_decode(&decoder, "\xA4", 1, out, sizeof out, 0);
    expect(r.status == CB5_OK && decoder.held_length == 1, "a held lead byte");
    expect(cb5_decoder_max_output(&decoder, 3) == 8, "decoder room counts held bytes");

    /* UTF-16 from C: 中文, a two-colour 中 and the lone lead byte whole and a
     * byte at a time, and a character beyond U+FFFF (HKSCS 8745, U+27267) as
     * a surrogate pair. */
    {
        static const uint16_t want16[] = {0x4E2D, 0x6587, ' ', 0x4E2D, 0x1B, '[', '1',
                                          ';',    '3',    '3', 'm',    '!',  ' '};
        const size_t units = sizeof want16 / sizeof want16[0];
        uint16_t out16[128];
        expect(cb5_max_output_utf16(len) <= 128, "UTF-16 room figure");
        r = cb5_decode_utf16(CB5_BIG5, CB5_SPACE, in, len, out16, 128);
        expect(r.status == CB5_OK && r.read == len && r.written == units &&
                   memcmp(out16, want16, sizeof want16) == 0,
               "UTF-16 one-shot");
        cb5_decoder_init(&decoder, CB5_BIG5, CB5_SPACE);
        written = 0;
        for (i = 0; i < len; ++i) {
            r = cb5_decoder_decode_utf16(&decoder, in + i, 1, out16 + written, 128 - written,
                                         i + 1 == len);
            written += r.written;
        }
        expect(written == units && memcmp(out16, want16, sizeof want16) == 0, "UTF-16 decoder");
        r = cb5_decode_utf16(CB5_HKSCS, CB5_SPACE, "\x87\x45", 2, out16, 128);
        expect(r.status == CB5_OK && r.written == 2 && out16[0] == 0xD85C && out16[1] == 0xDE67,
               "UTF-16 surrogate pair");
        r = cb5_decode_utf16((cb5_table)3, CB5_SPACE, in, len, out16, 128);
        expect(r.status == CB5_BAD_ARGUMENT, "UTF-16 table 3");
    }

    /* The encoder: UTF-8 to Big5-HKSCS whole and a byte at a time (the leading
     * U+FEFF dropped, U+00CA U+0304 one code, U+00CA alone its own, U+1F600
     * '?'), with CB5_STRICT, with no room, and a zeroed encoder. */
    {
        static const char text[] =
            "\xEF\xBB\xBF\xE4\xB8\xAD\xC3\x8A\xCC\x84\xC3\x8A!\xF0\x9F\x98\x80";
        static const char big5[] = "\xA4\xA4\x88\x62\x88\x66!?";
        const size_t n = sizeof text - 1;
        cb5_encoder encoder;
        expect(cb5_max_encoded(n) <= sizeof out, "encoder room figure");
        r = cb5_encode(CB5_HKSCS, CB5_REPLACE, text, n, out, sizeof out);
        expect(r.status == CB5_OK && r.read == n && r.written == sizeof big5 - 1 &&
                   memcmp(out, big5, r.written) == 0,
               "cb5_encode");
        expect(cb5_encoder_init(&encoder, CB5_HKSCS, CB5_SPACE) == CB5_OK, "encoder init");
        written = 0;
        for (i = 0; i < n; ++i) {
            r = cb5_encoder_encode(&encoder, text + i, 1, out + written,
                                   cb5_encoder_max_output(&encoder, 1), i + 1 == n);
            expect(r.status == CB5_OK && r.read == 1, "encoder status");
            written += r.written;
        }
        expect(written == sizeof big5 - 1 && memcmp(out, big5, written) == 0, "encoder output");
        r = cb5_encode(CB5_HKSCS, CB5_STRICT, text, n, out, sizeof out);
        expect(r.status == CB5_INVALID && r.read == n - 4 && r.bad_length == 4 && r.written == 7,
               "strict stops at U+1F600");
        r = cb5_encode(CB5_BIG5, CB5_SPACE, text + 3, 3, out, 1);
        expect(r.status == CB5_BAD_ARGUMENT && r.read == 0, "room 1 for a code: refused");
        expect(cb5_encode((cb5_table)3, CB5_SPACE, text, n, out, sizeof out).status ==
                   CB5_BAD_ARGUMENT,
               "encode table 3");
        expect(cb5_encode_from((cb5_table)3, CB5_SPACE, text, n, 0, out, sizeof out).status ==
                       CB5_BAD_ARGUMENT &&
                   cb5_encode_from(CB5_BIG5, (cb5_errors)-1, text, n, 0, out, sizeof out).status ==
                       CB5_BAD_ARGUMENT,
               "encode_from table 3, errors -1");
        /* 中 and a U+FEFF in room 2: the U+FEFF where the first call stopped
         * is no byte order mark. */
        r = cb5_encode_from(CB5_BIG5, CB5_SPACE, "\xE4\xB8\xAD\xEF\xBB\xBF", 6, 0, out, 2);
        expect(r.status == CB5_OUTPUT_FULL && r.read == 3 && r.written == 2, "encode_from full");
        r = cb5_encode_from(CB5_BIG5, CB5_SPACE, "\xE4\xB8\xAD\xEF\xBB\xBF", 6, 3, out, 2);
        expect(r.status == CB5_OK && r.read == 3 && r.written == 1 && out[0] == '?',
               "encode_from keeps a U+FEFF past the start");
        expect(cb5_encoder_init(&encoder, CB5_UAO, (cb5_errors)5) == CB5_BAD_ARGUMENT,
               "encoder init errors 5");
        memset(&encoder, 0, sizeof encoder);
        memset(out, 'x', sizeof out);
        r = cb5_encoder_encode(&encoder, text, n, out, sizeof out, 1);
        expect(r.status == CB5_BAD_ARGUMENT && r.read == 0 && r.written == 0 && out[0] == 'x',
               "a zeroed encoder refuses");
    }

    /* The same text in UTF-16, whole and a unit at a time (cut between the
     * two surrogates of U+1F600 too), and a surrogate alone. */
    {
        static const uint16_t text[] = {0xFEFF, 0x4E2D, 0xCA, 0x304, 0xCA, '!', 0xD83D, 0xDE00};
        static const char big5[] = "\xA4\xA4\x88\x62\x88\x66!?";
        const size_t n = sizeof text / sizeof text[0];
        static const uint16_t lone[] = {'a', 0xDC00, 'b'};
        cb5_encoder encoder;
        expect(cb5_max_encoded_utf16(n) <= sizeof out, "UTF-16 room figure");
        r = cb5_encode_utf16(CB5_HKSCS, CB5_REPLACE, text, n, out, sizeof out);
        expect(r.status == CB5_OK && r.read == n && r.written == sizeof big5 - 1 &&
                   memcmp(out, big5, r.written) == 0,
               "cb5_encode_utf16");
        expect(cb5_encoder_init(&encoder, CB5_HKSCS, CB5_SPACE) == CB5_OK, "encoder init");
        written = 0;
        for (i = 0; i < n; ++i) {
            r = cb5_encoder_encode_utf16(&encoder, text + i, 1, out + written,
                                         cb5_max_encoded_utf16(1), i + 1 == n);
            expect(r.status == CB5_OK && r.read == 1, "UTF-16 encoder status");
            written += r.written;
        }
        expect(written == sizeof big5 - 1 && memcmp(out, big5, written) == 0,
               "UTF-16 encoder output");
        r = cb5_encode_utf16(CB5_BIG5, CB5_STRICT, lone, 3, out, sizeof out);
        expect(r.status == CB5_INVALID && r.read == 1 && r.bad_length == 1 && r.written == 1,
               "strict stops at a surrogate alone");
        r = cb5_encode_utf16_from(CB5_BIG5, CB5_SPACE, lone, 3, 1, out, sizeof out);
        expect(r.status == CB5_OK && r.read == 2 && r.written == 2 && memcmp(out, "?b", 2) == 0,
               "a surrogate alone writes '?'");
    }

    return failures == 0 ? 0 : 1;
}
