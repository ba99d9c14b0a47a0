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
 * character, as Python's own codecs do.
 *
 * Large inputs with "space", "replace" or "strict" are converted by several
 * threads (see the part "Threads" below); _tune(threads, piece, step, minimum)
 * sets how, for the tests. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#define HAVE_THREADS 1
#endif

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

/* Text is converted this many input bytes at a time: the converter's UTF-8
 * for a piece stays in the cache while it is decoded into the str. */
#define PIECE ((size_t)1 << 14)

/* The output of one call, made in place. UTF-8 (to_utf8): the converter
 * writes into the bytes object. Text (decode): the converter writes a piece at
 * a time into scratch, and that is decoded into the str, whose kind widens
 * (ASCII, Latin-1, UCS-2, UCS-4) as the characters need, as CPython's own
 * decoders do. So no UTF-8 copy of the whole text is made, and no pass over
 * it. The object is longer than used until output_finish. */
typedef struct {
    int utf8;
    PyObject *obj;   /* bytes or str */
    Py_ssize_t used; /* bytes or characters written */
    Py_ssize_t cap;  /* the length of obj */
    Py_UCS4 limit;   /* str: the largest character its kind holds */
    int kind;        /* str: PyUnicode_KIND */
    void *data;      /* str: PyUnicode_DATA */
    char *scratch;   /* str: the UTF-8 of one piece */
    size_t scratch_room;
} Output;

/* Replaces the str by one of cap characters that holds characters up to
 * limit, with the characters written so far. */
static int text_make(Output *out, Py_ssize_t cap, Py_UCS4 limit) {
    PyObject *str = PyUnicode_New(cap, limit);
    if (str == NULL) {
        return -1;
    }
    const int kind = PyUnicode_KIND(str);
    void *data = PyUnicode_DATA(str);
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

static int output_init(Output *out, int utf8, size_t chars, size_t bytes, size_t scratch) {
    memset(out, 0, sizeof *out);
    out->utf8 = utf8;
    if (utf8) {
        out->obj = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)bytes);
        out->cap = (Py_ssize_t)bytes;
        return out->obj == NULL ? -1 : 0;
    }
    out->scratch = PyMem_RawMalloc(scratch);
    if (out->scratch == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    out->scratch_room = scratch;
    return text_make(out, (Py_ssize_t)(chars == 0 ? 1 : chars), 127);
}

/* Room for n more bytes or characters. */
static int output_reserve(Output *out, size_t n) {
    if ((size_t)(out->cap - out->used) >= n) {
        return 0;
    }
    Py_ssize_t cap = out->used + (Py_ssize_t)n;
    cap = cap < 2 * out->cap ? 2 * out->cap : cap;
    if (out->utf8) {
        if (_PyBytes_Resize(&out->obj, cap) < 0) {
            return -1;
        }
        out->cap = cap;
        return 0;
    }
    return text_make(out, cap, out->limit);
}

/* The smallest limit of a kind that holds c. */
static Py_UCS4 limit_for(Py_UCS4 c) {
    return c < 0x80 ? 0x7F : c < 0x100 ? 0xFF : c < 0x10000 ? 0xFFFF : 0x10FFFF;
}

