/* glue.c: what the JavaScript side calls in the module (js/core.js is its only
 * caller). Input goes through one slice of the module's memory and output
 * through one buffer, both fixed, so the memory stays the same size whatever
 * the input: the caller cuts larger input into slices. Each call leaves its
 * figures in cb5js_info, which the caller reads as doubles (no BigInt). */
#include <stddef.h>

#include "convertbig5.h"

#define EXPORT(name) __attribute__((export_name(name)))

void* malloc(size_t n);
void free(void* p);
void __wasm_call_ctors(void);

/* The most input bytes one call takes: large enough that a call costs nothing
 * against its conversion, small enough that the buffers stay a few MiB. */
#define SLICE (1u << 20)

static unsigned char input[SLICE];
/* Room for a decoding call on a full slice with U+FFFD for every byte, and
 * for an encoding call (SLICE + CB5_ENCODE_MAX_HELD). */
static unsigned char output[(SLICE + CB5_MAX_HELD) * 3];

/* After each call: read, written, bad_length, position, substituted,
 * first_substituted, held_length, changed (0 for a decoder), and the stream
 * offset of input[0] (the position and held_length before the call). */
static double info[9];

/* Runs the converter's constructors (its kernel and encoder path are chosen
 * there); the caller calls it once, before anything else. */
EXPORT("_initialize") void cb5js_initialize(void) { __wasm_call_ctors(); }

EXPORT("cb5js_input") unsigned char* cb5js_input(void) { return input; }
EXPORT("cb5js_output") unsigned char* cb5js_output(void) { return output; }
EXPORT("cb5js_slice") size_t cb5js_slice(void) { return SLICE; }
EXPORT("cb5js_room") size_t cb5js_room(void) { return sizeof output; }
EXPORT("cb5js_info") double* cb5js_info(void) { return info; }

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

/* cb5_decoder_decode of input[0, len) (len at most SLICE) into output[0,
 * room) (room at most cb5js_room()); returns the status and fills info. */
EXPORT("cb5js_decode") int cb5js_decode(cb5_decoder* d, size_t len, size_t room, int last) {
    info[8] = (double)(d->position + d->held_length);
    const cb5_result r = cb5_decoder_decode(d, (const char*)input, len, (char*)output, room, last);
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

/* cb5_encoder_encode of the UTF-8 input[0, len) into output[0, room); returns
 * the status and fills info. */
EXPORT("cb5js_encode") int cb5js_encode(cb5_encoder* e, size_t len, size_t room, int last) {
    info[8] = (double)(e->position + e->held_length);
    const cb5_result r = cb5_encoder_encode(e, (const char*)input, len, (char*)output, room, last);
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

/* Frees a decoder or an encoder. */
EXPORT("cb5js_free") void cb5js_free(void* p) { free(p); }
