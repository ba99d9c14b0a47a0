/* convertbig5.h: Big5 text (plain Big5, Big5-UAO, Big5-HKSCS) to UTF-8, the
 * converter of the convertBig5 programs as a C library.
 *
 * No global state, no allocation: every call works on the caller's buffers
 * and says how far it got. Output is always well-formed UTF-8. */
#ifndef CONVERTBIG5_H
#define CONVERTBIG5_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The tables of the three programs. */
typedef enum cb5_table {
    CB5_BIG5 = 0, /* convertBig5: Big5 and the code page 950 additions */
    CB5_UAO = 1,  /* convertBig5UAO: Big5-UAO 2.50 */
    CB5_HKSCS = 2 /* convertBig5HKSCS: the WHATWG Encoding Standard's Big5 */
} cb5_table;

/* What a unit with no character writes. Such a unit is a byte 0x80, a lead
 * byte 81..FF whose pair has no character (with the byte after it when that
 * byte is 0x80 or above, alone otherwise, so an ASCII byte is never lost), or
 * a lead byte at the end of the input. */
typedef enum cb5_errors {
    CB5_SPACE = 0,   /* a space, as the programs write */
    CB5_REPLACE = 1, /* U+FFFD */
    CB5_STRICT = 2   /* nothing: the call stops in front of the unit */
} cb5_errors;

typedef enum cb5_status {
    CB5_OK = 0,          /* all input converted (or held, in a stream) */
    CB5_INVALID = 1,     /* CB5_STRICT: stopped in front of a unit with no character */
    CB5_OUTPUT_FULL = 2, /* stopped because dst had no more room; call again */
    CB5_BAD_ARGUMENT = 3 /* unknown table or errors value; nothing done */
} cb5_status;

/* How far a call got: bytes of src read, bytes of dst written. */
typedef struct cb5_result {
    cb5_status status;
    size_t read;
    size_t written;
} cb5_result;

/* The room that len bytes of input can need in any call (for a decoder: len
 * new bytes and whatever it holds): 2 bytes per input byte, 3 with CB5_REPLACE,
 * plus a little for held bytes. A caller that gives this much never sees
 * CB5_OUTPUT_FULL. */
size_t cb5_max_output(size_t len, cb5_errors errors);

/* Converts the whole input src[0, len) with table into dst[0, room). Reads
 * nothing past src[len - 1], writes nothing past dst[room - 1] and no NUL.
 * CB5_OK: read == len. CB5_INVALID: read is the offset of the first unit with
 * no character. CB5_OUTPUT_FULL: read and written say where to go on (with
 * the rest of src, as a new whole input). */
cb5_result cb5_decode(cb5_table table, cb5_errors errors, const char* src, size_t len, char* dst,
                      size_t room);

/* A streaming decoder: input in pieces of any size gives exactly the output of
 * the whole. It holds at most the few bytes that the next input can change (a
 * lead byte waiting for its trail byte, a lead byte and an unfinished colour
 * sequence: 65 bytes at most). Caller-allocated; copy it to fork a stream. */
typedef struct cb5_decoder {
    unsigned char held[72];
    unsigned held_length;
    int table;
    int errors;
    unsigned long long position; /* input bytes taken in so far, held ones included */
} cb5_decoder;

/* Starts a stream. Returns CB5_BAD_ARGUMENT for an unknown table or errors. */
cb5_status cb5_decoder_init(cb5_decoder* decoder, cb5_table table, cb5_errors errors);

/* Takes src[0, len) after what the decoder holds and writes what can be
 * converted into dst[0, room). last != 0: this is the end of the input, and
 * nothing is held afterwards. read counts the bytes of src taken (converted
 * or now held). CB5_INVALID: the unit with no character starts at input
 * offset decoder->position (counted from the start of the stream); the bytes
 * from there on are not taken. */
cb5_result cb5_decoder_decode(cb5_decoder* decoder, const char* src, size_t len, char* dst,
                              size_t room, int last);

#ifdef __cplusplus
}
#endif

#endif