/* The character at *p of well-formed UTF-8; moves *p past it. */
static inline Py_UCS4 next_char(const unsigned char **p) {
    const unsigned char *q = *p;
    const Py_UCS4 b = q[0];
    if (b < 0x80) {
        *p = q + 1;
        return b;
    }
    if (b < 0xE0) {
        *p = q + 2;
        return (b & 0x1F) << 6 | (q[1] & 0x3Fu);
    }
    if (b < 0xF0) {
        *p = q + 3;
        return (b & 0x0F) << 12 | (q[1] & 0x3Fu) << 6 | (q[2] & 0x3Fu);
    }
    *p = q + 4;
    return (b & 0x07) << 18 | (q[1] & 0x3Fu) << 12 | (q[2] & 0x3Fu) << 6 | (q[3] & 0x3Fu);
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && defined(__SSE2__)
#include <tmmintrin.h>
#define HAVE_SSSE3_RUNS 1

/* Decodes runs of three-byte forms at p, eight at a time, into o while eight
 * whole ones lie before end; returns the new p, and o moved on. Chinese text
 * is mostly such runs. Called only when the processor has SSSE3. */
__attribute__((target("ssse3"))) static const unsigned char *three_byte_runs(
    const unsigned char *p, const unsigned char *end, Py_UCS2 **o) {
    /* Lanes 0..3: the two trail bytes of forms 0..3 (low: the second);
     * lanes 4..7: their lead bytes, as the high byte. */
    const __m128i spread = _mm_setr_epi8(2, 1, 5, 4, 8, 7, 11, 10, -1, 0, -1, 3, -1, 6, -1, 9);
    const __m128i low6 = _mm_set1_epi16(0x003F);
    const __m128i mid6 = _mm_set1_epi16(0x3F00);
    const __m128i nibble = _mm_set1_epi16(0x0F00);
    const __m128i lead_mask = _mm_set1_epi16((short)0xF000);
    const __m128i lead_bits = _mm_set1_epi16((short)0xE000);
    Py_UCS2 *out = *o;
    /* Two loads of 16 bytes at p and p + 12 cover eight forms. */
    while (end - p >= 28) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)p), spread);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 12)), spread);
        const __m128i trails = _mm_unpacklo_epi64(a, b);
        const __m128i leads = _mm_unpackhi_epi64(a, b);
        /* Valid UTF-8: when the eight lead positions hold E0..EF, the bytes
         * between them are their trail bytes. */
        const __m128i ok = _mm_cmpeq_epi16(_mm_and_si128(leads, lead_mask), lead_bits);
        if (_mm_movemask_epi8(ok) != 0xFFFF) {
            break;
        }
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_and_si128(trails, low6),
                                                    _mm_srli_epi16(_mm_and_si128(trails, mid6), 2)),
                                       _mm_slli_epi16(_mm_and_si128(leads, nibble), 4));
        _mm_storeu_si128((__m128i *)out, v);
        out += 8;
        p += 24;
    }
    *o = out;
    return p;
}

static int have_ssse3;
#endif

#define TEXT_PUT(TYPE)                           \
    do {                                         \
        TYPE *o = (TYPE *)out->data + out->used; \
        while (p < end) {                        \
            const unsigned char *q = p;          \
            const Py_UCS4 c = next_char(&q);     \
            if (c > limit) {                     \
                *wider = c;                      \
                break;                           \
            }                                    \
            *o++ = (TYPE)c;                      \
            p = q;                               \
        }                                        \
        out->used = o - (TYPE *)out->data;       \
    } while (0)

/* Decodes the UTF-8 at p[0, n) into the str, which has room for n characters,
 * without the GIL. Returns the bytes decoded: n, or fewer when the character
 * there needs a wider kind (then *wider is set to it). */
static size_t text_put(Output *out, const unsigned char *p, size_t n, Py_UCS4 *wider) {
    const unsigned char *const start = p;
    const unsigned char *const end = p + n;
    const Py_UCS4 limit = out->limit;
    switch (out->kind) {
        case PyUnicode_1BYTE_KIND:
            TEXT_PUT(Py_UCS1);
            break;
        case PyUnicode_2BYTE_KIND: {
            /* Most of Chinese text: runs of three-byte forms, and ASCII. */
            Py_UCS2 *o = (Py_UCS2 *)out->data + out->used;
            for (;;) {
#ifdef HAVE_SSSE3_RUNS
                /* A run that goes on past four forms is taken eight at a time. */
                int forms = 0;
#endif
                while (end - p >= 3 && (p[0] & 0xF0) == 0xE0) {
                    *o++ = (Py_UCS2)((p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu));
                    p += 3;
#ifdef HAVE_SSSE3_RUNS
                    if (++forms == 4 && have_ssse3) {
                        p = three_byte_runs(p, end, &o);
                    }
#endif
                }
                while (p < end && p[0] < 0x80) {
                    *o++ = p[0];
                    ++p;
                }
                if (p == end) {
                    break;
                }
                if ((p[0] & 0xF0) == 0xE0) {
                    continue;
                }
                const unsigned char *q = p;
                const Py_UCS4 c = next_char(&q);
                if (c > 0xFFFF) {
                    *wider = c;
                    break;
                }
                *o++ = (Py_UCS2)c;
                p = q;
            }
            out->used = o - (Py_UCS2 *)out->data;
            break;
        }
        default:
            TEXT_PUT(Py_UCS4);
            break;
    }
    return (size_t)(p - start);
}

