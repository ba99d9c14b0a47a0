/* _convertbig5: the converter of the convertBig5 programs (include/convertbig5.h)
 * for Python. convertbig5/__init__.py builds the public functions and the
 * codecs on these:
 *
 *   decode(data, table=0, errors="strict", final=True) -> (str, consumed)
 *   to_utf8(data, table=0, errors="space") -> bytes
 *   Decoder(table): decode(data, final=False, errors="strict") -> str, reset(),
 *                   getstate() -> (bytes, 0), setstate(state)
 *
 * errors is a Python error handler name. "space" (the programs' output),
 * "replace" (U+FFFD) and "strict" are done by the converter itself; any other
 * name is looked up with codecs.lookup_error and called for each unit with no
 * character, as Python's own codecs do. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

#include "convertbig5.h"

/* The codec names of the tables, as the exceptions report them. */
static const char *const codec_names[] = {"big5-convertbig5", "big5-uao", "big5hkscs-whatwg"};
#define TABLE_COUNT 3

/* Conversions of at least this many bytes run without the GIL. */
#define NOGIL_MIN ((size_t)1 << 16)

enum mode { MODE_SPACE, MODE_REPLACE, MODE_STRICT, MODE_HANDLER };

static enum mode mode_of(const char *errors) {
    if (strcmp(errors, "strict") == 0) {
        return MODE_STRICT;
    }
    if (strcmp(errors, "replace") == 0) {
        return MODE_REPLACE;
    }
    if (strcmp(errors, "space") == 0) {
        return MODE_SPACE;
    }
    return MODE_HANDLER;
}

/* What the converter does for a mode: a handler is called where the
 * converter stops. */
static cb5_errors cb5_errors_of(enum mode mode) {
    return mode == MODE_SPACE ? CB5_SPACE : mode == MODE_REPLACE ? CB5_REPLACE : CB5_STRICT;
}

static int check_table(int table) {
    if (table < 0 || table >= TABLE_COUNT) {
        PyErr_Format(PyExc_ValueError, "unknown table %d", table);
        return -1;
    }
    return 0;
}

/* The output of one call: UTF-8 in buf, and, once an error handler has given a
 * replacement, the pieces before it (str, or bytes when utf8 is set). */
typedef struct {
    int utf8;
    char *buf;
    size_t used;
    size_t room;
    PyObject *pieces;
} Output;

static PyObject *output_object(const Output *out) {
    if (out->utf8) {
        return PyBytes_FromStringAndSize(out->buf, (Py_ssize_t)out->used);
    }
    /* The converter writes well-formed UTF-8 only. */
    return PyUnicode_DecodeUTF8(out->buf, (Py_ssize_t)out->used, NULL);
}

