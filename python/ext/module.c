/* module.c: _convertbig5, the converter of the convertBig5 programs (include/convertbig5.h)
 * for Python. convertbig5/__init__.py builds the public functions and the
 * codecs on these:
 *
 *   decode(data, table=0, errors="strict", final=True, threads=None) -> (str, consumed)
 *   to_utf8(data, table=0, errors="space", threads=None) -> bytes
 *   Decoder(table): decode(data, final=False, errors="strict") -> str, reset(),
 *                   getstate() -> (bytes, 0), setstate(state)
 *   encode(text, table=0, errors="strict", threads=None) -> (bytes, characters consumed)
 *   from_utf8(data, table=0, threads=None) -> bytes ('?' for what has no code)
 *   Encoder(table): encode(text, final=False, errors="strict") -> bytes,
 *                   reset(), getstate() -> int, setstate(int)
 *   detect(data) -> (answer, line): cb5_detection.answer (0..4) and the line
 *                   that --detect prints, without its newline
 *
 * errors is a Python error handler name. "space" (the programs' output),
 * "replace" (U+FFFD) and "strict" are done by the converter itself; any other
 * name is looked up with codecs.lookup_error and called for each unit with no
 * character, as Python's own codecs do.
 *
 * Large inputs with "space", "replace" or "strict" (encode: "strict",
 * "replace" or "ignore") are converted by several threads (threads.h):
 * threads=None or 0 lets the module choose (CONVERTBIG5_THREADS when it is
 * set, else one for each CPU), 1 is one thread, up to 64;
 * _tune(threads, piece, step, minimum, stall) sets how, for the tests.
 *
 * The parts: module.c these bindings; convert.c one call and the error
 * handler's bridge (errors.c); text.c the str or bytes written, utf8_str.c the
 * UTF-8 read back into a str; threads.c large inputs on several threads;
 * encode.c a str to Big5. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdlib.h>

#include "convert.h"
#include "convertbig5.h"
#include "encode.h"
#include "errors.h"
#include "text.h"
#include "threads.h"

static int check_table(int table) {
    if (table < 0 || cb5_table_name((cb5_table)table, NULL) == NULL) {
        PyErr_Format(PyExc_ValueError, "unknown table %d", table);
        return -1;
    }
    return 0;
}

#define THREADS_MAX 64

/* What a call asked for with threads= (arg; NULL or None: not given) in
 * *threads: N, or 0 for the module's choice, which is CONVERTBIG5_THREADS
 * when that is set (read at each call) and else one for each CPU. Returns 0,
 * or -1 with TypeError (not an int) or ValueError (out of range, or a bad
 * CONVERTBIG5_THREADS). */
static int threads_arg(PyObject *arg, size_t *threads) {
    long n = 0;
    if (arg != NULL && arg != Py_None) {
        if (!PyLong_Check(arg) || PyBool_Check(arg)) {
            PyErr_Format(PyExc_TypeError, "threads must be an int or None, not %.100s",
                         Py_TYPE(arg)->tp_name);
            return -1;
        }
        int overflow = 0;
        n = PyLong_AsLongAndOverflow(arg, &overflow);
        if (overflow != 0 || n < 0 || n > THREADS_MAX) {
            PyErr_Format(PyExc_ValueError,
                         "threads must be from 0 to %d (0 or None: the module chooses), not %R",
                         THREADS_MAX, arg);
            return -1;
        }
    }
    const char *env = n == 0 ? getenv("CONVERTBIG5_THREADS") : NULL;
    if (env != NULL && env[0] != '\0') {
        /* Digits alone, as few as make 0..64. */
        size_t k = 0;
        while (env[k] >= '0' && env[k] <= '9' && n <= THREADS_MAX) {
            n = n * 10 + (env[k++] - '0');
        }
        if (env[k] != '\0' || n > THREADS_MAX) {
            PyErr_Format(
                PyExc_ValueError,
                "CONVERTBIG5_THREADS must be from 0 to %d (0: the module chooses), not '%.40s'",
                THREADS_MAX, env);
            return -1;
        }
    }
    *threads = (size_t)n;
    return 0;
}

