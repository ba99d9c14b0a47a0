/* forms.h: the C library's calls for the three forms of a Python str (a
 * byte, a 16-bit unit or a 32-bit unit a character: Latin-1, UCS-2, UCS-4),
 * for the Python module, which is a binding over them. Private: they are
 * compiled into the module (part "module" of src/sources.txt), not into
 * libconvertbig5, whose interface stays convertbig5.h. They take the
 * decoders of convertbig5.h and its tables and errors values; every length
 * counts units of the form, and every call is given room for its whole
 * output, so no call stops for room. */
#ifndef CONVERTBIG5_CAPI_FORMS_H
#define CONVERTBIG5_CAPI_FORMS_H

#include <stddef.h>
#include <stdint.h>

#include "convertbig5.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The forms, as their unit's size in bytes (a str's kind). */
typedef enum cb5s_form { CB5S_LATIN1 = 1, CB5S_UCS2 = 2, CB5S_UCS4 = 4 } cb5s_form;

/* How far a call got, as cb5_result (status CB5_OK, CB5_INVALID or
 * CB5_BAD_ARGUMENT; read, written and bad_length in units of the input and
 * of the output), and wider: with CB5_OK, the call stopped at read in front
 * of a unit whose output its form cannot hold (Latin-1: a character above
 * U+00FF, U+FFFD too; UCS-2: one above U+FFFF). Going on from there in a
 * wider form gives the rest. */
typedef struct cb5s_result {
    cb5_status status;
    size_t read;
    size_t written;
    size_t bad_length;
    int wider;
} cb5s_result;

/* cb5_decoder_decode into the units of form at dst, which has room for
 * decoder->held_length + len units (no unit writes more characters than it
 * reads bytes): the same statuses, held bytes, position and counts. With
 * wider set, the decoder holds what it held before the unit, and the next
 * call (on src + read, in a wider form) goes on from there. */
cb5s_result cb5s_decoder_decode(cb5_decoder* decoder, const char* src, size_t len, void* dst,
                                cb5s_form form, int last);

/* Gives decoder the errors value errors, keeping what it holds (held bytes are
 * input: the same whatever a unit with no character writes). CB5_OK, or
 * CB5_BAD_ARGUMENT (nothing changed) for a decoder not set up or an unknown
 * value. */
cb5_status cb5s_decoder_set_errors(cb5_decoder* decoder, cb5_errors errors);

/* Encodes the units src[0, len) of form with table into dst, which has room
 * for 2 * len bytes. stream: the text goes on after src[len - 1], so the call
 * stops in front of a last character that a pair may begin with (U+00CA,
 * U+00EA in CB5_HKSCS): read is then len - 1. text_start: src[0] begins the
 * text, where a U+FEFF is dropped. CB5_STRICT stops in front of the first unit
 * with no code (CB5_INVALID: read is where it starts, bad_length 1), and a
 * character whose code reads back as another (a one-way row) writes that code,
 * as Python's codecs write theirs; CB5_SPACE and CB5_REPLACE write '?' for a
 * unit with no code. A unit with no code is a character that the table has no
 * code for, a surrogate, and in UCS-4 a value past U+10FFFF. */
cb5s_result cb5s_encode(cb5_table table, cb5_errors errors, const void* src, size_t len,
                        cb5s_form form, char* dst, int stream, int text_start);

/* The characters that cb5s_decoder_decode gives for src[0, len) from a
 * decoder that holds nothing, as a piece of a larger input is placed before
 * it is decoded: exact for text whose pairs are each a character of one code
 * point; decoding gives more for a lead byte and a byte 40..7E that are no
 * character and for a pair of two code points, fewer for colour sequences
 * inside a character (see big5CountUnits). Any table. */
size_t cb5s_count_units(const char* src, size_t len);

/* The most bytes cb5s_encode can write for the units src[0, len) of form,
 * whatever the table, errors or held character: one for each unit below 0x80
 * and for each U+FFFD (which no table has a code for: "?" or nothing), two
 * for each other; exact for text that every character of has a code. */
size_t cb5s_encoded_most(const void* src, size_t len, cb5s_form form);

/* The CPUs this process may run on (at least 1). */
unsigned cb5s_cpus(void);

#ifdef __cplusplus
}
#endif

#endif
