/* convert.h: one call of the module: what a decoder holds and new bytes to a
 * str or to bytes of UTF-8, with any error handler, on one thread or (large
 * inputs, see threads.h) on several. */
#ifndef CONVERTBIG5_EXT_CONVERT_H
#define CONVERTBIG5_EXT_CONVERT_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
#include <stddef.h>

#include "convertbig5.h"

/* Converts what d holds followed by src[0, len) with the error handler named
 * errors (last: the input ends there) and returns the str, or the bytes of
 * UTF-8 when utf8 is set; NULL with an exception set (UnicodeDecodeError at
 * the first bad unit with "strict", or whatever the handler raised). Error
 * positions count from the first byte d holds. d is left as the converter
 * leaves it, with errors as the handler needs; after an exception it is
 * garbage. threads: as threads_choose takes it. Called with the GIL, which it
 * lets go while it converts a large input. */
PyObject *convert_run(cb5_decoder *d, const char *errors, int utf8, const char *src, size_t len,
                      int last, size_t threads);

#endif