static PyObject *decode(PyObject *module, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"data", "table", "errors", "final", "threads", NULL};
    Py_buffer data;
    int table = 0;
    const char *errors = "strict";
    int final = 1;
    PyObject *threads_obj = NULL;
    size_t threads = 0;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|ispO:decode", keywords, &data, &table,
                                     &errors, &final, &threads_obj)) {
        return NULL;
    }
    PyObject *tuple = NULL;
    cb5_decoder d;
    if (threads_arg(threads_obj, &threads) == 0 && check_table(table) == 0 &&
        cb5_decoder_init(&d, (cb5_table)table, mode_errors(mode_of(errors))) == CB5_OK) {
        PyObject *text = convert_run(&d, errors, 0, data.buf, (size_t)data.len, final, threads);
        if (text != NULL) {
            tuple = Py_BuildValue("Nn", text, data.len - (Py_ssize_t)d.held_length);
        }
    }
    PyBuffer_Release(&data);
    return tuple;
}

static PyObject *to_utf8(PyObject *module, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"data", "table", "errors", "threads", NULL};
    Py_buffer data;
    int table = 0;
    const char *errors = "space";
    PyObject *threads_obj = NULL;
    size_t threads = 0;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|isO:to_utf8", keywords, &data, &table,
                                     &errors, &threads_obj)) {
        return NULL;
    }
    PyObject *bytes = NULL;
    cb5_decoder d;
    if (threads_arg(threads_obj, &threads) == 0 && check_table(table) == 0 &&
        cb5_decoder_init(&d, (cb5_table)table, mode_errors(mode_of(errors))) == CB5_OK) {
        bytes = convert_run(&d, errors, 1, data.buf, (size_t)data.len, 1, threads);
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
    size_t threads = 0;
    if (threads_arg(NULL, &threads) < 0) {
        PyBuffer_Release(&data);
        return NULL;
    }
    PyObject *text = convert_run(&d, errors, 0, data.buf, (size_t)data.len, final, threads);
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
    PyObject *flags_obj;
    /* A tuple, as Python's own decoders ask (PyArg_ParseTuple raises
     * SystemError for anything else). */
    if (!PyTuple_Check(state)) {
        PyErr_Format(PyExc_TypeError, "setstate() argument must be tuple, not %.100s",
                     Py_TYPE(state)->tp_name);
        return NULL;
    }
    if (!PyArg_ParseTuple(state, "y*O!:setstate", &held, &PyLong_Type, &flags_obj)) {
        return NULL;
    }
    /* getstate gives 0: any other int (one too large for a C long too) is
     * no state of this decoder. */
    int overflow = 0;
    const long flags = PyLong_AsLongAndOverflow(flags_obj, &overflow);
    if (flags == -1 && PyErr_Occurred()) {
        PyBuffer_Release(&held);
        return NULL;
    }
    cb5_decoder d = ((DecoderObject *)self)->state;
    cb5_decoder_init(&d, (cb5_table)d.table, (cb5_errors)d.errors);
    char scratch[1024];
    cb5_result r = {CB5_BAD_ARGUMENT, 0, 0, 0};
    if ((size_t)held.len <= sizeof d.held) {
        r = cb5_decoder_decode(&d, held.buf, (size_t)held.len, scratch, sizeof scratch, 0);
    }
    const int ok = r.status == CB5_OK && r.read == (size_t)held.len && r.written == 0;
    PyBuffer_Release(&held);
    if (!ok || flags != 0 || overflow != 0) {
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

static PyObject *encode(PyObject *module, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"text", "table", "errors", "threads", NULL};
    PyObject *text;
    int table = 0;
    const char *errors = "strict";
    PyObject *threads_obj = NULL;
    size_t threads = 0;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|isO:encode", keywords, &text, &table, &errors,
                                     &threads_obj) ||
        threads_arg(threads_obj, &threads) < 0 || check_table(table) < 0) {
        return NULL;
    }
    encode_state st = {table, 0, 1};
    PyObject *bytes = encode_str(&st, text, errors, 1, threads);
    return bytes == NULL ? NULL : Py_BuildValue("Nn", bytes, PyUnicode_GET_LENGTH(text));
}

