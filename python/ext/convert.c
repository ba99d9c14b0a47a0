/* convert.c: one call (convert.h): on one thread, calling the error handlers
 * through errors.h, or on several through threads.h. */
#include "convert.h"

#include <string.h>

#include "errors.h"
#include "text.h"
#include "threads.h"
#include "ucs.h"

/* Text is converted this many input bytes at a time: the converter's UTF-8
 * for a piece stays in the cache while it is decoded into the str. */
#define PIECE ((size_t)1 << 14)

/* Conversions of at least this many bytes run without the GIL. */
#define NOGIL_MIN ((size_t)1 << 16)

/* Gives d the errors value want, keeping the bytes it holds. The C library
 * has no call that changes a decoder's errors in place (cb5_decoder_set_errors
 * would be it), so d starts over and takes its held bytes again. */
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

PyObject *convert_run(cb5_decoder *d, const char *errors, int utf8, const char *src, size_t len,
                      int last, size_t threads) {
    const enum mode mode = mode_of(errors);
    const cb5_errors want = mode_errors(mode);
    if (set_errors(d, want) < 0) {
        return NULL;
    }
    int taken;
    PyObject *fast = threads_run(d, mode, utf8, src, len, last, threads, &taken);
    if (taken) {
        return fast;
    }
    if (!utf8 && mode != MODE_HANDLER) {
        /* Straight to the str; a bad unit with "strict" is found again below,
         * which raises it at its place. */
        const cb5_decoder saved = *d;
        int redo;
        PyObject *text = ucs_decode(d, src, len, last, &redo);
        if (text != NULL || !redo) {
            return text;
        }
        *d = saved;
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
    if (output_init(&out, utf8, held + len, cb5_max_output(len, want),
                    cb5_max_output(held + len < PIECE ? held + len : PIECE, want)) < 0) {
        goto done;
    }
    for (;;) {
        const size_t take = utf8 || n - off < PIECE ? n - off : PIECE;
        const int ends = last && off + take == n;
        char *dst = out.scratch;
        size_t room = out.scratch_room;
        if (output_reserve(&out, utf8 ? cb5_max_output(take, want) : take + d->held_length) < 0) {
            goto done;
        }
        if (utf8) {
            dst = PyBytes_AS_STRING(out.obj) + out.used;
            room = (size_t)(out.cap - out.used);
        }
        cb5_result r;
        size_t decoded = 0;
        Py_UCS4 wider = 0;
        if (n - off >= NOGIL_MIN) {
            Py_BEGIN_ALLOW_THREADS;
            r = cb5_decoder_decode(d, p + off, take, dst, room, ends);
            if (!utf8) {
                decoded = output_put_text(&out, (const unsigned char *)dst, r.written, &wider);
            }
            Py_END_ALLOW_THREADS;
        } else {
            r = cb5_decoder_decode(d, p + off, take, dst, room, ends);
        }
        if (utf8) {
            out.used += (Py_ssize_t)r.written;
        } else if (output_put_all(&out, dst + decoded, r.written - decoded) < 0) {
            goto done;
        }
        off += r.read;
        if (r.status == CB5_OK || (r.status == CB5_OUTPUT_FULL && (r.read | r.written) != 0)) {
            if (off == n && r.status == CB5_OK) {
                break;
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
