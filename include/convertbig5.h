/* convertbig5.h: Big5 text (plain Big5, Big5-UAO, Big5-HKSCS) to UTF-8, the
 * converter of the convertBig5 programs as a C library, and its encoder, UTF-8
 * (or UTF-16) to each of the three.
 *
 * No global state, no allocation: every call works on the caller's buffers
 * and says how far it got. A decoder's output is always well-formed UTF-8.
 * Any thread may call any function; a decoder or an encoder belongs to one
 * thread at a time. */
#ifndef CONVERTBIG5_H
#define CONVERTBIG5_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header; cb5_version() gives the library's. CMake checks
 * these against the project's version when it configures the build. */
#define CB5_VERSION_MAJOR 1
#define CB5_VERSION_MINOR 2
#define CB5_VERSION_PATCH 0
#define CB5_VERSION_STRING "1.2.0"

/* The most input bytes a conversion can hold back while the next bytes decide
 * them: a lead byte waiting for its trail byte, with at most 64 bytes of
 * colour sequences after it (the two halves of a two-colour character). */
#define CB5_MAX_HELD 65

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
 * a lead byte at the end of the input. The encoder writes '?' for both
 * CB5_SPACE and CB5_REPLACE (see cb5_encode). */
typedef enum cb5_errors {
    CB5_SPACE = 0,   /* a space, as the programs write */
    CB5_REPLACE = 1, /* U+FFFD */
    CB5_STRICT = 2   /* nothing: the call stops in front of the unit */
} cb5_errors;

/* The most output one unit can give: the four bytes of UTF-8 of a character
 * whose two bytes had colour sequences between them, and those sequences
 * (CB5_MAX_HELD - 1 bytes at most), which follow it. A call given at least
 * this much room always gets on: it reads or writes something, or is done. */
#define CB5_MIN_ROOM 68 /* 4 + CB5_MAX_HELD - 1 */

typedef enum cb5_status {
    CB5_OK = 0,          /* all input converted (or held, in a stream) */
    CB5_INVALID = 1,     /* CB5_STRICT: stopped in front of a unit with no character
                            (no code, for the encoder) */
    CB5_OUTPUT_FULL = 2, /* stopped because dst had no room for the next unit, having
                            read or written something; call again */
    CB5_BAD_ARGUMENT = 3 /* unknown table or errors value, a null pointer with a
                            nonzero length, a decoder or encoder not set up by
                            its init, or a room (below CB5_MIN_ROOM, for the
                            encoder CB5_ENCODE_MIN_ROOM) too small for the next
                            unit; nothing read or written, and a decoder or
                            encoder is left as it was */
} cb5_status;

/* How far a call got: bytes of src read, bytes of dst written. With
 * CB5_INVALID, bad_length is the length of the unit with no character (1 or
 * 2: a byte 0x80, a lead byte alone, or a lead byte and the byte 0x80..FF
 * after it); a caller may write a replacement of its own and go on from
 * read + bad_length as a new whole input. For the encoder it is the length
 * of the unit with no code (1..4, see cb5_encode). bad_length is 0 with every
 * other status. */
typedef struct cb5_result {
    cb5_status status;
    size_t read;
    size_t written;
    size_t bad_length;
} cb5_result;

/* The version of the library the program runs with, as CB5_VERSION_STRING
 * spells it: "MAJOR.MINOR.PATCH". A static string. */
CB5_API const char* cb5_version(void);

/* A short English description of status ("output full", ...), for messages; a
 * static string, "unknown status" for a value that names none. */
CB5_API const char* cb5_status_text(cb5_status status);

/* Looks a table up by name: "big5", "uao" and "hkscs" (the tables of the
 * programs convertBig5, convertBig5UAO and convertBig5HKSCS), or the names of
 * the Python module's codecs, "big5-convertbig5", "big5-uao" and
 * "big5hkscs-whatwg". Letters match in either case, and '-', '_' and ' ' match
 * each other (as Python's codec lookup treats them). CB5_OK: *table is set.
 * CB5_BAD_ARGUMENT: an unknown name or a NULL pointer; *table is left as it
 * was. */
CB5_API cb5_status cb5_table_from_name(const char* name, cb5_table* table);

/* The short name of table number table ("big5", "uao", "hkscs", as
 * cb5_table_from_name takes it) and, when codec is not NULL, the name of its
 * Python codec in *codec ("big5-uao"): static strings. The tables are the
 * numbers from 0 up to the first that names none, for which it returns NULL
 * and leaves *codec as it was; a caller lists them so. */
