/* threads.c: count-then-fill conversion on several threads (threads.h). */
#include "threads.h"

#include <stdint.h>
#include <string.h>

#include "capi/forms.h"
#include "pool.h"
#include "text.h"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define HAVE_THREADS 1
#endif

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
/* A piece ends at the last cut of the first stretch of this many bytes (or of
 * the piece size, if less) after its least size that has one, so that it is
 * not much longer than that. */
#define CUT_WINDOW ((size_t)1 << 12)

/* What threads_set_tuning set; 0: as above. */
static threads_tuning tuning = {0, 0, 0, PARALLEL_MIN, 0};

threads_tuning threads_get_tuning(void) { return tuning; }

void threads_set_tuning(threads_tuning t) { tuning = t; }

size_t threads_choose(size_t asked) {
    size_t threads = asked != 0 ? asked : tuning.threads;
#ifdef HAVE_THREADS
    threads = threads != 0 ? threads : (size_t)cb5s_cpus();
#else
    threads = 1; /* no threads here */
#endif
    return threads < PARALLEL_MAX_THREADS ? threads : PARALLEL_MAX_THREADS;
}

size_t threads_piece(size_t len, size_t threads) {
    size_t piece = tuning.piece;
    if (piece == 0) {
        piece = len / (threads * PIECES_PER_THREAD);
        piece = piece > PARALLEL_PIECE_MIN ? piece : PARALLEL_PIECE_MIN;
    }
    return piece;
}

#ifdef HAVE_THREADS
enum piece_fault { PIECE_OK, PIECE_INVALID, PIECE_REFUSED };

/* What converting a piece found (pool_result): phase 1 its counts, phase 3
 * whether it wrote them all. */
typedef struct {
    size_t written; /* bytes of its UTF-8 */
    size_t chars;   /* characters in it */
    int form;       /* the narrowest form that holds them (forms.h) */
    int high;       /* form 1: a character above U+007F (not ASCII) */
    enum piece_fault fault;
    size_t bad_at;     /* PIECE_INVALID: the bad unit's offset in the held bytes and src */
    size_t bad_length; /* PIECE_INVALID: its length */
    int changed;       /* phase 3 gave other characters: the input changed meanwhile */
    int over;          /* phase 1 gave more characters than counted */
    size_t out_at;     /* phase 3: where its output ended */
    cb5_decoder tail;  /* the decoder after it */
} Counts;

typedef struct {
    size_t start, end; /* the piece: src[start, end) */
    Counts counts;     /* what phase 1 found */
    size_t out_at;     /* phase 3: where its characters (or bytes) go */
    size_t out_end;    /* phase 3: where they end */
} Piece;

typedef struct {
    const char *src;
    size_t held;       /* bytes the caller's decoder holds, in front of src */
    cb5_decoder first; /* the caller's decoder: the first piece goes on from it */
    int last;          /* the input ends with src */
    int utf8;          /* bytes of UTF-8, not a str */
    size_t step;       /* bytes converted at a time */
    size_t room;       /* what the output of a step can take */
    Piece *pieces;
    size_t count;
    /* Phase 3: where the output goes. */
    int kind;
    int ascii; /* kind 1: the str is ASCII */
    char *data;
    /* A str: phase 1 decodes piece k into UCS-2 here, at its place or at
     * its input offset (piece_base), which its characters cannot pass. */
    uint16_t *wide;
    int loose; /* a str's pieces placed by their bytes, not by their counts */
} Job;

/* The pool's pool_most_fn for a str: the characters piece k gives, as
 * counted (cb5s_count_units), and a unit for each byte held in front of the
 * first. A piece that gives more than counted stops (c->changed: one thread
 * does the call over). */
static size_t str_most(void *arg, size_t k) {
    const Job *job = arg;
    const Piece *pc = &job->pieces[k];
    const size_t n = pc->end - pc->start;
    return (k == 0 ? job->held : 0) + (job->loose ? n : cb5s_count_units(job->src + pc->start, n));
}

/* Every bit set in some unit of p[0, n): above 0x7F or 0xFF at a glance. */
static unsigned units_or(const uint16_t *p, size_t n) {
    unsigned top = 0;
    for (size_t k = 0; k < n; ++k) {
        top |= p[k];
    }
    return top;
}

/* Whether the Latin-1 p[0, n) has a character above U+007F. */
static int any_high(const unsigned char *p, size_t n) {
    unsigned char top = 0;
    for (size_t k = 0; k < n; ++k) {
        top |= p[k];
    }
    return top >= 0x80;
}

