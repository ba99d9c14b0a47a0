/* big5_to_utf8: converts Big5 text on standard input to UTF-8 on standard
 * output with libconvertbig5's streaming decoder, in reads of 4 KiB.
 * Usage: big5_to_utf8 [TABLE] < INPUT > OUTPUT
 * TABLE: big5 (the default), uao, hkscs, or a codec name such as big5-uao. */
#include <convertbig5.h>
#include <stdio.h>

int main(int argc, char** argv) {
    static char in[4096];
    /* Room for a whole read and what the decoder may hold from the one before
     * (cb5_decoder_max_output), so that each read takes one call; any room of
     * CB5_MIN_ROOM bytes or more would get on too. */
    static char out[2 * (4096 + CB5_MAX_HELD)];
    cb5_table table = CB5_BIG5;
    cb5_decoder decoder;
    int last = 0;

    if (argc > 1 && cb5_table_from_name(argv[1], &table) != CB5_OK) {
        fprintf(stderr, "big5_to_utf8: unknown table '%s' (big5, uao or hkscs)\n", argv[1]);
        return 2;
    }
    cb5_decoder_init(&decoder, table, CB5_SPACE);
    while (!last) {
        const size_t n = fread(in, 1, sizeof in, stdin);
        size_t done = 0;
        cb5_result r;
        last = n < sizeof in;
        do {
            r = cb5_decoder_decode(&decoder, in + done, n - done, out, sizeof out, last);
            done += r.read;
            if (r.status != CB5_OK && r.status != CB5_OUTPUT_FULL) {
                fprintf(stderr, "big5_to_utf8: %s\n", cb5_status_text(r.status));
                return 1;
            }
            if (fwrite(out, 1, r.written, stdout) != r.written) {
                fputs("big5_to_utf8: write error\n", stderr);
                return 1;
            }
        } while (r.status == CB5_OUTPUT_FULL);
    }
    if (ferror(stdin) || fflush(stdout) != 0) {
        fputs("big5_to_utf8: read or write error\n", stderr);
        return 1;
    }
    return 0;
}
