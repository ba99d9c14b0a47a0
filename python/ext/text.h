/* text.h: the output of one call, made in place. UTF-8 (to_utf8): the
 * converter writes into the bytes object. Text (decode): the C library's
 * decoder writes the units of a str's form (forms.h) straight into it: first
 * Latin-1 (one byte a character), then, at the first character that the form
 * cannot hold, UCS-2 and UCS-4, the characters written so far widened, as
 * CPython's own decoders widen a str. So a str is only ever as wide as one
 * of its characters needs, which CPython asks of every str. All but
 * output_units need the GIL. */
#ifndef CONVERTBIG5_EXT_TEXT_H
#define CONVERTBIG5_EXT_TEXT_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
#include <stddef.h>

/* The room of a str while it is Latin-1, at first. */
#define OUTPUT_LATIN1_FIRST ((size_t)1 << 16)

typedef struct {
    int utf8;
    PyObject *obj;         /* the bytes, or the str of UCS-2 or UCS-4 */
    unsigned char *latin1; /* the characters while they are Latin-1 (PyMem) */
    int form;              /* str: the bytes a character, 1, 2 or 4 */
    Py_ssize_t used;       /* bytes or characters written */
    Py_ssize_t cap;        /* the room */
    Py_ssize_t full;       /* str: the room a wider form is made with */
} Output;

/* Sets out up for bytes or a str of room cap bytes or characters (a str's
 * Latin-1 starts with at most OUTPUT_LATIN1_FIRST of them, so that text whose
 * first characters need a wider form never has a buffer of the whole). Returns -1
 * with an exception set when memory runs out; output_free is due either way. */
int output_init(Output *out, int utf8, size_t cap);

/* Makes room for n more bytes (or characters) after out->used, keeping what
 * was written. Returns 0, or -1 with an exception set. */
int output_reserve(Output *out, size_t n);

/* Where the next byte or character goes. */
void *output_units(const Output *out);

/* Makes the str the next wider form, keeping what was written. Returns 0, or
 * -1 with an exception set. */
int output_widen(Output *out);

/* Appends an error handler's replacement str (lone surrogates too, to a
 * str). Returns 0, or -1 with an exception set. */
int output_append(Output *out, PyObject *replacement);

/* The bytes or str, cut to what was written (a new reference, which out no
 * longer holds), or NULL with an exception set. */
PyObject *output_finish(Output *out);

/* Frees what out still holds. */
void output_free(Output *out);

/* Asks the kernel to back the 2 MiB-aligned part of a fresh buffer p[0, n)
 * of some megabytes with huge pages, so that writing it faults 2 MiB at a
 * time rather than 4 KiB (Linux; nothing elsewhere or for small buffers). */
void text_advise_huge(void *p, size_t n);

/* Cuts obj, a bytes or a str whose first used bytes or characters were
 * written, to them and returns it; NULL with an exception set when memory runs
 * out. Takes over the reference to obj either way. A buffer of 128 KiB to
 * 32 MiB is copied to one of used units (advised as huge pages from 4 MiB)
 * rather than cut in place: malloc maps buffers from 128 KiB afresh; cut in
 * place, such a buffer goes back smaller than it came, and malloc, which then
 * serves sizes up to the one given back from pages it keeps, maps the next
 * buffer of the first size afresh too: page faults on every call, more time
 * than converting. Copied, the buffer goes back whole, and the next ones come
 * from kept pages (glibc maps every buffer of 32 MiB and more afresh anyway).
 * A cut of less than 4 KiB is made in place at any size: the buffer keeps its
 * pages, where a copy would have two buffers of the size live, whose pages
 * malloc then gives back to the kernel on every call. So is a str of the
 * 4-byte kind: made after a 2-byte one was given back, it would make three
 * buffers come and go in one call. */
PyObject *text_cut(PyObject *obj, Py_ssize_t used);

#endif
