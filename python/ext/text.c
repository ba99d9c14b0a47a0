/* text.c: the bytes or str that a call writes (text.h). */
#include "text.h"

#include <string.h>

#include "ucs.h"
#include "utf8_str.h"

/* Replaces the str by one of cap characters that holds characters up to
 * limit, with the characters written so far. */
static int text_make(Output *out, Py_ssize_t cap, Py_UCS4 limit) {
    /* The new str is made before the old one is touched, so a failure leaves out as it was. */
    PyObject *str = PyUnicode_New(cap, limit);
    if (str == NULL) {
        return -1;
    }
    const int kind = PyUnicode_KIND(str);
    void *data = PyUnicode_DATA(str);
    /* Characters are read in the old kind and written in the new one. On the first call used is 0,
       so the data pointer, still NULL, isn't read. */
    for (Py_ssize_t k = 0; k < out->used; ++k) {
        PyUnicode_WRITE(kind, data, k, PyUnicode_READ(out->kind, out->data, k));
    }
    Py_XDECREF(out->obj);
    out->obj = str;
    out->cap = cap;
    out->limit = limit;
    out->kind = kind;
    out->data = data;
    return 0;
}

int output_init(Output *out, int utf8, size_t chars, size_t bytes, size_t scratch) {
    /* The NULL pointers this leaves let output_free run after a failure at any later step. */
    memset(out, 0, sizeof *out);
    out->utf8 = utf8;
    if (utf8) {
        out->obj = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)bytes);
        out->cap = (Py_ssize_t)bytes;
        if (out->obj == NULL) {
            return -1;
        }
        ucs_advise_huge(PyBytes_AS_STRING(out->obj), bytes);
        return 0;
    }
    out->scratch = PyMem_RawMalloc(scratch);
    if (out->scratch == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    out->scratch_room = scratch;
    /* At least one character, because PyUnicode_New(0) gives the shared empty str, which must not
       be written to. */
    return text_make(out, (Py_ssize_t)(chars == 0 ? 1 : chars), 127);
}

int output_reserve(Output *out, size_t n) {
    if ((size_t)(out->cap - out->used) >= n) {
        return 0;
    }
    Py_ssize_t cap = out->used + (Py_ssize_t)n;
    /* At least doubling keeps repeated appends from copying everything each time: cap 100, used
       90, n 20 needs 110 and gets 200, while n 150 gets 240. */
    cap = cap < 2 * out->cap ? 2 * out->cap : cap;
    if (out->utf8) {
        /* On failure _PyBytes_Resize frees the object and sets out->obj to NULL, so output_free
           won't release it twice. */
        if (_PyBytes_Resize(&out->obj, cap) < 0) {
            return -1;
        }
        out->cap = cap;
        return 0;
    }
    return text_make(out, cap, out->limit);
}

size_t output_put_text(Output *out, const unsigned char *p, size_t n, Py_UCS4 *wider) {
    return utf8_decode(out->kind, out->data, &out->used, out->limit, p, n, wider);
}

int output_put_all(Output *out, const char *p, size_t n) {
    size_t done = 0;
    while (done < n) {
        /* Each round stops before the first character too wide for the str, widens, and resumes at
           that same character. From ASCII, "a", U+00E9, U+4E2D (1 + 2 + 3 bytes) stops at done =
           1, then 3, and ends at 6. The capacity needn't grow, as a character takes at least one
           byte of UTF-8. */
        Py_UCS4 wider = 0;
        done += output_put_text(out, (const unsigned char *)p + done, n - done, &wider);
        if (done < n && text_make(out, out->cap, utf8_limit_for(wider)) < 0) {
            return -1;
        }
    }
    return 0;
}

int output_put(Output *out, const char *p, size_t n) {
    /* For a str, n bytes is an upper bound on the characters to come. */
    if (output_reserve(out, n) < 0) {
        return -1;
    }
    if (!out->utf8) {
        return output_put_all(out, p, n);
    }
    memcpy(PyBytes_AS_STRING(out->obj) + out->used, p, n);
    out->used += (Py_ssize_t)n;
    return 0;
}

int output_append(Output *out, PyObject *replacement) {
    Py_ssize_t n;
    const char *p = PyUnicode_AsUTF8AndSize(replacement, &n);
    if (p != NULL) {
        return output_put(out, p, (size_t)n);
    }
    /* Lone surrogates can't go into UTF-8 output, so the exception already set is passed on. */
    if (out->utf8) {
        return -1;
    }
    /* Lone surrogates (surrogateescape) have no UTF-8: copied as they are. */
    PyErr_Clear();
    n = PyUnicode_GET_LENGTH(replacement);
    const Py_UCS4 limit = PyUnicode_MAX_CHAR_VALUE(replacement);
    /* Room comes first, since widening keeps the capacity; both may replace the str, so kind and
       data are read from out again in the loop. */
    if (output_reserve(out, (size_t)n) < 0 ||
        (limit > out->limit && text_make(out, out->cap, limit) < 0)) {
        return -1;
    }
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyUnicode_WRITE(out->kind, out->data, out->used++, PyUnicode_READ_CHAR(replacement, k));
    }
    return 0;
}

PyObject *output_finish(Output *out) {
    PyObject *obj = out->obj;
    /* Cleared first, so that output_free doesn't drop the reference handed to ucs_cut. */
    out->obj = NULL;
    return ucs_cut(obj, out->used);
}

void output_free(Output *out) {
    /* Both calls accept NULL, so this also works after output_finish or a failed output_init. */
    Py_XDECREF(out->obj);
    PyMem_RawFree(out->scratch);
}
