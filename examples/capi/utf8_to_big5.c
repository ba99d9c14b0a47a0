/* utf8_to_big5: converts UTF-8 text on standard input to Big5 on standard
 * output with libconvertbig5's streaming encoder, in reads of 4 KiB, through
 * an output buffer of 1 KiB (so that most reads take several calls).
 * Usage: utf8_to_big5 [TABLE] < INPUT > OUTPUT
 * TABLE: big5 (the default), uao, hkscs, or a codec name such as big5-uao.
 * Exit status 3 when a character had no code (written as '?'), as the
 * programs' -r. */
#include <convertbig5.h>
#include <stdio.h>

int main(int argc, char** argv) {
    static char in[4096];
    /* Any room of CB5_ENCODE_MIN_ROOM bytes or more gets on; a call that fills
     * it stops with CB5_OUTPUT_FULL and the next goes on at in + done. */
    static char out[1024];
    cb5_table table = CB5_BIG5;
    cb5_encoder encoder;
    int last = 0;

    if (argc > 1 && cb5_table_from_name(argv[1], &table) != CB5_OK) {
        fprintf(stderr, "utf8_to_big5: unknown table '%s' (big5, uao or hkscs)\n", argv[1]);
        return 2;
    }
    cb5_encoder_init(&encoder, table, CB5_REPLACE);
    while (!last) {
        const size_t n = fread(in, 1, sizeof in, stdin);
        size_t done = 0;
        cb5_result r;
        last = n < sizeof in;
        do {
            r = cb5_encoder_encode(&encoder, in + done, n - done, out, sizeof out, last);
            done += r.read;
            if (r.status != CB5_OK && r.status != CB5_OUTPUT_FULL) {
                fprintf(stderr, "utf8_to_big5: %s\n", cb5_status_text(r.status));
                return 1;
            }
            if (fwrite(out, 1, r.written, stdout) != r.written) {
                fputs("utf8_to_big5: write error\n", stderr);
                return 1;
            }
        } while (r.status == CB5_OUTPUT_FULL);
    }
    if (ferror(stdin) || fflush(stdout) != 0) {
        fputs("utf8_to_big5: read or write error\n", stderr);
        return 1;
    }
    if (encoder.substituted != 0) {
        fprintf(stderr, "utf8_to_big5: %llu units with no code written as '?' (first at byte %llu)\n",
                encoder.substituted, encoder.first_substituted);
        return 3;
    }
    return 0;
}
