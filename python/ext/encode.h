/* encode.h: a str to Big5 bytes, straight from the str's code units.
 *
 * Each character is looked up in a table of the C library's codes, made once
 * for each Big5 table on its first use from the library itself (each code
 * point below U+10000 encoded alone, and those of U+10000..U+3FFFF when a str
 * of the 4-byte kind comes): ASCII is copied, a character with a code writes
 * its two bytes. The loop stops at anything else, which is decided one
 * character at a time as the library decides it: a character that begins one
 * of the library's two-character codes (U+00CA, U+00EA in HKSCS) with the
 * character after it, a U+FEFF at the start of a stream (dropped), a lone
 * surrogate or a character with no code (the error handler). */
#ifndef CONVERTBIG5_EXT_ENCODE_H
#define CONVERTBIG5_EXT_ENCODE_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

/* One stream: the table (a cb5_table), the character kept back because the
 * next one may complete a two-character code (0: none) and whether the next
 * character is the first of the stream. */
typedef struct {
    int table;
    Py_UCS4 held;
    int at_start;
} encode_state;

/* Encodes what st holds followed by the str text with the error handler
 * named errors ("strict", "replace" ('?'), "ignore" or any name of
 * codecs.lookup_error; a handler's str is encoded with the same table, with
 * "strict"); final: the text ends there, else a character that may begin a
 * two-character code is kept in st at the end. Returns the bytes, or NULL
 * with an exception set (UnicodeEncodeError with the str indices of the run
 * of characters with no code, counted from the held character when there is
 * one); st is then garbage. A large text with final set and "strict",
 * "replace" or "ignore" is encoded on threads_choose(threads) threads, with
 * the same bytes. Needs the GIL, which it lets go while it encodes a long
 * stretch. */
PyObject *encode_str(encode_state *st, PyObject *text, const char *errors, int final,
                     size_t threads);

/* Whether c may be held by a stream of table: a character that begins a
 * two-character code. 0 with an exception set when the table cannot be made. */
int encode_is_first(int table, Py_UCS4 c);

#endif
