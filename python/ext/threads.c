/* threads.c: count-then-fill conversion on several threads (threads.h). */
#include "threads.h"

#include <string.h>

#include "text.h"
#include "ucs.h"
#include "utf8_str.h"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define HAVE_THREADS 1
#include "system/cpus.h"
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
static threads_tuning tuning = {0, 0, 0, PARALLEL_MIN};

threads_tuning threads_get_tuning(void) { return tuning; }

void threads_set_tuning(threads_tuning t) { tuning = t; }

#ifdef HAVE_THREADS
enum piece_fault { PIECE_OK, PIECE_INVALID, PIECE_REFUSED };

typedef struct {
    size_t start, end; /* the piece: src[start, end) */
    size_t written;    /* bytes of its UTF-8 */
    size_t chars;      /* characters in it */
    unsigned top;      /* its largest byte */
    enum piece_fault fault;
    size_t bad_at;     /* PIECE_INVALID: the bad unit's offset in the held bytes and src */
    size_t bad_length; /* PIECE_INVALID: its length */
    size_t out_at;     /* phase 3: where its next characters (or bytes) go */
    size_t out_end;    /* phase 3: where they end */
    int changed;       /* phase 3 gave other characters: the input changed meanwhile */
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
    Py_ssize_t used = (Py_ssize_t)pc->out_at;
    Py_UCS4 wider = 0;
    utf8_decode(job->kind, job->data, &used, job->limit, (const unsigned char *)p, n, &wider);
    pc->out_at = (size_t)used;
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
        pc->bad_length = r.bad_length;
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
    PyObject *exc = errors_exception(job->first.table, input, (Py_ssize_t)pc->bad_at,
                                     (Py_ssize_t)pc->bad_length);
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
            ucs_advise_huge(job->data, total);
        }
        return bytes;
    }
    PyObject *str = PyUnicode_New((Py_ssize_t)total, utf8_limit_of_top(top));
    if (str != NULL) {
        job->kind = PyUnicode_KIND(str);
        job->data = PyUnicode_DATA(str);
        job->limit = utf8_limit_of_top(top);
        ucs_advise_huge(job->data, total * (size_t)job->kind);
    }
    return str;
}
#endif

PyObject *threads_run(cb5_decoder *d, enum mode mode, int utf8, const char *src, size_t len,
                      int last, int *taken) {
    *taken = 0;
#ifdef HAVE_THREADS
    size_t threads = tuning.threads != 0 ? tuning.threads : (size_t)convertbig5_cpus();
    threads = threads < PARALLEL_MAX_THREADS ? threads : PARALLEL_MAX_THREADS;
    if (mode == MODE_HANDLER || threads < 2 || len < tuning.minimum || len == 0) {
        return NULL;
    }
    size_t piece = tuning.piece;
    if (piece == 0) {
        piece = len / (threads * PIECES_PER_THREAD);
        piece = piece > PARALLEL_PIECE_MIN ? piece : PARALLEL_PIECE_MIN;
    }
    Job job;
    memset(&job, 0, sizeof job);
    job.step = tuning.step != 0 ? tuning.step : PARALLEL_STEP;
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
        /* The decoder as after one call: the bytes the last piece holds (its
         * position counts from that piece; the caller uses differences only). */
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