/* Decodes the UTF-8 at p[0, n) into the str, which has room for it,
 * widening the str as needed. */
static int text_put_all(Output *out, const char *p, size_t n) {
    size_t done = 0;
    while (done < n) {
        Py_UCS4 wider = 0;
        done += text_put(out, (const unsigned char *)p + done, n - done, &wider);
        if (done < n && text_make(out, out->cap, limit_for(wider)) < 0) {
            return -1;
        }
    }
    return 0;
}

/* Appends the UTF-8 at p[0, n). */
static int output_put(Output *out, const char *p, size_t n) {
    if (output_reserve(out, n) < 0) {
        return -1;
    }
    if (!out->utf8) {
        return text_put_all(out, p, n);
    }
    memcpy(PyBytes_AS_STRING(out->obj) + out->used, p, n);
    out->used += (Py_ssize_t)n;
    return 0;
}

/* Appends an error handler's replacement. */
static int output_append(Output *out, PyObject *replacement) {
    Py_ssize_t n;
    const char *p = PyUnicode_AsUTF8AndSize(replacement, &n);
    if (p != NULL) {
        return output_put(out, p, (size_t)n);
    }
    if (out->utf8) {
        return -1;
    }
    /* Lone surrogates (surrogateescape) have no UTF-8: copied as they are. */
    PyErr_Clear();
    n = PyUnicode_GET_LENGTH(replacement);
    const Py_UCS4 limit = PyUnicode_MAX_CHAR_VALUE(replacement);
    if (output_reserve(out, (size_t)n) < 0 ||
        (limit > out->limit && text_make(out, out->cap, limit) < 0)) {
        return -1;
    }
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyUnicode_WRITE(out->kind, out->data, out->used++, PyUnicode_READ_CHAR(replacement, k));
    }
    return 0;
}

/* The bytes or str, cut to what was written. */
static PyObject *output_finish(Output *out) {
    const int failed =
        out->utf8 ? _PyBytes_Resize(&out->obj, out->used) : PyUnicode_Resize(&out->obj, out->used);
    PyObject *obj = out->obj;
    out->obj = NULL;
    return failed < 0 ? NULL : obj;
}

static void output_free(Output *out) {
    Py_XDECREF(out->obj);
    PyMem_RawFree(out->scratch);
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

/* Threads. A large input is cut into pieces after C0 control bytes other than
 * ESC (00..1F but 1B; the line end 0A among them): no unit spans one, since no
 * pair has such a trail byte (a lead byte in front of one is a unit by itself,
 * and the control byte is then taken alone) and colour sequences hold no C0
 * byte but ESC. What follows such a byte is converted as if it began the
 * input. Text with no such byte stays on one thread.
 *
 * Phase 1, without the GIL: the threads take the pieces in turn and convert
 * each a step at a time into a buffer of their own, counting the characters
 * of each step while it is in the cache, and noting the largest. Phase 2, with
 * the GIL: the str (or bytes) is made at its final length and kind. Phase 3,
 * without the GIL: each piece is converted again, each step decoded into its
 * place in the str, so that the threads share the page faults of the new str
 * too. Converting twice costs less than keeping the UTF-8 of every piece, whose
 * fresh pages cost as much to fault in as the str's, and the memory is that of
 * one thread: the input, the str, and a step's output for each thread. With
 * "strict" the first piece that stopped decides, so the position is that of
 * the first bad unit. */

/* Inputs of at least this many bytes use threads. */
#define PARALLEL_MIN ((size_t)1 << 20)
/* Pieces of at least this many bytes, about eight for each thread, so that a
 * thread whose pieces go quick takes more. */
#define PARALLEL_PIECE_MIN ((size_t)1 << 17)
#define PIECES_PER_THREAD 8
/* At most this many threads in one call. */
#define PARALLEL_MAX_THREADS 64
/* Bytes of input converted at a time in a piece: their UTF-8 stays in the cache
 * while it is counted or decoded. */
#define PARALLEL_STEP ((size_t)1 << 15)

/* What _tune set; 0: as above (threads: the CPUs this process may run on). */
static size_t tune_threads, tune_piece, tune_step;
static size_t tune_minimum = PARALLEL_MIN;

#ifdef HAVE_THREADS
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/* Finds the first C0 control byte other than ESC in p[from, to): its offset,
 * or to when there is none. */
static size_t find_cut(const unsigned char *p, size_t from, size_t to) {
    size_t i = from;
#if defined(__SSE2__)
    const __m128i c0_max = _mm_set1_epi8(0x1F);
    const __m128i esc = _mm_set1_epi8(0x1B);
    for (; to - i >= 16; i += 16) {
        const __m128i x = _mm_loadu_si128((const __m128i *)(p + i));
        const __m128i c0 = _mm_cmpeq_epi8(_mm_min_epu8(x, c0_max), x);
        const int hits = _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(x, esc), c0));
        if (hits != 0) {
            return i + (size_t)__builtin_ctz((unsigned)hits);
        }
    }