static PyObject *from_utf8(PyObject *module, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"data", "table", "threads", NULL};
    Py_buffer data;
    int table = 0;
    PyObject *threads_obj = NULL;
    size_t threads = 0;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|iO:from_utf8", keywords, &data, &table,
                                     &threads_obj)) {
        return NULL;
    }
    if (threads_arg(threads_obj, &threads) < 0) {
        PyBuffer_Release(&data);
        return NULL;
    }
    PyObject *bytes = NULL;
    const size_t room = cb5_max_encoded((size_t)data.len);
    if (check_table(table) == 0 && room <= (size_t)PY_SSIZE_T_MAX &&
        (bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)room)) != NULL) {
        text_advise_huge(PyBytes_AS_STRING(bytes), room);
        cb5_result r;
        Py_BEGIN_ALLOW_THREADS;
        r = cb5_encode((cb5_table)table, CB5_REPLACE, data.buf, (size_t)data.len,
                       PyBytes_AS_STRING(bytes), room);
        Py_END_ALLOW_THREADS;
        if (r.status != CB5_OK) {
            PyErr_SetString(PyExc_SystemError, "convertbig5: encoder refused its arguments");
            Py_CLEAR(bytes);
        } else {
            bytes = text_cut(bytes, (Py_ssize_t)r.written);
        }
    } else if (room > (size_t)PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
    }
    PyBuffer_Release(&data);
    return bytes;
}

/* Encoder: one stream of text. Each call works on a copy of the state and
 * stores it back when it succeeds, so a call that raises leaves the state as
 * it was. The state as an int (getstate): the held character times 2, plus 1
 * while the next character is the first of the stream (a U+FEFF there is
 * dropped); 0 is the middle of a stream with nothing held, as TextIOWrapper
 * sets it when it appends to a file. */
typedef struct {
    PyObject ob_base; /* PyObject_HEAD */
    encode_state state;
} EncoderObject;

static int Encoder_init(PyObject *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"table", NULL};
    int table = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i:Encoder", keywords, &table) ||
        check_table(table) < 0) {
        return -1;
    }
    const encode_state st = {table, 0, 1};
    ((EncoderObject *)self)->state = st;
    return 0;
}

static PyObject *Encoder_encode(PyObject *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"text", "final", "errors", NULL};
    PyObject *text;
    int final = 0;
    const char *errors = "strict";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|ps:encode", keywords, &text, &final,
                                     &errors)) {
        return NULL;
    }
    encode_state st = ((EncoderObject *)self)->state;
    size_t threads = 0;
    if (threads_arg(NULL, &threads) < 0) {
        return NULL;
    }
    PyObject *bytes = encode_str(&st, text, errors, final, threads);
    if (bytes != NULL) {
        if (final) { /* the next call starts a new stream */
            st.held = 0;
            st.at_start = 1;
        }
        ((EncoderObject *)self)->state = st;
    }
    return bytes;
}

static PyObject *Encoder_reset(PyObject *self, PyObject *unused) {
    encode_state *st = &((EncoderObject *)self)->state;
    (void)unused;
    st->held = 0;
    st->at_start = 1;
    Py_RETURN_NONE;
}

static PyObject *Encoder_getstate(PyObject *self, PyObject *unused) {
    const encode_state *st = &((EncoderObject *)self)->state;
    (void)unused;
    return PyLong_FromUnsignedLong((unsigned long)st->held << 1 | (st->at_start ? 1u : 0u));
}

