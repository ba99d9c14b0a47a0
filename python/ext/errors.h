/* errors.h: Python's error handlers for the units with no character.
 * "space", "replace" and "strict" are done by the converter itself; any other
 * name is looked up with codecs.lookup_error and called for each such unit
 * with a UnicodeDecodeError, as Python's own codecs do. All need the GIL. */
#ifndef CONVERTBIG5_EXT_ERRORS_H
#define CONVERTBIG5_EXT_ERRORS_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include "convertbig5.h"

/* The codec name of table (a cb5_table), as the exceptions report it. */
const char *errors_codec_name(int table);

enum mode { MODE_SPACE, MODE_REPLACE, MODE_STRICT, MODE_HANDLER };

/* The mode of the error handler named errors. */
enum mode mode_of(const char *errors);

/* What the converter does in a mode: a handler is called where the converter
 * stops, as for "strict". */
cb5_errors mode_errors(enum mode mode);

/* A new UnicodeDecodeError for the unit input[start, start + length) of the
 * bytes input, with the codec name of table (a cb5_table) and the reason
 * Python's codecs give; NULL with an exception set when that fails. */
PyObject *errors_exception(int table, PyObject *input, Py_ssize_t start, Py_ssize_t length);

/* Moves exc, made by errors_exception for the bytes p[0, n), to the unit
 * p[start, start + length). Returns 0, or -1 with an exception set. */
int errors_move(PyObject *exc, const char *p, Py_ssize_t n, Py_ssize_t start, Py_ssize_t length);

/* Calls the handler with exc, for an input of n bytes (or, encoding: a str of
 * n characters), and checks its answer: sets *replacement (a new reference to
 * a str, or when encoding to a str or bytes) and *next (where to go on, in
 * [0, n]) and returns 0, or returns -1 with an exception set (the handler's
 * own, TypeError for an answer of another form, IndexError for a position out
 * of the input). */
int errors_call(PyObject *handler, PyObject *exc, Py_ssize_t n, int encoding,
                PyObject **replacement, Py_ssize_t *next);

#endif
