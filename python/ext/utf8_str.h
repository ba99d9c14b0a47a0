/* utf8_str.h: the UTF-8 that the converter writes, read back into the
 * characters of a str. The input is always well-formed UTF-8 (the converter's
 * output); nothing here checks it. */
#ifndef CONVERTBIG5_EXT_UTF8_STR_H
#define CONVERTBIG5_EXT_UTF8_STR_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
#include <stddef.h>

/* The character at *p of well-formed UTF-8; moves *p past it (1 to 4
 * bytes). Inline: the decoding loops call it for each character. */
static inline Py_UCS4 utf8_next(const unsigned char **p) {
    const unsigned char *q = *p;
    const Py_UCS4 b = q[0];
    if (b < 0x80) {
        *p = q + 1;
        return b;
    }
    if (b < 0xE0) {
        *p = q + 2;
        return (b & 0x1F) << 6 | (q[1] & 0x3Fu);
    }
    if (b < 0xF0) {
        *p = q + 3;
        return (b & 0x0F) << 12 | (q[1] & 0x3Fu) << 6 | (q[2] & 0x3Fu);
    }
    *p = q + 4;
    return (b & 0x07) << 18 | (q[1] & 0x3Fu) << 12 | (q[2] & 0x3Fu) << 6 | (q[3] & 0x3Fu);
}

/* Chooses the fastest decoding path this processor runs (SSSE3 on x86).
 * Called once, when the module is set up, before any utf8_decode. */
void utf8_init(void);

/* Decodes the UTF-8 at p[0, n) into data, a str's characters of the given
 * kind (PyUnicode_1BYTE_KIND ...), from character *used on; data has room
 * for n more characters. Stops in front of the first character above limit
 * (the largest the kind holds) and sets *wider to it. Returns the bytes
 * decoded (n when all fit) and moves *used past the characters written.
 * Needs no GIL. */
size_t utf8_decode(int kind, void *data, Py_ssize_t *used, Py_UCS4 limit, const unsigned char *p,
                   size_t n, Py_UCS4 *wider);

/* Adds the characters of the UTF-8 at p[0, n) to *chars and raises *top to
 * its largest byte (below 80: ASCII; C2, C3: Latin-1; up to EF: UCS-2; F0 and
 * above: UCS-4). Needs no GIL. */
void utf8_measure(const unsigned char *p, size_t n, size_t *chars, unsigned *top);

/* The smallest str limit (7F, FF, FFFF, 10FFFF) that holds the character c. */
Py_UCS4 utf8_limit_for(Py_UCS4 c);

/* The smallest str limit that holds every character of UTF-8 whose largest
 * byte is top (as utf8_measure gives it). */
Py_UCS4 utf8_limit_of_top(unsigned top);

#endif