static PyObject *Encoder_setstate(PyObject *self, PyObject *state) {
    /* An int, as Python's own incremental encoders take. */
    if (!PyLong_Check(state)) {
        PyErr_Format(PyExc_TypeError, "setstate() argument must be int, not %.100s",
                     Py_TYPE(state)->tp_name);
        return NULL;
    }
    const long value = PyLong_AsLong(state);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
    }
    encode_state st = ((EncoderObject *)self)->state;
    st.held = value > 1 ? (Py_UCS4)(value >> 1) : 0;
    st.at_start = value == 1;
    /* getstate gives 0, 1 and a held character times 2: a character is
     * held only after one has been read, when the start of the stream is
     * past, so an odd value above 1 is no state of this encoder. */
    if (value < 0 || value > 0x10FFFFL * 2 || (value > 1 && (value & 1) != 0) ||
        (st.held != 0 && !encode_is_first(st.table, st.held))) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ValueError, "not a state of this encoder");
        }
        return NULL;
    }
    ((EncoderObject *)self)->state = st;
    Py_RETURN_NONE;
}

static PyMethodDef Encoder_methods[] = {
    {"encode", (PyCFunction)(void (*)(void))Encoder_encode, METH_VARARGS | METH_KEYWORDS,
     "encode(text, final=False, errors='strict') -> bytes"},
    {"reset", Encoder_reset, METH_NOARGS, "Starts a new stream."},
    {"getstate", Encoder_getstate, METH_NOARGS,
     "The state as an int: the held character times 2, plus 1 at the start of a stream."},
    {"setstate", Encoder_setstate, METH_O, "Takes back the int of a getstate()."},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot Encoder_slots[] = {
    {Py_tp_init, (void *)Encoder_init},
    {Py_tp_dealloc, (void *)Decoder_dealloc},
    {Py_tp_new, (void *)PyType_GenericNew},
    {Py_tp_methods, Encoder_methods},
    {Py_tp_doc, "Encoder(table=0): one stream of text to Big5."},
    {0, NULL},
};

static PyType_Spec Encoder_spec = {
    "convertbig5._convertbig5.Encoder", sizeof(EncoderObject), 0, Py_TPFLAGS_DEFAULT, Encoder_slots,
};

/* _tune(threads, piece, step, minimum, stall=0) -> the previous five: how many
 * threads (0: one for each CPU this process may run on), the least bytes of a
 * piece (0: a quarter of each thread's share, at least 256 KiB), the bytes
 * converted at a time in a piece (0: 32 KiB) and the least input that uses
 * threads, and the microseconds each helper sleeps holding its first piece of
 * a phase (so that the calling thread takes it over). For the tests: tiny
 * pieces put a cut at every C0 byte. */
static PyObject *tune(PyObject *module, PyObject *args) {
    Py_ssize_t threads;
    Py_ssize_t piece;
    Py_ssize_t step;
    Py_ssize_t minimum;
    Py_ssize_t stall = 0;
    (void)module;
    if (!PyArg_ParseTuple(args, "nnnn|n:_tune", &threads, &piece, &step, &minimum, &stall)) {
        return NULL;
    }
    if (threads < 0 || piece < 0 || step < 0 || minimum < 0 || stall < 0) {
        PyErr_SetString(PyExc_ValueError, "_tune: negative value");
        return NULL;
    }
    const threads_tuning was = threads_get_tuning();
    PyObject *previous =
        Py_BuildValue("nnnnn", (Py_ssize_t)was.threads, (Py_ssize_t)was.piece, (Py_ssize_t)was.step,
                      (Py_ssize_t)was.minimum, (Py_ssize_t)was.stall);
    if (previous != NULL) {
        const threads_tuning now = {(size_t)threads, (size_t)piece, (size_t)step, (size_t)minimum,
                                    (unsigned long)stall};
        threads_set_tuning(now);
    }
    return previous;
}

/* _vector_loops(on) -> whether they were on: always False, as the module has
 * no loops of its own (the tests that turn them off still run). */
static PyObject *vector_loops(PyObject *module, PyObject *arg) {
    (void)module;
    if (PyObject_IsTrue(arg) < 0) {
        return NULL;
    }
    Py_RETURN_FALSE; /* the module has no loops of its own: the library's kernels convert */
}

/* The detector on the whole of data, without the GIL: a bytearray that
 * another thread changes meanwhile gives some answer, never a read outside
 * data or the detector's tables. */
static PyObject *detect(PyObject *module, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"data", NULL};
    Py_buffer data;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*:detect", keywords, &data)) {
        return NULL;
    }
    cb5_detector d;
    cb5_detection r;
    char line[512];
    Py_BEGIN_ALLOW_THREADS;
    cb5_detector_init(&d);
    cb5_detector_feed(&d, (const char *)data.buf, (size_t)data.len);
    cb5_detector_result(&d, &r);
    cb5_detection_text(&r, line, sizeof line);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&data);
    return Py_BuildValue("(is)", (int)r.answer, line);
}