static int output_reserve(Output *out, size_t more) {
    if (out->room - out->used >= more) {
        return 0;
    }
    const size_t room = out->used + more;
    char *buf = PyMem_RawRealloc(out->buf, room == 0 ? 1 : room);
    if (buf == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    out->buf = buf;
    out->room = room;
    return 0;
}

/* Moves what buf holds into pieces, then appends replacement (a str). */
static int output_append(Output *out, PyObject *replacement) {
    if (out->pieces == NULL && (out->pieces = PyList_New(0)) == NULL) {
        return -1;
    }
    PyObject *piece = output_object(out);
    if (piece == NULL || PyList_Append(out->pieces, piece) < 0) {
        Py_XDECREF(piece);
        return -1;
    }
    Py_DECREF(piece);
    out->used = 0;
    piece = out->utf8 ? PyUnicode_AsUTF8String(replacement) : Py_NewRef(replacement);
    if (piece == NULL || PyList_Append(out->pieces, piece) < 0) {
        Py_XDECREF(piece);
        return -1;
    }
    Py_DECREF(piece);
    return 0;
}

static PyObject *output_finish(Output *out) {
    if (out->pieces == NULL) {
        return output_object(out);
    }
    PyObject *last = output_object(out);
    if (last == NULL || PyList_Append(out->pieces, last) < 0) {
        Py_XDECREF(last);
        return NULL;
    }
    Py_DECREF(last);
    if (out->utf8) {
        PyObject *empty = PyBytes_FromStringAndSize(NULL, 0);
        if (empty == NULL) {
            return NULL;
        }
        PyObject *joined = PyObject_CallMethod(empty, "join", "O", out->pieces);
        Py_DECREF(empty);
        return joined;
    }
    PyObject *empty = PyUnicode_FromStringAndSize(NULL, 0);
    if (empty == NULL) {
        return NULL;
    }
    PyObject *joined = PyUnicode_Join(empty, out->pieces);
    Py_DECREF(empty);
    return joined;
}

/* Gives d the errors value want, keeping the bytes it holds. */
static int set_errors(cb5_decoder *d, cb5_errors want) {
    if (d->errors == (int)want) {
        return 0;
    }
    unsigned char held[sizeof d->held];
    const unsigned length = d->held_length;
    memcpy(held, d->held, length);
    if (cb5_decoder_init(d, (cb5_table)d->table, want) != CB5_OK) {
        PyErr_SetString(PyExc_SystemError, "convertbig5: decoder setup failed");
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    /* Held bytes are a lead byte and unfinished colour sequences: taken again
     * and held again, with nothing written. */
    char scratch[1024];
    const cb5_result r =
        cb5_decoder_decode(d, (const char *)held, length, scratch, sizeof scratch, 0);
    if (cb5_max_output(length, want) > sizeof scratch || r.status != CB5_OK || r.read != length ||
        r.written != 0) {
        PyErr_SetString(PyExc_SystemError, "convertbig5: decoder state not restored");
        return -1;
    }
    return 0;
}

/* The length of the unit with no character at p[start] in p[0, n), and why. */
static Py_ssize_t unit_length(const unsigned char *p, Py_ssize_t n, Py_ssize_t start,
                              const char **reason) {
    if (p[start] == 0x80) {
        *reason = "invalid start byte";
        return 1;
    }
    if (start + 1 == n) {
        *reason = "incomplete multibyte sequence";
        return 1;
    }
    *reason = "illegal multibyte sequence";
    return p[start + 1] >= 0x80 ? 2 : 1;
}

/* Converts what d holds followed by src[0, len) with errors (last: the input
 * ends there) and returns the str, or the bytes of UTF-8 when utf8 is set.
 * d is changed as the converter leaves it; after an exception it is garbage. */
static PyObject *run(cb5_decoder *d, const char *errors, int utf8, const char *src, size_t len,
                     int last) {
    const enum mode mode = mode_of(errors);
    const cb5_errors want = cb5_errors_of(mode);
    if (set_errors(d, want) < 0) {
        return NULL;
    }
    /* Error positions count from the first held byte, as if the held bytes
     * had come in front of src: index = d->position + shift. */
    const size_t held = d->held_length;
    unsigned char held_bytes[sizeof d->held];
    memcpy(held_bytes, d->held, held);
    long long shift = (long long)held - (long long)d->position;

    Output out = {utf8, NULL, 0, 0, NULL};
    PyObject *input = NULL;   /* the held bytes and src, once there is an error */
    PyObject *exc = NULL;     /* the UnicodeDecodeError given to the handler */
    PyObject *handler = NULL; /* codecs.lookup_error(errors) */
    PyObject *result = NULL;
    const char *p = src;
    size_t n = len;
    size_t off = 0;
    if (output_reserve(&out, cb5_max_output(len, want)) < 0) {
        return NULL;
    }
    for (;;) {
        cb5_result r;
        char *dst = out.buf + out.used;
        const size_t room = out.room - out.used;
        if (n - off >= NOGIL_MIN) {
            Py_BEGIN_ALLOW_THREADS;
            r = cb5_decoder_decode(d, p + off, n - off, dst, room, last);
            Py_END_ALLOW_THREADS;
        } else {
            r = cb5_decoder_decode(d, p + off, n - off, dst, room, last);
        }
        out.used += r.written;
        off += r.read;
        if (r.status == CB5_OK) {
            break;
        }
        if (r.status == CB5_OUTPUT_FULL) {
            if (output_reserve(&out, cb5_max_output(n - off, want)) < 0) {
                goto done;
            }
            continue;
        }
        if (r.status != CB5_INVALID) {
            PyErr_SetString(PyExc_SystemError, "convertbig5: converter refused its arguments");
            goto done;
        }
        if (input == NULL) {
            input = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)(held + len));
            if (input == NULL) {
                goto done;
            }
            memcpy(PyBytes_AS_STRING(input), held_bytes, held);
            memcpy(PyBytes_AS_STRING(input) + held, src, len);
            p = PyBytes_AS_STRING(input);
            n = held + len;
        }
        const Py_ssize_t start = (Py_ssize_t)((long long)d->position + shift);
        const char *reason;
        const Py_ssize_t end =
            start + unit_length((const unsigned char *)p, (Py_ssize_t)n, start, &reason);
        if (exc == NULL) {
            exc = PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnns", codec_names[d->table],
                                        input, start, end, reason);
            if (exc == NULL) {
                goto done;
            }
        } else if (PyUnicodeDecodeError_SetStart(exc, start) < 0 ||
                   PyUnicodeDecodeError_SetEnd(exc, end) < 0 ||
                   PyUnicodeDecodeError_SetReason(exc, reason) < 0) {
            goto done;
        }
        if (mode == MODE_STRICT) {
            PyErr_SetObject(PyExc_UnicodeDecodeError, exc);
            goto done;
        }
        if (handler == NULL && (handler = PyCodec_LookupError(errors)) == NULL) {
            goto done;
        }
        PyObject *answer = PyObject_CallOneArg(handler, exc);
        if (answer == NULL) {
            goto done;
        }
        Py_ssize_t next;
        if (!PyTuple_Check(answer) || PyTuple_GET_SIZE(answer) != 2 ||
            !PyUnicode_Check(PyTuple_GET_ITEM(answer, 0)) ||
            !PyLong_Check(PyTuple_GET_ITEM(answer, 1))) {
            PyErr_SetString(PyExc_TypeError, "decoding error handler must return (str, int) tuple");
            Py_DECREF(answer);
            goto done;
        }
        next = PyLong_AsSsize_t(PyTuple_GET_ITEM(answer, 1));
        if (next == -1 && PyErr_Occurred()) {
            Py_DECREF(answer);
            goto done;
        }
        if (next < 0) {
            next += (Py_ssize_t)n;
        }
        if (next < 0 || (size_t)next > n) {
            PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds", next);
            Py_DECREF(answer);
            goto done;
        }
        const int appended = output_append(&out, PyTuple_GET_ITEM(answer, 0));
        Py_DECREF(answer);
        if (appended < 0) {
            goto done;
        }
        /* Go on at next as a new stream: the handler may have moved anywhere. */
        if (cb5_decoder_init(d, (cb5_table)d->table, want) != CB5_OK) {
            PyErr_SetString(PyExc_SystemError, "convertbig5: decoder setup failed");
            goto done;
        }
        off = (size_t)next;
        shift = next;
        if (output_reserve(&out, cb5_max_output(n - off, want)) < 0) {
            goto done;
        }
    }
    result = output_finish(&out);
