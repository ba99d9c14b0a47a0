/* glue.c: what the JavaScript side calls in the module (js/core.js is its only
 * caller). Input goes through one slice of the module's memory and output
 * through one buffer, both fixed, so the memory stays the same size whatever
 * the input: the caller cuts larger input into slices. Strings cross as
 * UTF-16, the form JavaScript holds them in: the decoder writes units, the
 * encoder reads them. Each call leaves its figures in cb5js_info, which the
 * caller reads as doubles (no BigInt). */
#include <stddef.h>
#include <stdint.h>

#include "convertbig5.h"

#define EXPORT(name) __attribute__((export_name(name)))

void* malloc(size_t n);
void free(void* p);
void __wasm_call_ctors(void);

/* The most input bytes one call takes (SLICE / 2 units for the encoder):
 * large enough that a call costs nothing against its conversion, small enough
 * that the buffers stay a few MiB. */
#define SLICE (1u << 20)

/* Bytes for the decoder and the detector, units for the encoder. */
static uint16_t input[SLICE / 2];
/* Room for a decoding call on a full slice (a unit for each byte, and those a
 * decoder holds), and for an encoding call on SLICE / 2 units (two bytes for
 * each, and the one an encoder holds). */
static uint16_t output[SLICE + CB5_MAX_HELD];

/* After each call: read, written, bad_length, position, substituted,
 * first_substituted, held_length, changed (0 for a decoder), and the stream
 * offset of input[0] (the position and held_length before the call). */
static double info[9];

/* Runs the converter's constructors (its kernel and encoder path are chosen
 * there); the caller calls it once, before anything else. */
EXPORT("_initialize") void cb5js_initialize(void) { __wasm_call_ctors(); }

EXPORT("cb5js_input") uint16_t* cb5js_input(void) { return input; }
EXPORT("cb5js_output") uint16_t* cb5js_output(void) { return output; }
EXPORT("cb5js_slice") size_t cb5js_slice(void) { return SLICE; }
/* The room of output in units, for a decoding call. */
EXPORT("cb5js_room") size_t cb5js_room(void) { return sizeof output / sizeof output[0]; }
EXPORT("cb5js_info") double* cb5js_info(void) { return info; }

/* The short name of table number table ("big5", a static NUL-terminated
 * string), or NULL past the last: the caller lists the tables from 0 up. */
EXPORT("cb5js_table_name") const char* cb5js_table_name(int table) {
    return cb5_table_name((cb5_table)table, NULL);
}

/* A decoder set up for table and errors, or NULL for a bad value or when the
 * memory is at its maximum. */
EXPORT("cb5js_decoder") cb5_decoder* cb5js_decoder(int table, int errors) {
    cb5_decoder* d = malloc(sizeof *d);
    if (d != NULL && cb5_decoder_init(d, (cb5_table)table, (cb5_errors)errors) != CB5_OK) {
        free(d);
        d = NULL;
    }
    return d;
}

/* Starts a new stream on d, with its table and errors value. */
EXPORT("cb5js_decoder_reset") void cb5js_decoder_reset(cb5_decoder* d) {
    cb5_decoder_init(d, (cb5_table)d->table, (cb5_errors)d->errors);
}

/* cb5_decoder_decode_utf16 of the bytes input[0, len) (len at most SLICE)
 * into the units output[0, room) (room at most cb5js_room()); returns the
 * status and fills info (written in units). */
EXPORT("cb5js_decode") int cb5js_decode(cb5_decoder* d, size_t len, size_t room, int last) {
    info[8] = (double)(d->position + d->held_length);
    const cb5_result r = cb5_decoder_decode_utf16(d, (const char*)input, len, output, room, last);
    info[0] = (double)r.read;
    info[1] = (double)r.written;
    info[2] = (double)r.bad_length;
    info[3] = (double)d->position;
    info[4] = (double)d->substituted;
    info[5] = (double)d->first_substituted;
    info[6] = (double)d->held_length;
    info[7] = 0;
    return (int)r.status;
}

/* An encoder set up for table and errors, or NULL as for cb5js_decoder. */
EXPORT("cb5js_encoder") cb5_encoder* cb5js_encoder(int table, int errors) {
    cb5_encoder* e = malloc(sizeof *e);
    if (e != NULL && cb5_encoder_init(e, (cb5_table)table, (cb5_errors)errors) != CB5_OK) {
        free(e);
        e = NULL;
    }
    return e;
}

/* Starts a new stream on e, with its table and errors value. */
EXPORT("cb5js_encoder_reset") void cb5js_encoder_reset(cb5_encoder* e) {
    cb5_encoder_init(e, (cb5_table)e->table, (cb5_errors)e->errors);
}

/* cb5_encoder_encode_utf16 of the units input[0, len) (len at most SLICE /
 * 2) into the bytes output[0, room) (room at most SLICE + 2); returns the
 * status and fills info (read, bad_length and offsets in units). */
EXPORT("cb5js_encode") int cb5js_encode(cb5_encoder* e, size_t len, size_t room, int last) {
    info[8] = (double)(e->position + e->held_length);
    const cb5_result r = cb5_encoder_encode_utf16(e, input, len, (char*)output, room, last);
    info[0] = (double)r.read;
    info[1] = (double)r.written;
    info[2] = (double)r.bad_length;
    info[3] = (double)e->position;
    info[4] = (double)e->substituted;
    info[5] = (double)e->first_substituted;
    info[6] = (double)e->held_length;
    info[7] = (double)e->changed;
    return (int)r.status;
}

/* A detector set up, or NULL when the memory is at its maximum. */
EXPORT("cb5js_detector") cb5_detector* cb5js_detector(void) {
    cb5_detector* d = malloc(sizeof *d);
    if (d != NULL) {
        cb5_detector_init(d);
    }
    return d;
}

/* Counts the bytes input[0, len) (len at most SLICE) after what d has counted. */
EXPORT("cb5js_detector_feed") void cb5js_detector_feed(cb5_detector* d, size_t len) {
    cb5_detector_feed(d, (const char*)input, len);
}

/* The answer for what d has counted (d goes on): its line as --detect prints
 * it, without the newline, in the bytes of output (NUL-terminated; the line is
 * a few hundred bytes); returns the answer (cb5_answer). */
EXPORT("cb5js_detector_result") int cb5js_detector_result(const cb5_detector* d) {
    cb5_detection r;
    cb5_detector_result(d, &r);
    cb5_detection_text(&r, (char*)output, sizeof output);
    return (int)r.answer;
}

/* Frees a decoder, an encoder or a detector. */
EXPORT("cb5js_free") void cb5js_free(void* p) { free(p); }