/* Writes the output p[0, n) (bytes, or units of the str's form) of piece pc,
 * at *out_at (phase 3), which moves past it. Nothing is written outside the
 * piece's place, nor a character the str's kind does not hold, even when
 * another thread changes the input (a bytearray) between the phases:
 * c->changed is then set. */
static void piece_put(const Job *job, const Piece *pc, Counts *c, size_t *out_at, const char *p,
                      size_t n) {
    const size_t unit = job->utf8 ? 1 : (size_t)job->kind;
    if (n > pc->out_end - *out_at || (job->ascii && any_high((const unsigned char *)p, n))) {
        c->changed = 1;
        return;
    }
    memcpy(job->data + *out_at * unit, p, n * unit);
    *out_at += n;
}

/* The decoder piece k starts with: the caller's for the first (with the bytes
 * it holds), a new one of the same table and errors for the others. */
static cb5_decoder piece_decoder(const Job *job, size_t k) {
    cb5_decoder d = job->first;
    if (k != 0) {
        cb5_decoder_init(&d, (cb5_table)d.table, (cb5_errors)d.errors);
    }
    return d;
}

/* Notes in c the step r that stopped piece k at its first bad unit, d the
 * piece's decoder after it and from its position at the piece's start;
 * returns 1: the pieces after it are not needed. */
static int piece_fault(const Job *job, size_t k, Counts *c, const cb5s_result *r,
                       const cb5_decoder *d, unsigned long long from) {
    c->fault = r->status == CB5_INVALID ? PIECE_INVALID : PIECE_REFUSED;
    c->bad_at = (k == 0 ? 0 : job->held + job->pieces[k].start) + (size_t)(d->position - from);
    c->bad_length = r->bad_length;
    return 1;
}

/* One step of a piece: src[0, len) into buf, UTF-8 or units of form. */
static cb5s_result piece_step(const Job *job, cb5_decoder *d, int form, const char *src, size_t len,
                              char *buf, int last) {
    if (!job->utf8) {
        return cb5s_decoder_decode(d, src, len, buf, (cb5s_form)form, last);
    }
    const cb5_result r = cb5_decoder_decode(d, src, len, buf, job->room, last);
    const cb5s_result s = {r.status, r.read, r.written, r.bad_length, 0};
    return s;
}

/* The pool's pool_piece_fn: converts piece k a step at a time into w->buf,
 * which has room for the output of one step: phase 1 counts its characters
 * and finds the narrowest form that holds them (or stops at its first bad
 * unit with "strict"), phase 3 converts it again into its place. */
static int piece_run(void *arg, size_t k, int phase, pool_worker *w) {
    const Job *job = arg;
    const Piece *pc = &job->pieces[k];
    Counts *c = w->result;
    memset(c, 0, sizeof *c);
    c->form = phase == 1 ? 1 : job->kind;
    cb5_decoder d = piece_decoder(job, k);
    const unsigned long long from = d.position;
    const size_t n = pc->end - pc->start;
    const int ends = k + 1 < job->count || job->last;
    size_t out_at = pc->out_at;
    size_t off = 0;
    for (;;) {
        if (phase == 1 && !pool_mine(w)) {
            return 0; /* taken over: what it finds is not kept */
        }
        const size_t take = n - off < job->step ? n - off : job->step;
        const cb5s_result r = piece_step(job, &d, c->form, job->src + pc->start + off, take, w->buf,
                                         ends && off + take == n);
        if (phase == 1) {
            c->written += r.written;
            c->chars += r.written;
            if (c->form == 1 && !c->high) {
                c->high = any_high((const unsigned char *)w->buf, r.written);
            }
        } else {
            if (!pool_write_begin(w, 0)) {
                return 0;
            }
            piece_put(job, pc, c, &out_at, w->buf, r.written);
            pool_write_end(w);
            if (c->changed) {
                return 0;
            }
        }
        off += r.read;
        if (r.status == CB5_OK && r.wider) {
            if (phase != 1 || c->form == 4) {
                c->changed = 1; /* wider than phase 1 found: the input changed */
                return 0;
            }
            c->form *= 2;
            continue;
        }
        if (r.status == CB5_OK || (r.status == CB5_OUTPUT_FULL && (r.read | r.written) != 0)) {
            if (off == n && r.status == CB5_OK) {
                break;
            }
            continue;
        }
        return piece_fault(job, k, c, &r, &d, from);
    }
    c->out_at = out_at;
    c->tail = d;
    return 0;
}

