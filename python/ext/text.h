/* text.h: the output of one call, made in place. UTF-8 (to_utf8): the
 * converter writes into the bytes object. Text (decode): the converter writes
 * a piece at a time into scratch, and that is decoded into the str, whose kind
 * widens (ASCII, Latin-1, UCS-2, UCS-4) as the characters need, as CPython's
 * own decoders do. So no UTF-8 copy of the whole text is made, and no pass
 * over it. The object is longer than used until output_finish. All but
 * output_put_text need the GIL. */
#ifndef CONVERTBIG5_EXT_TEXT_H
#define CONVERTBIG5_EXT_TEXT_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
#include <stddef.h>

typedef struct {
    int utf8;
    PyObject *obj;   /* bytes or str */
    Py_ssize_t used; /* bytes or characters written */
    Py_ssize_t cap;  /* the length of obj */
    Py_UCS4 limit;   /* str: the largest character its kind holds */
    int kind;        /* str: PyUnicode_KIND */
    void *data;      /* str: PyUnicode_DATA */
    char *scratch;   /* str: the UTF-8 of one piece */
    size_t scratch_room;
} Output;

/* Sets out up for bytes (utf8: room for bytes of UTF-8) or a str (room for
 * chars characters, ASCII at first, and scratch bytes of scratch). Returns -1
 * with an exception set when memory runs out; output_free is due either way. */
int output_init(Output *out, int utf8, size_t chars, size_t bytes, size_t scratch);

/* Makes room for n more bytes (or characters) after out->used, keeping what
 * was written. Returns 0, or -1 with an exception set. */
int output_reserve(Output *out, size_t n);

/* Decodes the UTF-8 at p[0, n) into the str, which has room for n more
 * characters, as far as its kind holds them, without the GIL. Returns the
 * bytes decoded: n, or fewer when the next character needs a wider kind (then
 * *wider is set to it); output_put_all does the rest. */
size_t output_put_text(Output *out, const unsigned char *p, size_t n, Py_UCS4 *wider);

/* Decodes the UTF-8 at p[0, n) into the str, which has room for n more
 * characters, widening the str as needed. Returns 0, or -1 with an exception
 * set. */
int output_put_all(Output *out, const char *p, size_t n);

/* Appends the UTF-8 at p[0, n), making room for it. Returns 0 or -1. */
int output_put(Output *out, const char *p, size_t n);

/* Appends an error handler's replacement str (lone surrogates too, to a
 * str). Returns 0, or -1 with an exception set. */
int output_append(Output *out, PyObject *replacement);

/* The bytes or str, cut to what was written (a new reference, which out no
 * longer holds), or NULL with an exception set. */
PyObject *output_finish(Output *out);

/* Frees what out still holds. */
void output_free(Output *out);

#endif
