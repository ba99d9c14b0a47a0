/* text.c: the bytes or str that a call writes (text.h). */
#include "text.h"

#include <stdint.h>
#include <string.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

/* Holds a call's output in a buffer that grows and widens, then cuts it to size. output_init picks
   one of two stores: a Python object (bytes, or a str of 2 or 4 byte units) in out->obj, or a
   plain Latin-1 block in out->latin1. Writers ask output_reserve for room and output_units for the
   address, and used must be advanced by whoever writes there directly; output_append does both
   itself. output_widen moves the characters to a wider str. output_finish turns the store into the
   result, and output_free must still follow to release the Latin-1 block. */
#define HUGE_PAGE ((size_t)1 << 21)
/* A cut of less than this is made in place (see text_cut). */
#define CUT_IN_PLACE_MAX ((size_t)4096)
/* Buffers from this size on are mapped afresh by glibc's malloc anyway. */
#define COPY_MAX ((size_t)32 << 20)

/* The largest character of each form. */
static Py_UCS4 limit_of(int form) { return form == 1 ? 0xFF : form == 2 ? 0xFFFF : 0x10FFFF; }

int output_init(Output *out, int utf8, size_t cap) {
    /* Zeroed before anything can fail, so that output_free finds only NULL pointers after an early
       return. */
    memset(out, 0, sizeof *out);
    out->utf8 = utf8;
    out->form = 1;
    out->cap = (Py_ssize_t)cap;
    if (cap > (size_t)PY_SSIZE_T_MAX / 4) {
        PyErr_NoMemory();
        return -1;
    }
    if (utf8) {
        out->obj = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)cap);
        if (out->obj == NULL) {
            return -1;
        }
        text_advise_huge(PyBytes_AS_STRING(out->obj), cap);
        return 0;
    }
    /* full keeps the whole request while Latin-1 starts small: for a cap of 1000000 the block has
       65536 bytes, and the first widening makes a str of 1000000. */
    out->full = (Py_ssize_t)cap;
    out->cap = (Py_ssize_t)(cap < OUTPUT_LATIN1_FIRST ? cap : OUTPUT_LATIN1_FIRST);
    out->latin1 = PyMem_Malloc(out->cap != 0 ? (size_t)out->cap : 1);
    if (out->latin1 == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

/* The str of form for cap characters, with the characters written so far. */
static int make_str(Output *out, int form, Py_ssize_t cap) {
    /* The limit, not the text, fixes the unit size of the new str, so its data can be filled as
       units of form bytes. */
    PyObject *str = PyUnicode_New(cap, limit_of(form));
    if (str == NULL) {
        return -1;
    }
    void *data = PyUnicode_DATA(str);
    text_advise_huge(data, (size_t)cap * (size_t)form);
    const Py_ssize_t n = out->used;
    if (out->form == form) {
        memcpy(data, PyUnicode_DATA(out->obj), (size_t)n * (size_t)form);
    } else if (out->form == 1 && form == 2) {
        Py_UCS2 *w = data;
        for (Py_ssize_t k = 0; k < n; ++k) {
            w[k] = out->latin1[k];
        }
    } else if (out->form == 1) {
        Py_UCS4 *w = data;
        for (Py_ssize_t k = 0; k < n; ++k) {
            w[k] = out->latin1[k];
        }
    } else {
        const Py_UCS2 *r = PyUnicode_DATA(out->obj);
        Py_UCS4 *w = data;
        for (Py_ssize_t k = 0; k < n; ++k) {
            w[k] = r[k];
        }
    }
    /* The old store goes only after its characters are copied; when the allocation above fails,
       out is unchanged. */
    Py_XDECREF(out->obj);
    PyMem_Free(out->latin1);
    out->latin1 = NULL;
    out->obj = str;
    out->form = form;
    out->cap = cap;
    return 0;
}

int output_reserve(Output *out, size_t n) {
    if ((size_t)(out->cap - out->used) >= n) {
        return 0;
    }
    if (n > (size_t)PY_SSIZE_T_MAX / 8 - (size_t)out->cap) {
        PyErr_NoMemory();
        return -1;
    }
    /* Half the old room is added on top of the need, so repeated small appends do not copy each
       time: used 900, n 200 and cap 1000 give 1600. */
    const Py_ssize_t cap = out->used + (Py_ssize_t)n + out->cap / 2;
    if (out->utf8) {
        if (_PyBytes_Resize(&out->obj, cap) < 0) {
            return -1; /* out->obj is released */
        }
        out->cap = cap;
        return 0;
    }
    if (out->form == 1) {
        /* Kept apart from out->latin1 until it succeeds: on failure the old block is still out's
           to free. */
        unsigned char *p = PyMem_Realloc(out->latin1, (size_t)cap);
        if (p == NULL) {
            PyErr_NoMemory();
            return -1;
        }
        out->latin1 = p;
        out->cap = cap;
        return 0;
    }
    return make_str(out, out->form, cap);
}

/* The address is stale after any call that reserves, widens or appends, since each may move the
   store. */
void *output_units(const Output *out) {
    if (out->utf8) {
        return PyBytes_AS_STRING(out->obj) + out->used;
    }
    if (out->form == 1) {
        return out->latin1 + out->used;
    }
    return (char *)PyUnicode_DATA(out->obj) + (size_t)out->used * (size_t)out->form;
}

int output_widen(Output *out) {
    /* Doubling takes form from 1 to 2 to 4, so this must not be called at 4. cap is used once
       growth has passed full. */
    return make_str(out, out->form * 2, out->full > out->cap ? out->full : out->cap);
}

int output_append(Output *out, PyObject *replacement) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(replacement);
    const Py_UCS4 top = PyUnicode_MAX_CHAR_VALUE(replacement);
    if (out->utf8) {
        Py_ssize_t size;
        /* p belongs to replacement, so it outlives a move of the output. A lone surrogate has no
           UTF-8 and fails here. */
        const char *p = PyUnicode_AsUTF8AndSize(replacement, &size);
        if (p == NULL || output_reserve(out, (size_t)size) < 0) {
            return -1;
        }
        memcpy(PyBytes_AS_STRING(out->obj) + out->used, p, (size_t)size);
        out->used += size;
        return 0;
    }
    if (output_reserve(out, (size_t)n) < 0) {
        return -1;
    }
    /* top is the bound of the replacement's kind: 0xFFFF widens Latin-1 once, 0x10FFFF twice.
       Widening never shrinks cap, so the room reserved above still holds. */
    while (n > 0 && top > limit_of(out->form)) {
        if (output_widen(out) < 0) {
            return -1;
        }
    }
    const int kind = PyUnicode_KIND(replacement);
    const void *data = PyUnicode_DATA(replacement);
    for (Py_ssize_t k = 0; k < n; ++k) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, k);
        if (out->form == 1) {
            out->latin1[out->used + k] = (unsigned char)c;
        } else {
            PyUnicode_WRITE(out->form, PyUnicode_DATA(out->obj), out->used + k, c);
        }
    }
    out->used += n;
    return 0;
}

