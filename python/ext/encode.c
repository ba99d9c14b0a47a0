/* encode.c: a str to Big5 bytes (encode.h), straight from the str's code
 * units through the C library's encoder of each form (forms.h); the module
 * adds the error handlers and the threads. */
#include "encode.h"

#include <string.h>

#include "capi/forms.h"
#include "errors.h"
#include "pool.h"
#include "text.h"
#include "threads.h"

/* Encodings of at least this many characters run without the GIL. */
#define NOGIL_MIN ((size_t)1 << 16)

enum how { HOW_STRICT, HOW_REPLACE, HOW_IGNORE, HOW_HANDLER };

static enum how how_of(const char *errors) {
    if (strcmp(errors, "strict") == 0) {
        return HOW_STRICT;
    }
    if (strcmp(errors, "replace") == 0) {
        return HOW_REPLACE;
    }
    if (strcmp(errors, "ignore") == 0) {
        return HOW_IGNORE;
    }
    return HOW_HANDLER;
}

/* The library's encoding of the units [a, b) of a str's data of kind into
 * dst (room 2 * (b - a)): "replace" writes '?', else it stops in front of a
 * unit with no code. */
static cb5s_result encode_units(int table, enum how how, int kind, const void *data, size_t a,
                                size_t b, char *dst, int stream, int start) {
    return cb5s_encode((cb5_table)table, how == HOW_REPLACE ? CB5_REPLACE : CB5_STRICT,
                       (const char *)data + a * (size_t)kind, b - a, (cb5s_form)kind, dst, stream,
                       start);
}

/* Whether the unit i of data has no code, alone in the middle of a text. */
static int no_code(int table, int kind, const void *data, size_t i) {
    char out[2];
    return encode_units(table, HOW_STRICT, kind, data, i, i + 1, out, 0, 0).status != CB5_OK;
}

/* The end of the run of units with no code that starts at i, before n. */
static size_t run_end(int table, int kind, const void *data, size_t i, size_t n) {
    size_t end = i + 1;
    while (end < n && no_code(table, kind, data, end)) {
        ++end;
    }
    return end;
}

int encode_is_first(int table, Py_UCS4 c) {
    /* Held by a stream: read nothing of it, with no stop. */
    char out[2];
    const cb5s_result r = cb5s_encode((cb5_table)table, CB5_STRICT, &c, 1, CB5S_UCS4, out, 1, 0);
    return r.status == CB5_OK && r.read == 0;
}

/* Raises the UnicodeEncodeError of the units [start, end) of text. */
static void raise_run(int table, PyObject *text, size_t start, size_t end) {
    PyObject *exc =
        PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", errors_codec_name(table), text,
                              (Py_ssize_t)start, (Py_ssize_t)end, "illegal multibyte sequence");
    if (exc != NULL) {
        PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
        Py_DECREF(exc);
    }
}

/* The bytes being written. */
typedef struct {
    PyObject *obj;
    size_t used;
} Bytes;

/* Room for n more bytes. Returns 0, or -1 with an exception set. */
static int bytes_reserve(Bytes *b, size_t n) {
    const size_t cap = (size_t)PyBytes_GET_SIZE(b->obj);
    if (cap - b->used >= n) {
        return 0;
    }
    if (n > (size_t)PY_SSIZE_T_MAX / 2 - cap) {
        PyErr_NoMemory();
        return -1;
    }
    return _PyBytes_Resize(&b->obj, (Py_ssize_t)(b->used + n + cap / 2));
}

/* Writes a handler's replacement: bytes as they are, a str encoded with the
 * same table ("strict"). Returns 0, or -1 with an exception set. */
static int put_replacement(Bytes *b, int table, PyObject *replacement) {
    if (PyBytes_Check(replacement)) {
        const size_t n = (size_t)PyBytes_GET_SIZE(replacement);
        if (bytes_reserve(b, n) < 0) {
            return -1;
        }
        memcpy(PyBytes_AS_STRING(b->obj) + b->used, PyBytes_AS_STRING(replacement), n);
        b->used += n;
        return 0;
    }
    const int kind = PyUnicode_KIND(replacement);
    const void *data = PyUnicode_DATA(replacement);
    const size_t n = (size_t)PyUnicode_GET_LENGTH(replacement);
    if (bytes_reserve(b, 2 * n) < 0) {
        return -1;
    }
    const cb5s_result r = encode_units(table, HOW_STRICT, kind, data, 0, n,
                                       PyBytes_AS_STRING(b->obj) + b->used, 0, 0);
    b->used += r.written;
    if (r.status != CB5_OK) {
        raise_run(table, replacement, r.read, run_end(table, kind, data, r.read, n));
        return -1;
    }
    return 0;
}