#endif
    for (; i < to; ++i) {
        if (p[i] < 0x20 && p[i] != 0x1B) {
            return i;
        }
    }
    return to;
}

/* Adds the characters of the well-formed UTF-8 at p[0, n) to *chars and
 * raises *top to its largest byte (below 80: ASCII; C2, C3: Latin-1; up to
 * EF: UCS-2; F0 and above: UCS-4). */
static void utf8_measure(const unsigned char *p, size_t n, size_t *chars, unsigned *top) {
    size_t trail = 0; /* bytes 80..BF */
    unsigned largest = *top;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i below_lead = _mm_set1_epi8(-64); /* signed: 80..BF are below C0 */
    __m128i high = _mm_setzero_si128();
    while (n - i >= 16) {
        /* Counts in bytes, added up before they can wrap. */
        size_t blocks = (n - i) / 16;
        blocks = blocks < 255 ? blocks : 255;
        __m128i count = _mm_setzero_si128();
        for (size_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i x = _mm_loadu_si128((const __m128i *)(p + i));
            high = _mm_max_epu8(high, x);
            count = _mm_sub_epi8(count, _mm_cmplt_epi8(x, below_lead));
        }
        const __m128i sums = _mm_sad_epu8(count, _mm_setzero_si128());
        trail += (size_t)_mm_cvtsi128_si32(sums) + (size_t)_mm_extract_epi16(sums, 4);
    }
    unsigned char bytes[16];
    _mm_storeu_si128((__m128i *)bytes, high);
    for (int b = 0; b < 16; ++b) {
        largest = bytes[b] > largest ? bytes[b] : largest;
    }
#endif
    for (; i < n; ++i) {
        trail += (p[i] & 0xC0) == 0x80;
        largest = p[i] > largest ? p[i] : largest;
    }
    *chars += n - trail;
    *top = largest;
}

/* The largest character of a kind whose UTF-8 has no byte above top. */
static Py_UCS4 limit_of_top(unsigned top) {
    return top < 0x80 ? 0x7F : top < 0xC4 ? 0xFF : top < 0xF0 ? 0xFFFF : 0x10FFFF;
}

enum piece_fault { PIECE_OK, PIECE_INVALID, PIECE_REFUSED };

typedef struct {
    size_t start, end; /* the piece: src[start, end) */
    size_t written;    /* bytes of its UTF-8 */
    size_t chars;      /* characters in it */
    unsigned top;      /* its largest byte */
    enum piece_fault fault;
    size_t bad_at;  /* PIECE_INVALID: the bad unit's offset in the held bytes and src */
    size_t out_at;  /* phase 3: where its next characters (or bytes) go */
    size_t out_end; /* phase 3: where they end */
    int changed;    /* phase 3 gave other characters: the input changed meanwhile */
} Piece;

