/* big5_to_utf8: converts Big5 text on standard input to UTF-8 on standard
 * output with libconvertbig5's streaming decoder, in reads of 4 KiB.
 * Usage: big5_to_utf8 [big5|uao|hkscs] < INPUT > OUTPUT */
#include <convertbig5.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    static char in[4096];
    /* Any room of CB5_MIN_ROOM bytes or more gets on at every call; this one
     * takes most reads in one call. */
    static char out[4096 + CB5_MIN_ROOM];
    cb5_table table = CB5_BIG5;
    cb5_decoder decoder;
    int last = 0;

    if (argc > 1) {
        table = strcmp(argv[1], "uao") == 0     ? CB5_UAO
                : strcmp(argv[1], "hkscs") == 0 ? CB5_HKSCS
                                                : CB5_BIG5;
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
            if ((r.status != CB5_OK && r.status != CB5_OUTPUT_FULL) ||
                fwrite(out, 1, r.written, stdout) != r.written) {
                fputs("big5_to_utf8: conversion or write failed\n", stderr);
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