/* The pool's pool_piece_fn for a str. Phase 1, placed (pool.h), decodes
 * piece k into UCS-2 in job->wide, a step at a time, noting in c->high the
 * bits of its units; at a character above U+FFFF it goes on in UCS-4 into
 * w->buf, only counting (c->form 4: phase 3 decodes the piece again into the
 * str). Phase 3 writes the piece into the str of job->kind: its UCS-2
 * narrowed or widened, or, form 4, decoded again. */
static int str_piece(void *arg, size_t k, int phase, pool_worker *w) {
    const Job *job = arg;
    const Piece *pc = &job->pieces[k];
    Counts *c = w->result;
    if (phase == 3) {
        *c = pc->counts;
        c->changed = 0;
        if (c->form == 4) {
            return piece_run(arg, k, phase, w);
        }
        const uint16_t *from = job->wide + pc->out_at; /* placed by phase 1 */
        size_t at = 0;
        while (at < c->chars) {
            const size_t n = c->chars - at < job->step ? c->chars - at : job->step;
            if (!pool_write_begin(w, 0)) {
                return 0;
            }
            const size_t to = pc->out_at + at;
            if (job->kind == 4) {
                uint32_t *q = (uint32_t *)(void *)job->data + to;
                for (size_t i = 0; i < n; ++i) {
                    q[i] = from[at + i];
                }
            } else {
                unsigned char *q = (unsigned char *)job->data + to;
                for (size_t i = 0; i < n; ++i) {
                    q[i] = (unsigned char)from[at + i];
                }
            }
            pool_write_end(w);
            at += n;
        }
        c->out_at = pc->out_end;
        return 0;
    }
    memset(c, 0, sizeof *c);
    c->form = 2;
    cb5_decoder d = piece_decoder(job, k);
    const unsigned long long from = d.position;
    const size_t n = pc->end - pc->start;
    const int ends = k + 1 < job->count || job->last;
    /* Its place when the pieces before it are placed, else its own (pool.h). */
    w->size = 0;
    pool_offset(w, &w->at);
    uint16_t *out = job->wide + w->at;
    size_t off = 0;
    unsigned top = 0;
    for (;;) {
        const size_t take = n - off < job->step ? n - off : job->step;
        const int last = ends && off + take == n;
        cb5s_result r;
        if (c->form == 2) {
            /* The step may write a unit for each byte it has; where the
             * piece's room is less, it decodes into w->buf and copies what
             * it wrote. */
            const size_t at = w->at + c->chars;
            const size_t reach = at + d.held_length + take;
            if (!pool_write_begin(w, reach)) {
                return 0; /* taken over */
            }
            const int through = reach > w->end;
            uint16_t *to = through ? (uint16_t *)(void *)w->buf : out + c->chars;
            r = cb5s_decoder_decode(&d, job->src + pc->start + off, take, to, CB5S_UCS2, last);
            if (through && (at > w->end || r.written > w->end - at)) {
                /* More than counted: placed again by its bytes; with
                 * them too, the input changed. */
                pool_write_end(w);
                w->size = c->chars;
                if (!job->loose) {
                    c->over = 1;
                    return 1;
                }
                c->changed = 1;
                return 0;
            }
            if (through) {
                memcpy(out + c->chars, to, r.written * sizeof(uint16_t));
            }
            top |= units_or(out + c->chars, r.written);
            pool_write_end(w);
        } else {
            if (!pool_mine(w)) {
                return 0;
            }
            r = cb5s_decoder_decode(&d, job->src + pc->start + off, take, w->buf, CB5S_UCS4, last);
        }
        c->chars += r.written;
        off += r.read;
        if (r.status == CB5_OK && r.wider) {
            if (c->form == 4) {
                return 0; /* not possible: UCS-4 holds them all */
            }
            c->form = 4;
            continue;
        }
        if (r.status == CB5_OK) {
            if (off == n) {
                break;
            }
            continue;
        }
        return piece_fault(job, k, c, &r, &d, from);
    }
    c->high = (int)top;
    c->tail = d;
    w->size = c->chars;
    return 0;
}

/* Where a piece that starts at src[at] and has at least piece bytes ends: at
 * the last cut (cb5_cut_end) of the first stretch after those bytes that has
 * one, or len when none has. The cut leaves a byte after it: a cut at the end
 * would leave nothing for the next piece. */