typedef struct {
    const char *src;
    size_t held;       /* bytes the caller's decoder holds, in front of src */
    cb5_decoder first; /* the caller's decoder: the first piece goes on from it */
    cb5_decoder tail;  /* the decoder after the last piece */
    int last;          /* the input ends with src */
    int utf8;          /* bytes of UTF-8, not a str */
    size_t step;       /* bytes converted at a time */
    size_t room;       /* what the output of a step can take */
    Piece *pieces;
    size_t count;
    pthread_mutex_t lock;      /* guards what follows */
    pthread_cond_t phase_done; /* a worker is done with phase 1 */
    pthread_cond_t phase_set;  /* the phase has changed */
    size_t next;               /* the next piece to take */
    size_t first_fault;        /* a piece that failed (the later ones are not needed), or count */
    size_t waiting;            /* workers done with phase 1 */
    int phase;                 /* 1, 3, or 0: stop */
    /* Phase 3: where the output goes. */
    int kind;
    Py_UCS4 limit;
    void *data;
} Job;

/* Writes the UTF-8 at p[0, n), the next output of piece pc, into its place
 * (phase 3); pc->out_at moves past it. Nothing is written outside the piece's
 * place, nor a character wider than phase 1 found, even when another thread
 * changes the input (a bytearray) between the phases: the piece is then
 * marked changed. */
static void piece_put(const Job *job, Piece *pc, const char *p, size_t n) {
    size_t count = n;
    unsigned top = 0;
    if (!job->utf8) {
        count = 0;
        utf8_measure((const unsigned char *)p, n, &count, &top);
    }
    if (count > pc->out_end - pc->out_at || top > pc->top) {
        pc->changed = 1;
        return;
    }
    if (job->utf8 || (job->kind == PyUnicode_1BYTE_KIND && pc->top < 0x80)) {
        /* ASCII is the same in UTF-8 and in a str of one byte per character. */
        memcpy((char *)job->data + pc->out_at, p, n);
        pc->out_at += n;
        return;
    }
    Output out;
    memset(&out, 0, sizeof out);
    out.kind = job->kind;
    out.data = job->data;
    out.limit = job->limit;
    out.used = (Py_ssize_t)pc->out_at;
    Py_UCS4 wider = 0;
    text_put(&out, (const unsigned char *)p, n, &wider);
    pc->out_at = (size_t)out.used;
}

/* Converts piece k a step at a time into buf, which has room for the output
 * of one step: phase 1 counts its characters (or stops at its first bad unit
 * with "strict"), phase 3 converts it again into its place. */
static void piece_run(Job *job, size_t k, int phase, char *buf, size_t room) {
    Piece *pc = &job->pieces[k];
    cb5_decoder d = job->first;
    if (k != 0) {
        cb5_decoder_init(&d, (cb5_table)d.table, (cb5_errors)d.errors);
    }
    const unsigned long long from = d.position;
    const size_t n = pc->end - pc->start;
    const int ends = k + 1 < job->count || job->last;
    size_t off = 0;
    for (;;) {
        const size_t take = n - off < job->step ? n - off : job->step;
        const cb5_result r = cb5_decoder_decode(&d, job->src + pc->start + off, take, buf, room,
                                                ends && off + take == n);
        if (phase == 1) {
            utf8_measure((const unsigned char *)buf, r.written, &pc->chars, &pc->top);
            pc->written += r.written;
        } else {
            piece_put(job, pc, buf, r.written);
            if (pc->changed) {
                return;
            }
        }
        off += r.read;
        if (r.status == CB5_OK || (r.status == CB5_OUTPUT_FULL && (r.read | r.written) != 0)) {
            if (off == n && r.status == CB5_OK) {
                break;
            }
            continue;
        }
        pc->fault = r.status == CB5_INVALID ? PIECE_INVALID : PIECE_REFUSED;
        pc->bad_at = (k == 0 ? 0 : job->held + pc->start) + (size_t)(d.position - from);
        return;
    }
    if (k + 1 == job->count) {
        job->tail = d;
    }
}

/* One thread's share: the job and its buffer of job->room bytes. */
typedef struct {
    Job *job;
    char *buf;
} Worker;