CB5_API const char* cb5_table_name(cb5_table table, const char** codec);

/* The name of the fast path this process converts with, chosen once from what
 * the processor has: "avx512", "avx2", "ssse3", "sse2", "portable" or "none" (the rules
 * alone). The environment variable CONVERTBIG5_KERNEL, read at start, forces
 * one of these names (for tests); a name that is unknown or that the processor
 * cannot run leaves the best one. A static string. */
CB5_API const char* cb5_kernel(void);

/* The room that len bytes of input can need in any call (for a decoder: len
 * new bytes and whatever it holds): (len + CB5_MAX_HELD) times 2, or times 3
 * with CB5_REPLACE (and for an unknown errors value); SIZE_MAX when that does
 * not fit in a size_t. A caller that gives this much never sees
 * CB5_OUTPUT_FULL. */
CB5_API size_t cb5_max_output(size_t len, cb5_errors errors);

/* Where text may be cut: the length of the longest prefix of src[0, len) that
 * ends with a control byte 00..1F other than ESC (1B), or 0 when there is none
 * (src may be NULL when len is 0). Reads nothing past src[len - 1]. No unit
 * spans such a byte with any table, so the prefix converted alone, as a whole
 * input, gives exactly the bytes that it gives as the start of the whole text,
 * and the rest converted alone gives the rest (with CB5_STRICT the first unit
 * with no character is found at the same place); a decoder given the prefix
 * holds nothing after it. Pieces cut there can be converted side by side. */
CB5_API size_t cb5_cut_end(const char* src, size_t len);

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
 *   CB5_BAD_ARGUMENT (room is then below CB5_MIN_ROOM).
 * A decoder given the whole input in one call (last = 1) writes the same and
 * also counts the units written as a substitute (cb5_decoder.substituted). */
CB5_API cb5_result cb5_decode(cb5_table table, cb5_errors errors, const char* src, size_t len,
                              char* dst, size_t room);

/* A streaming decoder: input in pieces of any size gives exactly the output of
 * the whole. It holds the bytes taken that the next input can change (a lead
 * byte waiting for its trail byte, a lead byte and an unfinished colour
 * sequence: CB5_MAX_HELD bytes at most), as the programs hold them from one
 * read to the next; after CB5_OUTPUT_FULL or CB5_INVALID it may also hold bytes of the
 * unit it stopped in front of. Caller-allocated; copy it to fork a stream.
 * The fields are for reading only. A decoder that cb5_decoder_init has not
 * set up (one filled with zeros, say) refuses every call. */