#if defined(__unix__) || defined(__APPLE__)
/* Large texts are encoded on several threads in one placed phase (pool.h):
 * the text is cut into pieces after an ASCII character (which no pair
 * spans); each piece is encoded a step at a time into bytes of two for each
 * character, straight into its place when the pieces before it are placed,
 * else at twice its first character's index, which the bytes of the pieces
 * before it cannot pass (or it stops at the first run with no code,
 * "strict"); the bytes are cut to their length at the end. */
#define ENCODE_THREADS 1
/* Characters encoded at a time. */
#define ENCODE_STEP ((size_t)1 << 14)

typedef struct {
    int table;
    int kind;
    const void *data;
    enum how how;
    int start; /* the text starts at starts[0] (a U+FEFF there is dropped) */
    size_t step;
    size_t *starts; /* piece k: characters [starts[k], starts[k + 1]) */
    size_t count;
    char *out; /* two bytes for each character */
    int loose; /* the pieces placed by two bytes a character, not by counts */
} EncodeJob;

enum { FAULT_NONE, FAULT_RUN, FAULT_OVER };

typedef struct {
    size_t bytes;        /* the bytes of the piece */
    size_t bad, bad_end; /* FAULT_RUN ("strict"): the run of characters with no code */
    int fault;
} EncodeCounts;

/* The pool's pool_most_fn: the most bytes piece k can give. */
static size_t encode_most(void *arg, size_t k) {
    const EncodeJob *job = arg;
    const size_t a = job->starts[k];
    const size_t n = job->starts[k + 1] - a;
    return job->loose ? 2 * n
                      : cb5s_encoded_most((const char *)job->data + a * (size_t)job->kind, n,
                                          (cb5s_form)job->kind);
}

/* The pool's pool_piece_fn for a str (see above). */
static int encode_piece(void *arg, size_t k, int phase, pool_worker *w) {
    const EncodeJob *job = arg;
    EncodeCounts *c = w->result;
    memset(c, 0, sizeof *c);
    const size_t b = job->starts[k + 1];
    (void)phase;
    size_t i = job->starts[k];
    w->size = 0;
    pool_offset(w, &w->at);
    size_t at = w->at;
    while (i < b) {
        const size_t e = b - i > job->step ? i + job->step : b;
        /* A step that ends inside the piece may hold back a character that
         * a pair may begin with: the next step takes it. It may write two
         * bytes a character; where the piece's room is less, it encodes into
         * the scratch buffer and copies what it wrote. */
        const size_t reach = at + 2 * (e - i);
        if (!pool_write_begin(w, reach)) {
            return 0;
        }
        const int through = reach > w->end;
        const cb5s_result r =
            encode_units(job->table, job->how, job->kind, job->data, i, e,
                         through ? w->buf : job->out + at, e < b, job->start && k == 0 && i == 0);
        if (through && (at > w->end || r.written > w->end - at)) {
            pool_write_end(w);
            c->fault = FAULT_OVER; /* more than counted: placed again */
            return 1;
        }
        if (through) {
            memcpy(job->out + at, w->buf, r.written);
        }
        pool_write_end(w);
        at += r.written;
        i += r.read;
        if (r.status != CB5_OK) {
            /* The run ends in the piece: the piece ends after ASCII. */
            const size_t end = run_end(job->table, job->kind, job->data, i, b);
            if (job->how == HOW_STRICT) {
                c->fault = FAULT_RUN;
                c->bad = i;
                c->bad_end = end;
                return 1;
            }
            i = end; /* "ignore" */
        }
    }
    c->bytes = at - w->at;
    w->size = c->bytes;
    return 0;
}

/* The first index after at + least where a piece of the str may end: after an
 * ASCII character; n when there is none. */