/* Takes pieces for the phase until none is left. */
static void take_pieces(const Worker *w, int phase) {
    Job *job = w->job;
    for (;;) {
        pthread_mutex_lock(&job->lock);
        const size_t k = job->next++;
        /* After a piece that failed the later ones are not needed. */
        const int stop = k >= job->count || (phase == 1 && k > job->first_fault);
        pthread_mutex_unlock(&job->lock);
        if (stop) {
            break;
        }
        piece_run(job, k, phase, w->buf, job->room);
        if (job->pieces[k].fault != PIECE_OK) {
            pthread_mutex_lock(&job->lock);
            job->first_fault = k < job->first_fault ? k : job->first_fault;
            pthread_mutex_unlock(&job->lock);
        }
    }
}

static void *worker(void *arg) {
    const Worker *w = arg;
    Job *job = w->job;
    take_pieces(w, 1);
    pthread_mutex_lock(&job->lock);
    job->waiting++;
    pthread_cond_signal(&job->phase_done);
    while (job->phase == 1) {
        pthread_cond_wait(&job->phase_set, &job->lock);
    }
    const int phase = job->phase;
    pthread_mutex_unlock(&job->lock);
    if (phase == 3) {
        take_pieces(w, 3);
    }
    return NULL;
}

/* The CPUs this process may run on. */
static size_t cpus_available(void) {
#if defined(CPU_COUNT)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return (size_t)CPU_COUNT(&set);
    }
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (size_t)n : 1;
}

/* Cuts src[0, len) into pieces of at least piece bytes, each but the last
 * ending at a C0 byte; returns how many (at most len / piece + 1). */
static size_t plan_pieces(const char *src, size_t len, size_t piece, Piece *pieces) {
    const unsigned char *p = (const unsigned char *)src;
    size_t count = 0;
    size_t at = 0;
    while (at < len) {
        size_t end = len;
        if (len - at > piece) {
            /* A cut at the last byte would leave nothing after it. */
            const size_t cut = find_cut(p, at + piece - 1, len - 1);
            end = cut < len - 1 ? cut + 1 : len;
        }
        pieces[count].start = at;
        pieces[count].end = end;
        ++count;
        at = end;
    }
    return count;
}

/* Raises the exception of a piece that failed. */
static void raise_fault(const Job *job, const Piece *pc) {
    if (pc->fault == PIECE_REFUSED) {
        PyErr_SetString(PyExc_SystemError, "convertbig5: converter refused its arguments");
        return;
    }
    const size_t total = job->held + job->pieces[job->count - 1].end;
    PyObject *input = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)total);
    if (input == NULL) {
        return;
    }
    char *p = PyBytes_AS_STRING(input);
    memcpy(p, job->first.held, job->held);
    memcpy(p + job->held, job->src, total - job->held);
    const char *reason;
    const Py_ssize_t start = (Py_ssize_t)pc->bad_at;
    const Py_ssize_t stop =
        start + unit_length((const unsigned char *)p, (Py_ssize_t)total, start, &reason);
    PyObject *exc =
        PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnns", codec_names[job->first.table],
                              input, start, stop, reason);
    if (exc != NULL) {
        PyErr_SetObject(PyExc_UnicodeDecodeError, exc);
        Py_DECREF(exc);
    }
    Py_DECREF(input);
}

/* Makes the str or bytes for the pieces and sets where each goes. */
static PyObject *parallel_output(Job *job) {
    size_t total = 0;
    unsigned top = 0;
    for (size_t k = 0; k < job->count; ++k) {
        Piece *pc = &job->pieces[k];
        pc->out_at = total;
        total += job->utf8 ? pc->written : pc->chars;
        pc->out_end = total;
        top = pc->top > top ? pc->top : top;
    }
    if (job->utf8) {
        PyObject *bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)total);
        if (bytes != NULL) {
            job->data = PyBytes_AS_STRING(bytes);
        }
        return bytes;
    }
    PyObject *str = PyUnicode_New((Py_ssize_t)total, limit_of_top(top));
    if (str != NULL) {
        job->kind = PyUnicode_KIND(str);
        job->data = PyUnicode_DATA(str);
        job->limit = limit_of_top(top);
    }
    return str;
}
#endif