static size_t piece_end(const char *src, size_t len, size_t at, size_t piece) {
    const size_t window = piece < CUT_WINDOW ? piece : CUT_WINDOW;
    /* The piece's last byte is at from or later. */
    size_t from = at + piece - 1;
    while (from < len - 1) {
        const size_t n = len - 1 - from < window ? len - 1 - from : window;
        const size_t cut = cb5_cut_end(src + from, n);
        if (cut != 0) {
            return from + cut;
        }
        from += n;
    }
    return len;
}

/* Cuts src[0, len) into pieces of at least piece bytes, each but the last
 * ending at a cut; returns how many (at most len / piece + 1). */
static size_t plan_pieces(const char *src, size_t len, size_t piece, Piece *pieces) {
    size_t count = 0;
    size_t at = 0;
    while (at < len) {
        const size_t end = len - at > piece ? piece_end(src, len, at, piece) : len;
        pieces[count].start = at;
        pieces[count].end = end;
        ++count;
        at = end;
    }
    return count;
}

/* Raises the exception of a piece that failed. */
static void raise_fault(const Job *job, const Counts *c) {
    if (c->fault == PIECE_REFUSED) {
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
    PyObject *exc =
        errors_exception(job->first.table, input, (Py_ssize_t)c->bad_at, (Py_ssize_t)c->bad_length);
    if (exc != NULL) {
        PyErr_SetObject(PyExc_UnicodeDecodeError, exc);
        Py_DECREF(exc);
    }
    Py_DECREF(input);
}

/* A str of total characters up to limit for phase 3 to write: job's data,
 * kind and whether it is ASCII set. NULL with an exception when memory is
 * short. */
static PyObject *new_str(Job *job, size_t total, Py_UCS4 limit) {
    PyObject *str = PyUnicode_New((Py_ssize_t)total, limit);
    if (str != NULL) {
        job->kind = PyUnicode_KIND(str);
        job->ascii = limit == 0x7F;
        job->data = PyUnicode_DATA(str);
        text_advise_huge(job->data, total * (size_t)job->kind);
    }
    return str;
}

/* Makes the str or bytes for the pieces and sets where each goes. */
static PyObject *parallel_output(Job *job) {
    size_t total = 0;
    int form = 1;
    int high = 0;
    for (size_t k = 0; k < job->count; ++k) {
        Piece *pc = &job->pieces[k];
        pc->out_at = total;
        total += job->utf8 ? pc->counts.written : pc->counts.chars;
        pc->out_end = total;
        form = pc->counts.form > form ? pc->counts.form : form;
        high |= pc->counts.form > 1 || pc->counts.high;
    }
    if (job->utf8) {
        PyObject *bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)total);
        if (bytes != NULL) {
            job->data = PyBytes_AS_STRING(bytes);
            text_advise_huge(job->data, total);
        }
        return bytes;
    }
    return new_str(job, total, form == 4 ? 0x10FFFF : form == 2 ? 0xFFFF : high ? 0xFF : 0x7F);
}

/* After phase 1 of a str, which placed the pieces in job->wide: sets where
 * each piece went and returns the str (with the GIL). When the str is of
 * UCS-2, the str *wide cut to them is handed over (*wide NULL, *placed 1: no
 * phase 3). Else it makes a str of the kind the characters need, for phase 3
 * to write. */
static PyObject *str_output(Job *job, PyObject **wide, int *placed) {
    size_t total = 0;
    unsigned top = 0;
    int form = 1;
    for (size_t k = 0; k < job->count; ++k) {
        Piece *pc = &job->pieces[k];
        pc->out_at = total;
        total += pc->counts.chars;
        pc->out_end = total;
        top |= (unsigned)pc->counts.high;
        form = pc->counts.form == 4 ? 4 : form;
    }
    form = form == 4 ? 4 : (top & 0xFF00) != 0 ? 2 : 1;
    *placed = form == 2;
    if (form == 2) {
        PyObject *str = *wide;
        *wide = NULL;
        return text_cut(str, (Py_ssize_t)total);
    }
    return new_str(job, total, form == 4 ? 0x10FFFF : (top & 0xFF80) != 0 ? 0xFF : 0x7F);
}
#endif