done:
    PyMem_RawFree(out.buf);
    Py_XDECREF(out.pieces);
    Py_XDECREF(input);
    Py_XDECREF(exc);
    Py_XDECREF(handler);
    return result;
}

static PyObject *decode(PyObject *module, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"data", "table", "errors", "final", NULL};
    Py_buffer data;
    int table = 0;
    const char *errors = "strict";
    int final = 1;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|isp:decode", keywords, &data, &table,
                                     &errors, &final)) {
        return NULL;
    }
    PyObject *tuple = NULL;
    cb5_decoder d;
    if (check_table(table) == 0 &&
        cb5_decoder_init(&d, (cb5_table)table, cb5_errors_of(mode_of(errors))) == CB5_OK) {
        PyObject *text = run(&d, errors, 0, data.buf, (size_t)data.len, final);
        if (text != NULL) {
            tuple = Py_BuildValue("Nn", text, data.len - (Py_ssize_t)d.held_length);
        }
    }
    PyBuffer_Release(&data);
    return tuple;
}

static PyObject *to_utf8(PyObject *module, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"data", "table", "errors", NULL};
    Py_buffer data;
    int table = 0;
    const char *errors = "space";
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|is:to_utf8", keywords, &data, &table,
                                     &errors)) {
        return NULL;
    }
    PyObject *bytes = NULL;
    cb5_decoder d;
    if (check_table(table) == 0 &&
        cb5_decoder_init(&d, (cb5_table)table, cb5_errors_of(mode_of(errors))) == CB5_OK) {
        bytes = run(&d, errors, 1, data.buf, (size_t)data.len, 1);
    }
    PyBuffer_Release(&data);
    return bytes;
}

/* Decoder: one stream. Each call works on a copy of the state and stores it
 * back when it succeeds, so a call that raises leaves the state as it was,
 * and two threads sharing one decoder (which they should not) cannot make the
 * converter read or write out of bounds. */
typedef struct {
    PyObject ob_base; /* PyObject_HEAD */
    cb5_decoder state;
} DecoderObject;

static void Decoder_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

static int Decoder_init(PyObject *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"table", NULL};
    int table = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i:Decoder", keywords, &table) ||
        check_table(table) < 0) {
        return -1;
    }
    cb5_decoder_init(&((DecoderObject *)self)->state, (cb5_table)table, CB5_STRICT);
    return 0;
}