/* Converts what d holds followed by src[0, len) with several threads, as run
 * does; *taken is 0 (and nothing else is done) when the input is too small,
 * there is one CPU, the errors are a handler's, or no C0 byte cuts it. */
static PyObject *run_parallel(cb5_decoder *d, enum mode mode, int utf8, const char *src, size_t len,
                              int last, int *taken) {
    *taken = 0;
#ifdef HAVE_THREADS
    size_t threads = tune_threads != 0 ? tune_threads : cpus_available();
    threads = threads < PARALLEL_MAX_THREADS ? threads : PARALLEL_MAX_THREADS;
    if (mode == MODE_HANDLER || threads < 2 || len < tune_minimum || len == 0) {
        return NULL;
    }
    size_t piece = tune_piece;
    if (piece == 0) {
        piece = len / (threads * PIECES_PER_THREAD);
        piece = piece > PARALLEL_PIECE_MIN ? piece : PARALLEL_PIECE_MIN;
    }
    Job job;
    memset(&job, 0, sizeof job);
    job.step = tune_step != 0 ? tune_step : PARALLEL_STEP;
    job.room = cb5_max_output(job.step, (cb5_errors)d->errors);
    job.pieces = PyMem_RawCalloc(len / piece + 1, sizeof(Piece));
    char *buffers = PyMem_RawMalloc(threads * job.room);
    if (job.pieces == NULL || buffers == NULL) {
        PyMem_RawFree(job.pieces);
        PyMem_RawFree(buffers);
        return NULL; /* the one-thread path needs less */
    }
    PyThreadState *save = PyEval_SaveThread();
    job.count = plan_pieces(src, len, piece, job.pieces);
    if (job.count < 2) {
        PyEval_RestoreThread(save);
        PyMem_RawFree(job.pieces);
        PyMem_RawFree(buffers);
        return NULL;
    }
    *taken = 1;
    job.src = src;
    job.held = d->held_length;
    job.first = *d;
    job.last = last;
    job.utf8 = utf8;
    job.first_fault = job.count;
    job.phase = 1;
    pthread_mutex_init(&job.lock, NULL);
    pthread_cond_init(&job.phase_done, NULL);
    pthread_cond_init(&job.phase_set, NULL);
    /* Worker 0 is this thread. */
    Worker workers[PARALLEL_MAX_THREADS];
    pthread_t ids[PARALLEL_MAX_THREADS];
    for (size_t k = 0; k < threads; ++k) {
        workers[k].job = &job;
        workers[k].buf = buffers + k * job.room;
    }
    size_t started = 0;
    while (started + 1 < threads && started + 1 < job.count &&
           pthread_create(&ids[started], NULL, worker, &workers[started + 1]) == 0) {
        ++started;
    }
    take_pieces(&workers[0], 1);
    pthread_mutex_lock(&job.lock);
    while (job.waiting < started) {
        pthread_cond_wait(&job.phase_done, &job.lock);
    }
    pthread_mutex_unlock(&job.lock);
    PyEval_RestoreThread(save);

    /* Every piece in front of the first that failed was converted. */
    size_t first = 0;
    while (first < job.count && job.pieces[first].fault == PIECE_OK) {
        ++first;
    }
    PyObject *result = NULL;
    if (first < job.count) {
        raise_fault(&job, &job.pieces[first]);
    } else {
        result = parallel_output(&job);
    }
    save = PyEval_SaveThread();
    pthread_mutex_lock(&job.lock);
    job.phase = result != NULL ? 3 : 0;
    job.next = 0;
    pthread_cond_broadcast(&job.phase_set);
    pthread_mutex_unlock(&job.lock);
    if (result != NULL) {
        take_pieces(&workers[0], 3);
    }
    for (size_t k = 0; k < started; ++k) {
        pthread_join(ids[k], NULL);
    }
    PyEval_RestoreThread(save);
    for (size_t k = 0; result != NULL && k < job.count; ++k) {
        const Piece *pc = &job.pieces[k];
        if (pc->changed || pc->out_at != pc->out_end) {
            /* The input changed under the threads: one thread does it over,
             * as it would have done. */
            Py_CLEAR(result);
            *taken = 0;
        }
    }
    PyMem_RawFree(job.pieces);
    PyMem_RawFree(buffers);
    pthread_cond_destroy(&job.phase_set);
    pthread_cond_destroy(&job.phase_done);
    pthread_mutex_destroy(&job.lock);
    if (result != NULL) {
        /* The decoder as after one call: the bytes the last piece holds. */
        job.tail.position = d->position + job.held + len - job.tail.held_length;
        *d = job.tail;
    }
    return result;
#else
    (void)d;
    (void)mode;
    (void)utf8;
    (void)src;
    (void)len;
    (void)last;
    return NULL;
#endif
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
    int taken;
    PyObject *fast = run_parallel(d, mode, utf8, src, len, last, &taken);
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
    if (output_init(&out, utf8, held + len, cb5_max_output(len, want),
                    cb5_max_output(held + len < PIECE ? held + len : PIECE, want)) < 0) {
        goto done;
    }
    for (;;) {
        const size_t take = utf8 || n - off < PIECE ? n - off : PIECE;
        const int end = last && off + take == n;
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
            r = cb5_decoder_decode(d, p + off, take, dst, room, end);
            if (!utf8) {
                decoded = text_put(&out, (const unsigned char *)dst, r.written, &wider);
            }
            Py_END_ALLOW_THREADS;
        } else {
            r = cb5_decoder_decode(d, p + off, take, dst, room, end);
        }
        if (utf8) {
            out.used += (Py_ssize_t)r.written;
        } else if (text_put_all(&out, dst + decoded, r.written - decoded) < 0) {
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
        const char *reason;
        const Py_ssize_t stop =
            start + unit_length((const unsigned char *)p, (Py_ssize_t)n, start, &reason);
        if (exc == NULL) {
            exc = PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnns", codec_names[d->table],
                                        input, start, stop, reason);
            if (exc == NULL) {
                goto done;
            }
        } else if (PyUnicodeDecodeError_SetStart(exc, start) < 0 ||
                   PyUnicodeDecodeError_SetEnd(exc, stop) < 0 ||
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
    }
    result = output_finish(&out);
done:
    output_free(&out);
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

/* _tune(threads, piece, step, minimum) -> the previous four: how many
 * threads (0: one for each CPU this process may run on), the least bytes of a
 * piece (0: a quarter of each thread's share, at least 256 KiB), the bytes
 * converted at a time in a piece (0: 32 KiB) and the least input that uses
 * threads. For the tests: tiny pieces put a cut at every C0 byte. */
static PyObject *tune(PyObject *module, PyObject *args) {
    Py_ssize_t threads, piece, step, minimum;
    (void)module;
    if (!PyArg_ParseTuple(args, "nnnn:_tune", &threads, &piece, &step, &minimum)) {
        return NULL;
    }
    if (threads < 0 || piece < 0 || step < 0 || minimum < 0) {
        PyErr_SetString(PyExc_ValueError, "_tune: negative value");
        return NULL;
    }
    PyObject *previous = Py_BuildValue("nnnn", (Py_ssize_t)tune_threads, (Py_ssize_t)tune_piece,
                                       (Py_ssize_t)tune_step, (Py_ssize_t)tune_minimum);
    if (previous != NULL) {
        tune_threads = (size_t)threads;
        tune_piece = (size_t)piece;
        tune_step = (size_t)step;
        tune_minimum = (size_t)minimum;
    }
    return previous;
}

static PyMethodDef module_methods[] = {
    {"decode", (PyCFunction)(void (*)(void))decode, METH_VARARGS | METH_KEYWORDS,
     "decode(data, table=0, errors='strict', final=True) -> (str, bytes consumed)"},
    {"to_utf8", (PyCFunction)(void (*)(void))to_utf8, METH_VARARGS | METH_KEYWORDS,
     "to_utf8(data, table=0, errors='space') -> bytes"},
    {"_tune", tune, METH_VARARGS, "_tune(threads, piece, step, minimum) -> the previous values"},
    {NULL, NULL, 0, NULL},
};

static int module_exec(PyObject *module) {
#ifdef HAVE_SSSE3_RUNS
    have_ssse3 = __builtin_cpu_supports("ssse3");
#endif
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