static size_t encode_piece_end(int kind, const void *data, size_t n, size_t at, size_t least) {
    for (size_t k = at + least; k < n; ++k) {
        if (PyUnicode_READ(kind, data, (Py_ssize_t)k - 1) < 0x80) {
            return k;
        }
    }
    return n;
}

/* Encodes text[0, n) on several threads for how (not HOW_HANDLER); *taken is
 * 0 and nothing is done when the text is too short, one thread is asked for,
 * memory is short or no piece can end before n. Else *taken is 1 and it
 * returns the bytes, or NULL with an exception set (UnicodeEncodeError with
 * "strict"). Called with the GIL. */
static PyObject *encode_threads(int table, PyObject *text, int start, enum how how, size_t asked,
                                int *taken) {
    *taken = 0;
    const threads_tuning tuning = threads_get_tuning();
    const int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    const size_t n = (size_t)PyUnicode_GET_LENGTH(text);
    const size_t threads = threads_choose(asked);
    if (threads < 2 || n < tuning.minimum || n == 0) {
        return NULL;
    }
    const size_t piece = threads_piece(n, threads);
    EncodeJob job;
    memset(&job, 0, sizeof job);
    job.table = table;
    job.kind = kind;
    job.data = data;
    job.how = how;
    job.start = start;
    job.step = tuning.step != 0 ? tuning.step : ENCODE_STEP;
    const size_t most = n / piece + 2;
    if (n > (size_t)PY_SSIZE_T_MAX / 2) {
        return NULL; /* the one-thread path raises */
    }
    job.starts = PyMem_RawMalloc(most * sizeof(size_t));
    if (job.starts == NULL) {
        return NULL;
    }
    PyObject *result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)(2 * n));
    if (result == NULL) {
        PyErr_Clear(); /* the one-thread path needs as much: it raises */
        PyMem_RawFree(job.starts);
        return NULL;
    }
    job.out = PyBytes_AS_STRING(result);
    text_advise_huge(job.out, 2 * n);
    PyThreadState *save = PyEval_SaveThread();
    job.starts[0] = 0;
    while (job.starts[job.count] < n) {
        const size_t at = job.starts[job.count];
        job.starts[++job.count] = n - at > piece ? encode_piece_end(kind, data, n, at, piece) : n;
    }
    pool *p = job.count < 2 ? NULL
                            : pool_start(threads, job.count, 2 * job.step, sizeof(EncodeCounts),
                                         encode_piece, &job, tuning.stall);
    if (p == NULL) {
        PyEval_RestoreThread(save);
        Py_DECREF(result);
        PyMem_RawFree(job.starts);
        return NULL;
    }
    *taken = 1;
    pool_run_placed(p, 1, job.out, 1, encode_most);
    size_t first = pool_first_stop(p);
    if (pool_overflowed(p) ||
        (first < job.count && ((const EncodeCounts *)pool_result(p, first))->fault == FAULT_OVER)) {
        job.loose = 1; /* no piece gives more than two bytes a character */
        pool_settle(p);
        pool_run_placed(p, 1, job.out, 1, encode_most);
        first = pool_first_stop(p);
    }
    size_t total = 0;
    for (size_t k = 0; k < job.count && k < first; ++k) {
        total += ((const EncodeCounts *)pool_result(p, k))->bytes;
    }
    EncodeCounts bad = {0, 0, 0, 0};
    if (first < job.count) {
        bad = *(const EncodeCounts *)pool_result(p, first);
    }
    if (pool_overflowed(p)) {
        bad.fault = FAULT_OVER; /* by two bytes a character too: never */
    }
    pool_finish(p);
    PyEval_RestoreThread(save);
    PyMem_RawFree(job.starts);
    if (first < job.count) {
        Py_DECREF(result);
        if (bad.fault == FAULT_OVER) {
            *taken = 0; /* the one-thread path does it */
            return NULL;
        }
        raise_run(table, text, bad.bad, bad.bad_end);
        return NULL;
    }
    return text_cut(result, (Py_ssize_t)total);
}
#endif