PyObject *threads_run(cb5_decoder *d, enum mode mode, int utf8, const char *src, size_t len,
                      int last, size_t asked, int *taken) {
    *taken = 0;
#ifdef HAVE_THREADS
    const size_t threads = threads_choose(asked);
    if (mode == MODE_HANDLER || threads < 2 || len < tuning.minimum || len == 0) {
        return NULL;
    }
    const size_t piece = threads_piece(len, threads);
    Job job;
    memset(&job, 0, sizeof job);
    job.step = tuning.step != 0 ? tuning.step : PARALLEL_STEP;
    /* A step's output: UTF-8, or units of a form, of at most 4 bytes. */
    const size_t units = job.step + CB5_MAX_HELD;
    job.room = cb5_max_output(job.step, (cb5_errors)d->errors);
    job.room = job.room > 4 * units ? job.room : 4 * units;
    job.pieces = PyMem_RawCalloc(len / piece + 1, sizeof(Piece));
    if (job.pieces == NULL) {
        return NULL; /* the one-thread path needs less */
    }
    /* A str: every piece's UCS-2 at its input offset (no unit gives more
     * characters than it has bytes), in a str that is the result when it
     * needs UCS-2, as text of Chinese characters does. */
    PyObject *wide = NULL;
    if (!utf8 && d->held_length + len <= (size_t)PY_SSIZE_T_MAX / 2) {
        wide = PyUnicode_New((Py_ssize_t)(d->held_length + len), 0xFFFF);
        if (wide == NULL) {
            PyErr_Clear(); /* the one-thread path needs less */
            PyMem_RawFree(job.pieces);
            return NULL;
        }
        job.wide = PyUnicode_DATA(wide);
        text_advise_huge(job.wide, (d->held_length + len) * sizeof(uint16_t));
    } else if (!utf8) {
        PyMem_RawFree(job.pieces);
        return NULL;
    }
    PyThreadState *save = PyEval_SaveThread();
    job.count = plan_pieces(src, len, piece, job.pieces);
    job.src = src;
    job.held = d->held_length;
    job.first = *d;
    job.last = last;
    job.utf8 = utf8;
    pool *p = job.count < 2 ? NULL
                            : pool_start(threads, job.count, job.room, sizeof(Counts),
                                         utf8 ? piece_run : str_piece, &job, tuning.stall);
    if (p == NULL) {
        PyEval_RestoreThread(save);
        Py_XDECREF(wide);
        PyMem_RawFree(job.pieces);
        return NULL;
    }
    *taken = 1;
    if (utf8) {
        pool_run(p, 1);
    } else {
        pool_run_placed(p, 1, (char *)job.wide, sizeof(uint16_t), str_most);
        const size_t stop = pool_first_stop(p);
        if (pool_overflowed(p) ||
            (stop < job.count && ((const Counts *)pool_result(p, stop))->over)) {
            /* A piece gave more than counted: the pieces placed by their
             * bytes (no unit gives more characters than it has), moved. */
            job.loose = 1;
            pool_settle(p);
            pool_run_placed(p, 1, (char *)job.wide, sizeof(uint16_t), str_most);
        }
    }
    /* Placed by their bytes, and still more: the input changed meanwhile
     * (one thread does it over). */
    const int overflowed = !utf8 && pool_overflowed(p);
    /* Every piece in front of the first that failed was converted. */
    const size_t first = pool_first_stop(p);
    int changed = overflowed;
    for (size_t k = 0; k < job.count && k <= first; ++k) {
        job.pieces[k].counts = *(const Counts *)pool_result(p, k);
        changed |= job.pieces[k].counts.changed;
    }
    job.pieces[0].counts.changed |= changed;
    PyEval_RestoreThread(save);
    PyObject *result = NULL;
    int placed = 0;
    if (overflowed) {
        *taken = 0;
    } else if (first < job.count) {
        raise_fault(&job, &job.pieces[first].counts);
    } else {
        result = utf8 ? parallel_output(&job) : str_output(&job, &wide, &placed);
    }
    save = PyEval_SaveThread();
    if (result != NULL && !placed) {
        pool_run(p, 3);
        for (size_t k = 0; k < job.count; ++k) {
            const Counts *c = pool_result(p, k);
            if (c->changed || c->out_at != job.pieces[k].out_end) {
                job.pieces[0].counts.changed = 1;
            }
        }
    }
    pool_finish(p);
    PyEval_RestoreThread(save);
    Py_XDECREF(wide);
    if (result != NULL && job.pieces[0].counts.changed) {
        /* The input changed under the threads: one thread does it over, as
         * it would have done. */
        Py_CLEAR(result);
        *taken = 0;
    }
    if (result != NULL) {
        /* The decoder as after one call: the bytes the last piece holds (its
         * position counts from that piece; the caller uses differences only). */
        *d = job.pieces[job.count - 1].counts.tail;
    }
    PyMem_RawFree(job.pieces);
    return result;
#else
    (void)d;
    (void)mode;
    (void)utf8;
    (void)src;
    (void)len;
    (void)last;
    (void)asked;
    return NULL;
#endif
}