/* The library's tables, in the order of their numbers: ((name, codec), ...). */
static PyObject *tables(PyObject *module, PyObject *unused) {
    (void)module;
    (void)unused;
    PyObject *list = PyList_New(0);
    const char *codec = NULL;
    for (int k = 0; list != NULL && cb5_table_name((cb5_table)k, &codec) != NULL; ++k) {
        PyObject *row = Py_BuildValue("(ss)", cb5_table_name((cb5_table)k, NULL), codec);
        if (row == NULL || PyList_Append(list, row) != 0) {
            Py_XDECREF(row);
            Py_CLEAR(list);
            break;
        }
        Py_DECREF(row);
    }
    if (list == NULL) {
        return NULL;
    }
    PyObject *rows = PyList_AsTuple(list);
    Py_DECREF(list);
    return rows;
}

static PyMethodDef module_methods[] = {
    {"tables", tables, METH_NOARGS, "tables() -> ((name, codec), ...), a table's number its place"},
    {"detect", (PyCFunction)(void (*)(void))detect, METH_VARARGS | METH_KEYWORDS,
     "detect(data) -> (answer 0..4, the line of --detect)"},
    {"decode", (PyCFunction)(void (*)(void))decode, METH_VARARGS | METH_KEYWORDS,
     "decode(data, table=0, errors='strict', final=True, threads=None) -> (str, bytes consumed)"},
    {"to_utf8", (PyCFunction)(void (*)(void))to_utf8, METH_VARARGS | METH_KEYWORDS,
     "to_utf8(data, table=0, errors='space', threads=None) -> bytes"},
    {"encode", (PyCFunction)(void (*)(void))encode, METH_VARARGS | METH_KEYWORDS,
     "encode(text, table=0, errors='strict', threads=None) -> (bytes, characters consumed)"},
    {"from_utf8", (PyCFunction)(void (*)(void))from_utf8, METH_VARARGS | METH_KEYWORDS,
     "from_utf8(data, table=0, threads=None) -> bytes"},
    {"_tune", tune, METH_VARARGS,
     "_tune(threads, piece, step, minimum, stall=0) -> the previous values"},
    {"_vector_loops", vector_loops, METH_O, "_vector_loops(on) -> whether they were on"},
    {NULL, NULL, 0, NULL},
};

static int module_exec(PyObject *module) {
    PyObject *type = PyType_FromSpec(&Decoder_spec);
    if (type == NULL) {
        return -1;
    }
    int added = PyModule_AddObjectRef(module, "Decoder", type);
    Py_DECREF(type);
    if (added < 0) {
        return -1;
    }
    type = PyType_FromSpec(&Encoder_spec);
    if (type == NULL) {
        return -1;
    }
    added = PyModule_AddObjectRef(module, "Encoder", type);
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