PyObject *output_finish(Output *out) {
    PyObject *obj;
    if (!out->utf8 && out->form == 1) {
        /* ASCII or Latin-1, as CPython tells them apart. */
        obj = PyUnicode_FromKindAndData(PyUnicode_1BYTE_KIND, out->latin1, out->used);
    } else {
        obj = text_cut(out->obj, out->used);
        /* text_cut has consumed the reference even if it failed; left in place, output_free would
           release it again. */
        out->obj = NULL;
    }
    return obj;
}

void output_free(Output *out) {
    Py_CLEAR(out->obj);
    PyMem_Free(out->latin1);
    out->latin1 = NULL;
}

/* The bytes of a bytes or a str. */
static void *buffer_of(PyObject *obj) {
    return PyBytes_Check(obj) ? (void *)PyBytes_AS_STRING(obj) : PyUnicode_DATA(obj);
}

PyObject *text_cut(PyObject *obj, Py_ssize_t used) {
    const int bytes = PyBytes_Check(obj);
    const size_t unit = bytes ? 1 : (size_t)PyUnicode_KIND(obj);
    const Py_ssize_t cap = bytes ? PyBytes_GET_SIZE(obj) : PyUnicode_GET_LENGTH(obj);
    const size_t size = (size_t)cap * unit;
    const size_t cut = (size_t)(cap - used) * unit;
    /* A cut from 1048576 bytes to 1000000 drops 48576 and is copied; a UCS-2 str cut from 100000
       characters to 99000 drops 2000 bytes and is resized. */
    if (cut >= CUT_IN_PLACE_MAX && size >= ((size_t)128 << 10) && size < COPY_MAX && unit < 4) {
        /* Asking for obj's own maximum gives the copy the same unit size, which the memcpy relies
           on. */
        PyObject *exact = bytes ? PyBytes_FromStringAndSize(NULL, used)
                                : PyUnicode_New(used, PyUnicode_MAX_CHAR_VALUE(obj));
        if (exact != NULL) {
            text_advise_huge(buffer_of(exact), (size_t)used * unit);
            memcpy(buffer_of(exact), buffer_of(obj), (size_t)used * unit);
        }
        Py_DECREF(obj);
        return exact;
    }
    if (bytes) {
        return _PyBytes_Resize(&obj, used) < 0 ? NULL : obj; /* obj is released on failure */
    }
    if (PyUnicode_Resize(&obj, used) < 0) {
        /* Unlike _PyBytes_Resize, PyUnicode_Resize leaves the old object alive on failure. */
        Py_DECREF(obj);
        return NULL;
    }
    return obj;
}

void text_advise_huge(void *p, size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    /* From 4 MiB on, a buffer holds a whole aligned 2 MiB block wherever it starts. */
    if (n < 2 * HUGE_PAGE) {
        return;
    }
    /* The first and last 2 MiB boundaries inside the buffer, as offsets. */
    const uintptr_t at = (uintptr_t)p;
    /* Start rounds up and end rounds down, so memory outside the buffer is not advised: 4 MiB
       starting 4096 bytes past a boundary gives from 2093056 and to 4190208, one block. */
    const size_t from = (size_t)(((at + HUGE_PAGE - 1) & ~(uintptr_t)(HUGE_PAGE - 1)) - at);
    const size_t to = (size_t)(((at + n) & ~(uintptr_t)(HUGE_PAGE - 1)) - at);
    if (to > from) {
        /* A hint: failure changes nothing. */
        (void)madvise((char *)p + from, to - from, MADV_HUGEPAGE);
    }
#else
    (void)p;
    (void)n;
#endif
}
