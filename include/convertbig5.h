/* convertbig5.h: Big5 text (plain Big5, Big5-UAO, Big5-HKSCS) to UTF-8, the
 * converter of the convertBig5 programs as a C library.
 *
 * No global state, no allocation: every call works on the caller's buffers
 * and says how far it got. Output is always well-formed UTF-8. Any thread
 * may call any function; a decoder belongs to one thread at a time. */
#ifndef CONVERTBIG5_H
#define CONVERTBIG5_H

#include <stddef.h>

#if defined(__GNUC__)
#define CB5_API __attribute__((visibility("default")))
#else
#define CB5_API
#endif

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

/* The most output one unit can give: the four bytes of UTF-8 of a character
 * whose two bytes had colour sequences between them, and those sequences (64
 * bytes at most), which follow it. A call given at least this much room always
 * gets on: it reads or writes something, or is done. */
#define CB5_MIN_ROOM 68

typedef enum cb5_status {
    CB5_OK = 0,          /* all input converted (or held, in a stream) */
    CB5_INVALID = 1,     /* CB5_STRICT: stopped in front of a unit with no character */
    CB5_OUTPUT_FULL = 2, /* stopped because dst had no room for the next unit, having
                            read or written something; call again */
    CB5_BAD_ARGUMENT = 3 /* unknown table or errors value, a null pointer with a
                            nonzero length, a decoder not set up by
                            cb5_decoder_init, or a room (below CB5_MIN_ROOM) too
                            small for the next unit; nothing read or written,
                            and a decoder is left as it was */
} cb5_status;

/* How far a call got: bytes of src read, bytes of dst written. */
typedef struct cb5_result {
    cb5_status status;
    size_t read;
    size_t written;
} cb5_result;

/* The room that len bytes of input can need in any call (for a decoder: len
 * new bytes and whatever it holds): (len + 65) times 2, or times 3 with
 * CB5_REPLACE (and for an unknown errors value); SIZE_MAX when that does not
 * fit in a size_t. A caller that gives this much never sees CB5_OUTPUT_FULL. */
CB5_API size_t cb5_max_output(size_t len, cb5_errors errors);

/* Converts the whole input src[0, len) with table into dst[0, room) (src may
 * be NULL when len is 0, dst when room is 0). Reads nothing past src[len - 1],
 * writes nothing past dst[room - 1] and no NUL; dst past written is left
 * unspecified. Stops only between units, so that:
 * CB5_OK: read == len.
 * CB5_INVALID: read is the offset of the first unit with no character, and
 *   written what the bytes in front of it gave.
 * CB5_OUTPUT_FULL: the next unit's output did not fit in what was left of the
 *   room; converting src + read, len - read as a new whole input continues
 *   the output exactly, as if room had been large enough. read or written is
 *   not 0: where the first unit does not fit, the call returns
 *   CB5_BAD_ARGUMENT (room is then below CB5_MIN_ROOM). */
CB5_API cb5_result cb5_decode(cb5_table table, cb5_errors errors, const char* src, size_t len,
                              char* dst, size_t room);

/* A streaming decoder: input in pieces of any size gives exactly the output of
 * the whole. It holds the bytes taken that the next input can change (a lead
 * byte waiting for its trail byte, a lead byte and an unfinished colour
 * sequence: 65 bytes at most), as the programs hold them from one read to the
 * next; after CB5_OUTPUT_FULL or CB5_INVALID it may also hold bytes of the
 * unit it stopped in front of. Caller-allocated; copy it to fork a stream.
 * The fields are for reading only. A decoder that cb5_decoder_init has not
 * set up (one filled with zeros, say) refuses every call. */
typedef struct cb5_decoder {
    unsigned char held[72];
    unsigned held_length;
    int table;
    int errors;
    unsigned ready;              /* a value of cb5_decoder_init's own once it set the decoder up */
    unsigned long long position; /* input bytes converted so far; held ones follow */
} cb5_decoder;

/* Starts a stream (and starts over a decoder used before). Returns
 * CB5_BAD_ARGUMENT for an unknown table or errors, or a NULL decoder; the
 * decoder then refuses every call with CB5_BAD_ARGUMENT. */
CB5_API cb5_status cb5_decoder_init(cb5_decoder* decoder, cb5_table table, cb5_errors errors);

/* Takes src[0, len) after what the decoder holds and writes what can be
 * converted into dst[0, room) (NULL pointers and writing as for cb5_decode).
 * last != 0: this is the end of the input; when the call returns CB5_OK
 * nothing is held, and cb5_decoder_init starts the next stream. read counts
 * the bytes of src taken (converted or now held); position goes up by the
 * input bytes converted.
 * CB5_OK: read == len.
 * CB5_OUTPUT_FULL: call again with src + read, len - read (and the same last).
 *   Where not even the first unit fits, the call returns CB5_BAD_ARGUMENT
 *   instead; room of CB5_MIN_ROOM bytes or more always gets on.
 * CB5_INVALID: the unit with no character starts at input offset
 *   decoder->position (counted from the start of the stream); the bytes from
 *   there on are not taken (read is 0 when the unit began in an earlier
 *   piece), and every further call stops there again. */
CB5_API cb5_result cb5_decoder_decode(cb5_decoder* decoder, const char* src, size_t len, char* dst,
                                      size_t room, int last);

#ifdef __cplusplus
}
#endif

#endif
