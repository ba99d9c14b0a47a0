/* errors.c: the UnicodeDecodeError of a unit, and a handler's answer when
 * decoding or encoding (errors.h). */
#include "errors.h"

#include <string.h>

const char *errors_codec_name(int table) {
    const char *codec = "";
    cb5_table_name((cb5_table)table, &codec);
    return codec;
}

enum mode mode_of(const char *errors) {
    if (strcmp(errors, "strict") == 0) {
        return MODE_STRICT;
    }
    if (strcmp(errors, "replace") == 0) {
        return MODE_REPLACE;
    }
    if (strcmp(errors, "space") == 0) {
        return MODE_SPACE;
    }
    /* "ignore" ends up here as well, so decoding goes through the registered handler for it, while
       encode.c skips such runs itself. */
    return MODE_HANDLER;
}

cb5_errors mode_errors(enum mode mode) {
    return mode == MODE_SPACE ? CB5_SPACE : mode == MODE_REPLACE ? CB5_REPLACE : CB5_STRICT;
}

/* Why the unit at p[start] of p[0, n) has no character, as Python's codecs
 * say it. */
static const char *reason_of(const char *p, Py_ssize_t n, Py_ssize_t start) {
    /* The cast matters where char is signed: the byte would read as -128 and never equal 0x80.
       This test comes before the length test, so a 0x80 in last place is still an invalid start
       byte. */
    if ((unsigned char)p[start] == 0x80) {
        return "invalid start byte";
    }
    /* With n = 5, a unit at 4 has no byte after it and is incomplete; one at 3 is illegal. */
    if (start + 1 == n) {
        return "incomplete multibyte sequence";
    }
    return "illegal multibyte sequence";
}

PyObject *errors_exception(int table, PyObject *input, Py_ssize_t start, Py_ssize_t length) {
    const char *reason = reason_of(PyBytes_AS_STRING(input), PyBytes_GET_SIZE(input), start);
    return PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnns", errors_codec_name(table), input,
                                 start, start + length, reason);
}

int errors_move(PyObject *exc, const char *p, Py_ssize_t n, Py_ssize_t start, Py_ssize_t length) {
    /* The reason depends on the position, so it is worked out again for each unit. A setter that
       fails leaves the earlier changes in exc. */
    if (PyUnicodeDecodeError_SetStart(exc, start) < 0 ||
        PyUnicodeDecodeError_SetEnd(exc, start + length) < 0 ||
        PyUnicodeDecodeError_SetReason(exc, reason_of(p, n, start)) < 0) {
        return -1;
    }
    return 0;
}

int errors_call(PyObject *handler, PyObject *exc, Py_ssize_t n, int encoding,
                PyObject **replacement, Py_ssize_t *next) {
    PyObject *answer = PyObject_CallOneArg(handler, exc);
    if (answer == NULL) {
        return -1;
    }
    PyObject *r =
        PyTuple_Check(answer) && PyTuple_GET_SIZE(answer) == 2 ? PyTuple_GET_ITEM(answer, 0) : NULL;
    /* r is NULL unless answer is a pair, and that test comes first, so the item 1 lookup never
       touches another object. */
    if (r == NULL || !(PyUnicode_Check(r) || (encoding && PyBytes_Check(r))) ||
        !PyLong_Check(PyTuple_GET_ITEM(answer, 1))) {
        PyErr_SetString(PyExc_TypeError,
                        encoding ? "encoding error handler must return (str/bytes, int) tuple"
                                 : "decoding error handler must return (str, int) tuple");
        Py_DECREF(answer);
        return -1;
    }
    Py_ssize_t at = PyLong_AsSsize_t(PyTuple_GET_ITEM(answer, 1));
    /* -1 is also a valid position, so only a pending exception marks a failed conversion. */
    if (at == -1 && PyErr_Occurred()) {
        Py_DECREF(answer);
        return -1;
    }
    /* Negative positions count from the end: with n = 10, -1 becomes 9, while -11 becomes -1 and
       is refused, the message showing the adjusted value. */
    if (at < 0) {
        at += n;
    }
    if (at < 0 || at > n) {
        PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds", at);
        Py_DECREF(answer);
        return -1;
    }
    *replacement = Py_NewRef(r);
    *next = at;
    /* r was borrowed from answer, so answer is let go only after *replacement has its own
       reference. */
    Py_DECREF(answer);
    return 0;
}
