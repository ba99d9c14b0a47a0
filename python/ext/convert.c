/* convert.c: one call (convert.h): on one thread, calling the error handlers
 * through errors.h, or on several through threads.h. */
#include "convert.h"

#include <string.h>

#include "capi/forms.h"
#include "errors.h"
#include "text.h"
#include "threads.h"

/* Conversions of at least this many bytes run without the GIL. */
#define NOGIL_MIN ((size_t)1 << 16)

/* One call of the C library on src[0, len) into dst: UTF-8 (room bytes) or
 * the units of form (room units, all the call can need). */
static cb5s_result decode_step(cb5_decoder *d, int utf8, int form, const char *src, size_t len,
                               void *dst, size_t room, int last) {
    if (!utf8) {
        return cb5s_decoder_decode(d, src, len, dst, (cb5s_form)form, last);
    }
    const cb5_result r = cb5_decoder_decode(d, src, len, dst, room, last);
    const cb5s_result s = {r.status, r.read, r.written, r.bad_length, 0};
    return s;
}

PyObject *convert_run(cb5_decoder *d, const char *errors, int utf8, const char *src, size_t len,
                      int last, size_t threads) {
    const enum mode mode = mode_of(errors);
    const cb5_errors want = mode_errors(mode);
    /* The decoder keeps what it holds; a handler is called where it stops. */
    if (cb5s_decoder_set_errors(d, want) != CB5_OK) {
        PyErr_SetString(PyExc_SystemError, "convertbig5: decoder refused its errors");
        return NULL;
    }
    int taken;
    PyObject *fast = threads_run(d, mode, utf8, src, len, last, threads, &taken);
    if (taken) {
        return fast;
    }
    /* Error positions count from the first held byte, as if the held bytes
     * had come in front of src: index = d->position + shift (the position
     * counts the bytes converted, and the held ones follow them). */
    const size_t held = d->held_length;
    unsigned char held_bytes[sizeof d->held];
    memcpy(held_bytes, d->held, held);
    long long shift = -(long long)d->position;

    Output out;
    PyObject *input = NULL;   /* the held bytes and src, once there is an error */
    PyObject *exc = NULL;     /* the UnicodeDecodeError given to the handler */
    PyObject *handler = NULL; /* codecs.lookup_error(errors) */
    PyObject *result = NULL;
    const char *p = src;
    size_t n = len;
    size_t off = 0;
    /* A character comes from at least one input byte. */
    if (output_init(&out, utf8, utf8 ? cb5_max_output(len, want) : held + len) < 0) {
        goto done;
    }
    for (;;) {
        /* Latin-1 a piece at a time (see output_init), until a wider form. */
        const size_t take =
            !utf8 && out.form == 1 && n - off > OUTPUT_LATIN1_FIRST ? OUTPUT_LATIN1_FIRST : n - off;
        const int ends = last && off + take == n;
        const size_t room = utf8 ? cb5_decoder_max_output(d, take) : d->held_length + take;
        if (output_reserve(&out, room) < 0) {
            goto done;
        }
        cb5s_result r;
        if (take >= NOGIL_MIN) {
            Py_BEGIN_ALLOW_THREADS;
            r = decode_step(d, utf8, out.form, p + off, take, output_units(&out), room, ends);
            Py_END_ALLOW_THREADS;
        } else {
            r = decode_step(d, utf8, out.form, p + off, take, output_units(&out), room, ends);
        }
        out.used += (Py_ssize_t)r.written;
        off += r.read;
        if (r.status == CB5_OK && r.wider) {
            if (output_widen(&out) < 0) {
                goto done;
            }
            continue;
        }
        if (r.status == CB5_OK) {
            if (off < n) {
                continue;
            }
            break;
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
        const Py_ssize_t length = (Py_ssize_t)r.bad_length;
        if (exc == NULL) {
            exc = errors_exception(d->table, input, start, length);
            if (exc == NULL) {
                goto done;
            }
        } else if (errors_move(exc, p, (Py_ssize_t)n, start, length) < 0) {
            goto done;
        }
        if (mode == MODE_STRICT) {
            PyErr_SetObject(PyExc_UnicodeDecodeError, exc);
            goto done;
        }
        if (handler == NULL && (handler = PyCodec_LookupError(errors)) == NULL) {
            goto done;
        }
        PyObject *replacement;
        Py_ssize_t next;
        if (errors_call(handler, exc, (Py_ssize_t)n, 0, &replacement, &next) < 0) {
            goto done;
        }
        const int appended = output_append(&out, replacement);
        Py_DECREF(replacement);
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
    }
    result = output_finish(&out);
done:
    output_free(&out);
    Py_XDECREF(input);
    Py_XDECREF(exc);
    Py_XDECREF(handler);
    return result;
}