typedef struct cb5_decoder {
    unsigned char held[CB5_MAX_HELD + 7]; /* 72: the fields after it lie on 8 bytes */
    unsigned held_length;
    int table;
    int errors;
    unsigned ready;              /* a value of cb5_decoder_init's own once it set the decoder up */
    unsigned long long position; /* input bytes converted so far; held ones follow */
    /* The units with no character written as a substitute so far (a space or
     * U+FFFD; none with CB5_STRICT), and the input offset of the first of them
     * from the start of the stream (0 while there is none). A program's exit
     * status or message can tell from these that text was lost. */
    unsigned long long substituted;
    unsigned long long first_substituted;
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
 *   decoder->position (counted from the start of the stream) and takes
 *   bad_length bytes; the bytes from there on are not taken (read is 0 when
 *   the unit began in an earlier piece), and every further call stops there
 *   again. */
CB5_API cb5_result cb5_decoder_decode(cb5_decoder* decoder, const char* src, size_t len, char* dst,
                                      size_t room, int last);

/* The room the next cb5_decoder_decode call on len new bytes can need, with
 * the bytes decoder holds: (held_length + len) times 2, or times 3 with
 * CB5_REPLACE; SIZE_MAX when that does not fit in a size_t. Given this much,
 * the call never returns CB5_OUTPUT_FULL. For a decoder not set up by
 * cb5_decoder_init (or NULL): cb5_max_output(len, CB5_REPLACE). */
CB5_API size_t cb5_decoder_max_output(const cb5_decoder* decoder, size_t len);

/* UTF-16: the decoder's output as 16-bit code units in the processor's own
 * order, the form Windows, Java, .NET, Qt and JavaScript strings hold; a
 * character beyond U+FFFF is a surrogate pair, and no lone surrogate is ever
 * written. These calls decode as the UTF-8 ones do, with the same rules,
 * substitutes (a space or U+FFFD: one unit each), results and offsets in the
 * input, held bytes and counts, but room and written count units. A decoder
 * may be given UTF-8 calls and UTF-16 calls in any order: what it holds is
 * input. One unit writes at most 2 + CB5_MAX_HELD - 1 units, so a call given
 * room of CB5_MIN_ROOM units always gets on. */

/* The room in units that len bytes of input can need in any UTF-16 call (for
 * a decoder: len new bytes and whatever it holds): len + CB5_MAX_HELD, as no
 * unit writes more units than it reads bytes; SIZE_MAX when that does not fit
 * in a size_t. */
CB5_API size_t cb5_max_output_utf16(size_t len);

/* cb5_decode into the units dst[0, room) (dst may be NULL when room is 0):
 * the same statuses and guarantees, read in bytes and written in units. */
CB5_API cb5_result cb5_decode_utf16(cb5_table table, cb5_errors errors, const char* src, size_t len,
                                    uint16_t* dst, size_t room);

/* cb5_decoder_decode into the units dst[0, room): the same statuses, held
 * bytes, position and counts, read in bytes and written in units. */
CB5_API cb5_result cb5_decoder_decode_utf16(cb5_decoder* decoder, const char* src, size_t len,
                                            uint16_t* dst, size_t room, int last);

/* The room in units the next cb5_decoder_decode_utf16 call on len new bytes
 * can need, with the bytes decoder holds: held_length + len; SIZE_MAX when
 * that does not fit in a size_t. Given this much, the call never returns
 * CB5_OUTPUT_FULL. For a decoder not set up by cb5_decoder_init (or NULL):
 * cb5_max_output_utf16(len). */
CB5_API size_t cb5_decoder_max_output_utf16(const cb5_decoder* decoder, size_t len);

/* The encoder: UTF-8 to the Big5 variant of a table. ASCII (NUL, ESC, CR and
 * LF included) is copied; a character with a code in the table writes its two
 * bytes; in CB5_HKSCS the four pairs U+00CA U+0304, U+00CA U+030C, U+00EA
 * U+0304 and U+00EA U+030C write their codes 88 62, 88 64, 88 A3 and 88 A5
 * (U+00CA alone writes its own code, 88 66). A U+FEFF at the very start of the
 * input (of the stream, for an encoder) is dropped; anywhere else it has no
 * code. A unit with no code is a character that the table has no code for or
 * a maximal piece of bytes that is not UTF-8 (E4 B8 41 is the piece E4 B8,
 * then 'A'; C0 80 is two pieces; a sequence cut by the end of the input is
 * one). Such a unit writes '?' (0x3F) with CB5_SPACE and CB5_REPLACE alike,
 * as Windows and Python's "replace" write; with CB5_STRICT the call stops in
 * front of it. A few characters have a code that the table reads back as
 * another character (CB5_UAO writes U+2020 as A1CF, read as U+FF0B, and U+00A9
 * as "c "; CB5_BIG5 U+FF5E as A1E3, read as U+223C; CB5_HKSCS U+00A3 as A247,
 * read as U+FFE1): they are written as that code and counted as changed
 * (cb5_encoder.changed), and CB5_STRICT stops in front of them as in front of
 * a unit with no code (CB5_INVALID). */

/* The most input bytes an encoder holds while the next bytes decide them: an
 * unfinished UTF-8 sequence (three bytes), or a character that begins a pair
 * and the first byte of one that may complete it. */
#define CB5_ENCODE_MAX_HELD 3

/* The most output one unit of the encoder gives: a code's two bytes. A call
 * given at least this much room always gets on: it reads or writes something,
 * or is done. */
#define CB5_ENCODE_MIN_ROOM 2

/* The room that len bytes of input can need in any encoding call (for an
 * encoder: len new bytes and whatever it holds): len + CB5_ENCODE_MAX_HELD, as
 * no unit writes more bytes than it reads; SIZE_MAX when that does not fit in
 * a size_t. A caller that gives this much never sees CB5_OUTPUT_FULL. */
CB5_API size_t cb5_max_encoded(size_t len);

/* Encodes the whole UTF-8 input src[0, len) with table into dst[0, room) (src
 * may be NULL when len is 0, dst when room is 0): a whole text, whose U+FEFF
 * at src[0] is dropped. Reads nothing past src[len - 1], writes nothing past
 * dst[room - 1] and no NUL; dst past written is left unspecified. Stops only
 * between units, so that:
 * CB5_OK: read == len.
 * CB5_INVALID (CB5_STRICT): read is the offset of the first unit with no code,
 *   bad_length its length in bytes (1..4), written what the bytes in front of
 *   it gave; a caller may write a substitute of its own and go on with
 *   cb5_encode_from at read + bad_length.
 * CB5_OUTPUT_FULL: the next unit's output did not fit in what was left of the
 *   room; cb5_encode_from at read continues the output exactly, as if room
 *   had been large enough (a new cb5_encode call on src + read would drop a
 *   U+FEFF there as the start of its text). read or written is not 0: where
 *   the first unit does not fit, the call returns CB5_BAD_ARGUMENT (room is
 *   then below CB5_ENCODE_MIN_ROOM).
 * An encoder given the whole input in one call (last = 1) writes the same and
 * also counts the units written as '?' (cb5_encoder.substituted). */
CB5_API cb5_result cb5_encode(cb5_table table, cb5_errors errors, const char* src, size_t len,
                              char* dst, size_t room);

/* Encodes src[at, len), the rest of the text src[0, len), as cb5_encode
 * encodes src + at, len - at, but for where the text starts: a U+FEFF at
 * src[at] is dropped only when at is 0, and past the start it has no code.
 * Going on at the at of the call before plus its read after CB5_OUTPUT_FULL
 * (plus bad_length after CB5_INVALID, having written a substitute) continues
 * the output of the whole text exactly:
 *     size_t at = 0;
 *     do {
 *         r = cb5_encode_from(table, errors, src, len, at, buf, sizeof buf);
 *         (write buf[0, r.written))
 *         at += r.read;
 *     } while (r.status == CB5_OUTPUT_FULL);
 * Reads nothing of src outside [at, len); read and the offset that
 * CB5_INVALID gives count from at. at past len returns CB5_BAD_ARGUMENT. */
CB5_API cb5_result cb5_encode_from(cb5_table table, cb5_errors errors, const char* src, size_t len,
                                   size_t at, char* dst, size_t room);

/* A streaming encoder: input in pieces of any size (cut anywhere, inside a
 * character too) gives exactly the output of the whole. It holds the bytes
 * taken that the next input can change (CB5_ENCODE_MAX_HELD at most); after
 * CB5_OUTPUT_FULL or CB5_INVALID it may also hold bytes of the unit it stopped
 * in front of. Caller-allocated; copy it to fork a stream. The fields are for
 * reading only. An encoder that cb5_encoder_init has not set up (one filled
 * with zeros, say) refuses every call. */
typedef struct cb5_encoder {
    unsigned char held[CB5_ENCODE_MAX_HELD + 1];
    /* The characters written as a code that the same table reads back as another
     * character so far (none with CB5_STRICT, which stops in front of them); it
     * stays at UINT_MAX once it gets there. Text encoded with this at 0 and
     * substituted at 0 reads back as it was. */
    unsigned changed; /* with held, 8 bytes: the fields after it lie on 8 bytes */
    unsigned held_length;
    int table;
    int errors;
    unsigned ready;              /* a value of cb5_encoder_init's own once it set the encoder up */
    unsigned long long position; /* input bytes encoded so far (a dropped U+FEFF too); held
                                    ones follow (units, in a stream of UTF-16) */
    /* The units with no code written as '?' so far (characters with no code
     * and pieces that are not UTF-8; none with CB5_STRICT), and the input
     * offset of the first of them from the start of the stream (0 while there
     * is none). */
    unsigned long long substituted;
    unsigned long long first_substituted;
} cb5_encoder;

/* Starts a stream (and starts over an encoder used before): its first bytes
 * are the start of the text, where a U+FEFF is dropped. Returns
 * CB5_BAD_ARGUMENT for an unknown table or errors, or a NULL encoder; the
 * encoder then refuses every call with CB5_BAD_ARGUMENT. */
CB5_API cb5_status cb5_encoder_init(cb5_encoder* encoder, cb5_table table, cb5_errors errors);

/* Takes src[0, len) after what the encoder holds and writes what can be
 * encoded into dst[0, room) (NULL pointers and writing as for cb5_encode).
 * last != 0: this is the end of the input, where an unfinished sequence is a
 * unit with no code; when the call returns CB5_OK nothing is held, and
 * cb5_encoder_init starts the next stream. read counts the bytes of src taken
 * (encoded or now held); position goes up by the input bytes encoded.
 * CB5_OK: read == len.
 * CB5_OUTPUT_FULL: call again with src + read, len - read (and the same last).
 *   Where not even the first unit fits, the call returns CB5_BAD_ARGUMENT
 *   instead; room of CB5_ENCODE_MIN_ROOM bytes or more always gets on.
 * CB5_INVALID: the unit with no code starts at input offset encoder->position
 *   (counted from the start of the stream) and takes bad_length bytes; the
 *   bytes from there on are not taken (read is 0 when the unit began in an
 *   earlier piece), and every further call stops there again. */
CB5_API cb5_result cb5_encoder_encode(cb5_encoder* encoder, const char* src, size_t len, char* dst,
                                      size_t room, int last);

/* The room the next cb5_encoder_encode call on len new bytes can need, with
 * the bytes encoder holds: held_length + len; SIZE_MAX when that does not fit
 * in a size_t. Given this much, the call never returns CB5_OUTPUT_FULL. For an
 * encoder not set up by cb5_encoder_init (or NULL): cb5_max_encoded(len). For
 * a stream of UTF-16 (cb5_encoder_encode_utf16), the room of its next call on
 * len units: (held_length + len) times 2. */
CB5_API size_t cb5_encoder_max_output(const cb5_encoder* encoder, size_t len);

/* The encoder from UTF-16 in the processor's byte order (the strings of
 * Windows, Java, .NET, Qt and JavaScript), as the UTF-8 calls above encode
 * and with their rules, counting in 16-bit units where they count bytes:
 * read, bad_length, at, len, an encoder's position, first_substituted and
 * held_length (its held bytes hold the units). A
 * character is a unit or a high surrogate followed by a low one; a surrogate
 * alone (a high one not followed by a low one, a low one after no high one) is
 * a unit with no code, as a piece that is not UTF-8 is (one '?', or
 * CB5_STRICT stops in front of it, bad_length 1). A U+FEFF as the first unit
 * of the text is dropped. */

/* The most units an encoder holds in a stream of UTF-16: a high surrogate
 * waiting for its low one, or a character that a pair may begin with. */
#define CB5_ENCODE_UTF16_MAX_HELD 1

/* The room that len units of UTF-16 can need in any encoding call (for an
 * encoder: len new units and whatever it holds): (len +
 * CB5_ENCODE_UTF16_MAX_HELD) times 2, as no unit writes more than a code's two
 * bytes; SIZE_MAX when that does not fit in a size_t. CB5_ENCODE_MIN_ROOM
 * always gets on. */
CB5_API size_t cb5_max_encoded_utf16(size_t len);

/* cb5_encode for the UTF-16 src[0, len): reads nothing past src[len - 1], and
 * CB5_OUTPUT_FULL continues with cb5_encode_utf16_from at read. */
CB5_API cb5_result cb5_encode_utf16(cb5_table table, cb5_errors errors, const uint16_t* src,
                                    size_t len, char* dst, size_t room);

/* cb5_encode_from for the UTF-16 src[at, len) of the text src[0, len). */
CB5_API cb5_result cb5_encode_utf16_from(cb5_table table, cb5_errors errors, const uint16_t* src,
                                         size_t len, size_t at, char* dst, size_t room);

/* cb5_encoder_encode for the UTF-16 src[0, len) (cut anywhere, between the two
 * surrogates of a character too). The first call of a stream that is not
 * refused makes it a stream of UTF-16: cb5_encoder_encode refuses it from then
 * on (CB5_BAD_ARGUMENT) until cb5_encoder_init starts it over, and this call
 * refuses a stream that cb5_encoder_encode has begun. */
CB5_API cb5_result cb5_encoder_encode_utf16(cb5_encoder* encoder, const uint16_t* src, size_t len,
                                            char* dst, size_t room, int last);

/* Which Big5 a text is, or whether it is Big5 at all: a streaming detector
 * that reads the whole input (pieces of any size, in fixed memory) and
 * converts nothing. It counts each pair of a lead byte 81..FF and the byte
 * after it (colour sequences between them as the decoder takes them) by what
 * each table reads it as, and answers from the counts of the whole input:
 * the table whose reading has the fewest units without a character and the
 * most common text (the characters of Big5's level 1, GB2312's level 1,
 * JIS X 0208's level 1, KS X 1001's hanja, kana and CJK punctuation); where
 * the tables read every pair alike, or the input is ASCII, CB5_DETECT_BIG5.
 * CB5_DETECT_UTF8 for valid UTF-8 that is not all ASCII (a sequence cut by the
 * end of the input is allowed), CB5_DETECT_UNKNOWN for input that is not Big5
 * text: more than one unit in 50 without a character under the best table,
 * less than 7 pairs in 10 common text, or (from 4 pairs on) less than 1 pair
 * in 10 with a second byte 40..7E, which EUC text (GBK, EUC-JP, EUC-KR)
 * never has. */
typedef enum cb5_answer {
    CB5_DETECT_BIG5 = 0,   /* convertBig5 (CB5_BIG5) */
    CB5_DETECT_UAO = 1,    /* convertBig5UAO (CB5_UAO) */
    CB5_DETECT_HKSCS = 2,  /* convertBig5HKSCS (CB5_HKSCS) */
    CB5_DETECT_UTF8 = 3,   /* UTF-8 already */
    CB5_DETECT_UNKNOWN = 4 /* not Big5 text: another encoding, binary */
} cb5_answer;

/* A detector: what it has counted and the few bytes of state between pieces.
 * Caller-allocated (about 1 KiB); copy it to fork a stream. Opaque: read it
 * with cb5_detector_result. A detector that cb5_detector_init has not set up
 * refuses every call. */
typedef struct cb5_detector {
    unsigned long long state[136];
    unsigned ready; /* a value of cb5_detector_init's own once it set the detector up */
    unsigned reserved;
} cb5_detector;

/* The answer and the counts it rests on, over the whole input so far. Index
 * t of an array is the table t (CB5_BIG5, CB5_UAO, CB5_HKSCS). */
typedef struct cb5_detection {
    cb5_answer answer;
    unsigned long long pairs;           /* pairs of a lead byte and a byte 40..FF */
    unsigned long long trail40;         /* of them with a second byte 40..7E */
    unsigned long long no_character[3]; /* units without a character under each table */
    unsigned long long common[3];       /* pairs each table reads as common text */
    unsigned long long only_common;     /* pairs the answer reads as common text and
                                           another table reads otherwise, not so */
    unsigned long long only_sets[6];    /* of them by set: traditional Chinese (Big5
                                           level 1), simplified Chinese (GB2312 level 1),
                                           kanji, hanja, kana, CJK punctuation */
    unsigned long long differ;          /* pairs another table reads otherwise than the
                                           answer's table (for a Big5 answer) */
    unsigned long long utf8_characters; /* valid UTF-8 sequences of 2..4 bytes (ASCII
                                           alone: pairs and no_character are 0) */
} cb5_detection;

/* Starts a stream (and starts over a detector used before). CB5_BAD_ARGUMENT
 * for a NULL detector. */
CB5_API cb5_status cb5_detector_init(cb5_detector* detector);

/* Counts src[0, len) after what the detector has counted (src may be NULL when
 * len is 0); a pair or a UTF-8 sequence may be cut between two calls. Reads
 * nothing past src[len - 1]. CB5_OK, or CB5_BAD_ARGUMENT (nothing counted)
 * for a detector not set up or a NULL src with a nonzero len. */
CB5_API cb5_status cb5_detector_feed(cb5_detector* detector, const char* src, size_t len);

/* The answer for the input counted so far, taken as the whole input (a lead
 * byte still waiting is a unit without a character), into *result; the
 * detector is left as it was and may go on. CB5_OK, or CB5_BAD_ARGUMENT for
 * a detector not set up or a NULL result. */
CB5_API cb5_status cb5_detector_result(const cb5_detector* detector, cb5_detection* result);

/* The line that --detect prints for result, without its newline: the
 * answer's name ("convertBig5", "convertBig5UAO", "convertBig5HKSCS",
 * "utf-8" or "unknown") and the evidence in words in parentheses. Writes at
 * most room - 1 bytes and a NUL into dst (nothing when room is 0; dst may then
 * be NULL) and returns the length of the whole line, as snprintf does; 0 for
 * a NULL result or an answer that names none. */
CB5_API size_t cb5_detection_text(const cb5_detection* result, char* dst, size_t room);

#ifdef __cplusplus
}
#endif

#endif