static PyObject *Decoder_decode(PyObject *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"data", "final", "errors", NULL};
    Py_buffer data;
    int final = 0;
    const char *errors = "strict";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|ps:decode", keywords, &data, &final,
                                     &errors)) {
        return NULL;
    }
    cb5_decoder d = ((DecoderObject *)self)->state;
    PyObject *text = run(&d, errors, 0, data.buf, (size_t)data.len, final);
    PyBuffer_Release(&data);
    if (text != NULL) {
        if (final) { /* the next call starts a new stream */
            cb5_decoder_init(&d, (cb5_table)d.table, (cb5_errors)d.errors);
        }
        ((DecoderObject *)self)->state = d;
    }
    return text;
}

static PyObject *Decoder_reset(PyObject *self, PyObject *unused) {
    cb5_decoder *d = &((DecoderObject *)self)->state;
    (void)unused;
    cb5_decoder_init(d, (cb5_table)d->table, (cb5_errors)d->errors);
    Py_RETURN_NONE;
}

static PyObject *Decoder_getstate(PyObject *self, PyObject *unused) {
    const cb5_decoder *d = &((DecoderObject *)self)->state;
    (void)unused;
    return Py_BuildValue("(y#i)", (const char *)d->held, (Py_ssize_t)d->held_length, 0);
}

static PyObject *Decoder_setstate(PyObject *self, PyObject *state) {
    Py_buffer held;
    int flags;
    if (!PyArg_ParseTuple(state, "y*i:setstate", &held, &flags)) {
        return NULL;
    }
    cb5_decoder d = ((DecoderObject *)self)->state;
    cb5_decoder_init(&d, (cb5_table)d.table, (cb5_errors)d.errors);
    char scratch[1024];
    cb5_result r = {CB5_BAD_ARGUMENT, 0, 0};
    if ((size_t)held.len <= sizeof d.held) {
        r = cb5_decoder_decode(&d, held.buf, (size_t)held.len, scratch, sizeof scratch, 0);
    }
    const int ok = r.status == CB5_OK && r.read == (size_t)held.len && r.written == 0;
    PyBuffer_Release(&held);
    if (!ok || flags != 0) {
        PyErr_SetString(PyExc_ValueError, "not a state of this decoder");
        return NULL;
    }
    ((DecoderObject *)self)->state = d;
    Py_RETURN_NONE;
}

static PyMethodDef Decoder_methods[] = {
    {"decode", (PyCFunction)(void (*)(void))Decoder_decode, METH_VARARGS | METH_KEYWORDS,
     "decode(data, final=False, errors='strict') -> str"},
    {"reset", Decoder_reset, METH_NOARGS, "Starts a new stream."},
    {"getstate", Decoder_getstate, METH_NOARGS, "The held bytes, as (bytes, 0)."},
    {"setstate", Decoder_setstate, METH_O,
     "Starts a new stream holding the bytes of a getstate()."},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot Decoder_slots[] = {
    {Py_tp_init, (void *)Decoder_init},
    {Py_tp_dealloc, (void *)Decoder_dealloc},
    {Py_tp_new, (void *)PyType_GenericNew},
    {Py_tp_methods, Decoder_methods},
    {Py_tp_doc, "Decoder(table=0): one stream of Big5 text."},
    {0, NULL},
};

static PyType_Spec Decoder_spec = {
    "convertbig5._convertbig5.Decoder", sizeof(DecoderObject), 0, Py_TPFLAGS_DEFAULT, Decoder_slots,
};

static PyMethodDef module_methods[] = {
    {"decode", (PyCFunction)(void (*)(void))decode, METH_VARARGS | METH_KEYWORDS,
     "decode(data, table=0, errors='strict', final=True) -> (str, bytes consumed)"},
    {"to_utf8", (PyCFunction)(void (*)(void))to_utf8, METH_VARARGS | METH_KEYWORDS,
     "to_utf8(data, table=0, errors='space') -> bytes"},
    {NULL, NULL, 0, NULL},
};

static int module_exec(PyObject *module) {
    PyObject *type = PyType_FromSpec(&Decoder_spec);
    if (type == NULL) {
        return -1;
    }
    const int added = PyModule_AddObjectRef(module, "Decoder", type);
    Py_DECREF(type);
    return added;
}

static PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, (void *)module_exec},
    {0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_convertbig5",
    "The converter of the convertBig5 programs; see the convertbig5 package.",
    0,
    module_methods,
    module_slots,
    NULL,
    NULL,
    NULL,
};

PyMODINIT_FUNC PyInit__convertbig5(void) { return PyModuleDef_Init(&module_def); }