PyObject *encode_str(encode_state *st, PyObject *text, const char *errors, int final,
                     size_t threads) {
    if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "encode() argument must be str, not %.100s",
                     Py_TYPE(text)->tp_name);
        return NULL;
    }
    const int table = st->table;
    PyObject *owned = NULL; /* the held character and text */
    if (st->held != 0) {
        PyObject *held = PyUnicode_FromOrdinal((int)st->held);
        if (held == NULL) {
            return NULL;
        }
        owned = PyUnicode_Concat(held, text);
        Py_DECREF(held);
        if (owned == NULL) {
            return NULL;
        }
        text = owned;
        st->held = 0;
    }
    const int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    const size_t n = (size_t)PyUnicode_GET_LENGTH(text);
    const enum how how = how_of(errors);
    const int start = st->at_start && n > 0;
    if (n > 0) {
        st->at_start = 0;
    }
    PyObject *exc = NULL;
    PyObject *handler = NULL;
    PyObject *result = NULL;
    Bytes out = {NULL, 0};
#if defined(ENCODE_THREADS)
    if (final && how != HOW_HANDLER) {
        int taken = 0;
        result = encode_threads(table, text, start, how, threads, &taken);
        if (taken) {
            goto done;
        }
    }
#else
    (void)threads;
#endif
    /* Two bytes a character at most. */
    if (n > (size_t)PY_SSIZE_T_MAX / 2 ||
        (out.obj = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)(2 * n))) == NULL) {
        if (out.obj == NULL && !PyErr_Occurred()) {
            PyErr_NoMemory();
        }
        goto done;
    }
    text_advise_huge(PyBytes_AS_STRING(out.obj), 2 * n);
    /* A character that a pair may begin with, last in a stream, waits for
     * the next text (the library's Latin-1 form, which has no second of a
     * pair, would write it). */
    size_t end = n;
    if (!final && n > 0 && encode_is_first(table, PyUnicode_READ(kind, data, (Py_ssize_t)n - 1))) {
        end = n - 1;
        st->held = PyUnicode_READ(kind, data, (Py_ssize_t)n - 1);
    }
    size_t i = 0;
    while (i < end) {
        if (bytes_reserve(&out, 2 * (end - i)) < 0) {
            goto done;
        }
        char *dst = PyBytes_AS_STRING(out.obj) + out.used;
        cb5s_result r;
        if (n - i >= NOGIL_MIN) {
            Py_BEGIN_ALLOW_THREADS;
            r = encode_units(table, how, kind, data, i, end, dst, 0, start && i == 0);
            Py_END_ALLOW_THREADS;
        } else {
            r = encode_units(table, how, kind, data, i, end, dst, 0, start && i == 0);
        }
        out.used += r.written;
        i += r.read;
        if (r.status == CB5_OK) {
            break;
        }
        if (r.status != CB5_INVALID) {
            PyErr_SetString(PyExc_SystemError, "convertbig5: encoder refused its arguments");
            goto done;
        }
        /* The run of characters with no code. */
        const size_t run = run_end(table, kind, data, i, end);
        if (how == HOW_IGNORE) {
            i = run;
            continue;
        }
        if (exc == NULL) {
            exc = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", errors_codec_name(table),
                                        text, (Py_ssize_t)i, (Py_ssize_t)run,
                                        "illegal multibyte sequence");
            if (exc == NULL) {
                goto done;
            }
        } else if (PyUnicodeEncodeError_SetStart(exc, (Py_ssize_t)i) < 0 ||
                   PyUnicodeEncodeError_SetEnd(exc, (Py_ssize_t)run) < 0) {
            goto done;
        }
        if (how == HOW_STRICT) {
            PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
            goto done;
        }
        if (handler == NULL && (handler = PyCodec_LookupError(errors)) == NULL) {
            goto done;
        }
        PyObject *replacement;
        Py_ssize_t next;
        if (errors_call(handler, exc, (Py_ssize_t)n, 1, &replacement, &next) < 0) {
            goto done;
        }
        const int put = put_replacement(&out, table, replacement);
        Py_DECREF(replacement);
        if (put < 0) {
            goto done;
        }
        i = (size_t)next;
        if (i > end) { /* the handler went past the held character */
            st->held = 0;
            end = n;
        }
    }
    result = text_cut(out.obj, (Py_ssize_t)out.used);
    out.obj = NULL;
done:
    Py_XDECREF(out.obj);
    Py_XDECREF(exc);
    Py_XDECREF(handler);
    Py_XDECREF(owned);
    return result;
}
