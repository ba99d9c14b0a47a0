/* pool.c: pieces taken by whichever thread is free (pool.h). */
#include "pool.h"

#if defined(__unix__) || defined(__APPLE__)
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define POOL_MAX_THREADS 64
/* How often a helper looks for the next phase before it sleeps: about as long
 * as the caller takes to make the output between the phases (an allocation),
 * well below the tens of microseconds of a wakeup. */
#define SPIN_LOOKS 4000
/* The least a caller waits for a piece that a helper holds before it takes it
 * over, when no piece has been timed yet. */
#define WAIT_MIN_NS 20000ull
/* Bytes a placed piece is moved down at a time: a thread that the system
 * stops while it moves them holds the others back no longer than that. */
#define MOVE_CHUNK ((size_t)1 << 16)
/* The most a thread waits for another's count of a piece before it counts
 * the piece too: a few times as long as a count takes. */
#define COUNT_WAIT_NS 300000ull

typedef struct {
    unsigned owner;    /* the worker's id, 0: untaken */
    int done;          /* its results are in results */
    int writing;       /* its owner writes into the output */
    uint64_t taken_at; /* when it was taken, in ns */
    /* A placed phase: */
    size_t at, size; /* where its output is, and its units, */
    size_t most;     /* the units it is counted to give (has_most), */
    size_t room;     /* the room that the pieces after it leave it (fixed), */
    size_t own;      /* and its own place, after the room of those before it; */
    size_t reach;    /* the end of what it may write (before its room is fixed), */
    size_t start;    /* and where it writes */
    int has_most, counting, fixed;
} Slot;

struct pool {
    pthread_mutex_t lock;     /* guards everything but gen's own reads */
    pthread_cond_t phase_set; /* a phase began, or the helpers may go */
    pthread_cond_t changed;   /* a piece was done, or its owner stopped writing */
    pool_piece_fn fn;
    void *job;
    size_t count;
    size_t scratch;
    size_t result_size;
    unsigned long stall;
    atomic_uint gen; /* the phase running (1, 2, ...), 0 before the first */
    int phase;       /* what fn is given for it */
    int stop;        /* the helpers go */
    size_t next;     /* the first piece that may be untaken */
    size_t limit;    /* pieces from limit on are not needed */
    size_t stopped;  /* the first piece whose fn returned nonzero, or count */
    unsigned refs;   /* the caller and the helpers that have not left */
    unsigned inside; /* helpers inside fn */
    uint64_t timed_ns;
    size_t timed;      /* pieces done in this phase, and the time they took */
    char *out;         /* a placed phase: the buffer (else NULL), */
    pool_most_fn most; /* the count of a piece, */
    size_t fixed;      /* the pieces whose room is fixed, */
    size_t fixed_end;  /* and the units of their rooms, */
    int overflowed;    /* a piece gave more than its room (it stopped the phase), */
    size_t unit;       /* the bytes of a unit, */
    size_t placed;     /* the pieces placed, */
    size_t offset;     /* the units they hold, */
    size_t moved;      /* the units of piece placed moved down so far, */
    int moving;        /* and whether a thread moves some of them now */
    Slot *slots;
    char *results;
    pool_worker *workers;
    char *memory;
};

static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

/* The next untaken piece below the limit, taken for w; count when none is. */
static size_t take(pool *p, pool_worker *w) {
    while (p->next < p->limit && p->slots[p->next].owner != 0) {
        ++p->next;
    }
    if (p->next >= p->limit) {
        return p->count;
    }
    const size_t k = p->next++;
    p->slots[k].owner = w->id;
    p->slots[k].taken_at = now_ns();
    w->piece = k;
    w->gen = atomic_load_explicit(&p->gen, memory_order_relaxed);
    return k;
}

/* Runs w's piece and keeps its results if w still holds it. Called with the
 * lock, which it lets go meanwhile. */
static void convert(pool *p, pool_worker *w) {
    const size_t k = w->piece;
    const uint64_t from = p->slots[k].taken_at;
    const int phase = p->phase;
    pthread_mutex_unlock(&p->lock);
    int stops = p->fn(p->job, k, phase, w);
    pthread_mutex_lock(&p->lock);
    Slot *s = &p->slots[k];
    if (s->owner == w->id && w->gen == atomic_load_explicit(&p->gen, memory_order_relaxed)) {
        memcpy(p->results + k * p->result_size, w->result, p->result_size);
        s->done = 1;
        s->at = w->at;
        s->size = w->size;
        p->timed_ns += now_ns() - from;
        p->timed++;
        /* More than the room left it by the pieces placed after it: they
         * would have to move up. The phase stops there, for the caller to
         * place the pieces again by a count no output passes. */
        if (p->out != NULL && s->fixed && s->size > s->room) {
            p->overflowed = 1;
            stops = 1;
        }
        /* A stop in the last piece counts too: nothing after it to drop. */
        if (stops && k < p->stopped) {
            p->stopped = k;
            p->limit = k + 1;
        }
        pthread_cond_broadcast(&p->changed);
    }
}

/* Places the done pieces in order, moving each down a chunk at a time, while
 * no other thread moves one. Called with the lock, which it lets go while it
 * moves. */
static void place(pool *p) {
    /* Not the piece that stopped (nor any after it): its output is not needed. */
    while (p->out != NULL && !p->moving && p->placed < p->limit && p->placed < p->stopped &&
           p->slots[p->placed].done) {
        const Slot *s = &p->slots[p->placed];
        if (s->at == p->offset || p->moved == s->size) {
            p->offset += s->size;
            p->placed++;
            p->moved = 0;
            continue;
        }
        /* Moved from the front: the units still to move are above the
         * place of those moved. */
        const size_t max = MOVE_CHUNK / p->unit;
        const size_t n = s->size - p->moved < max ? s->size - p->moved : max;
        char *to = p->out + (p->offset + p->moved) * p->unit;
        const char *from = p->out + (s->at + p->moved) * p->unit;
        p->moving = 1;
        pthread_mutex_unlock(&p->lock);
        memmove(to, from, n * p->unit);
        pthread_mutex_lock(&p->lock);
        p->moving = 0;
        p->moved += n;
        pthread_cond_broadcast(&p->changed);
    }
}

/* Places every done piece in front of piece k, waiting for a thread that
 * moves one. Called with the lock. */
static void place_up_to(pool *p, size_t k) {
    for (;;) {
        place(p);
        if (p->out == NULL || p->placed >= k || !p->moving) {
            return;
        }
        pthread_cond_wait(&p->changed, &p->lock);
    }
}

/* Leaves the pool; the last to leave frees it. Called with the lock. */
static void leave(pool *p) {
    const int last = --p->refs == 0;
    pthread_mutex_unlock(&p->lock);
    if (last) {
        pthread_cond_destroy(&p->changed);
        pthread_cond_destroy(&p->phase_set);
        pthread_mutex_destroy(&p->lock);
        free(p->memory);
        free(p);
    }
}

static void *helper(void *arg) {
    pool_worker *w = arg;
    pool *p = w->p;
    unsigned seen = 0;
    for (;;) {
        /* A short look, then sleep. */
        for (int n = 0;
             n < SPIN_LOOKS && atomic_load_explicit(&p->gen, memory_order_acquire) == seen; ++n) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        pthread_mutex_lock(&p->lock);
        while (!p->stop && atomic_load_explicit(&p->gen, memory_order_relaxed) == seen) {
            pthread_cond_wait(&p->phase_set, &p->lock);
        }
        if (p->stop) {
            break;
        }
        seen = atomic_load_explicit(&p->gen, memory_order_relaxed);
        int first = 1;
        while (take(p, w) < p->count) {
            ++p->inside;
            if (first && p->stall != 0) {
                pthread_mutex_unlock(&p->lock);
                const struct timespec t = {(time_t)(p->stall / 1000000),
                                           (long)(p->stall % 1000000) * 1000};
                nanosleep(&t, NULL);
                pthread_mutex_lock(&p->lock);
            }
            first = 0;
            convert(p, w);
            place(p);
            if (--p->inside == 0) {
                pthread_cond_broadcast(&p->changed);
            }
        }
        pthread_mutex_unlock(&p->lock);
    }
    leave(p);
    return NULL;
}

pool *pool_start(size_t threads, size_t count, size_t scratch, size_t result, pool_piece_fn fn,
                 void *job, unsigned long stall) {
    threads = threads < POOL_MAX_THREADS ? threads : POOL_MAX_THREADS;
    threads = threads < count ? threads : count;
    if (threads < 2) {
        return NULL;
    }
    pool *p = calloc(1, sizeof *p);
    if (p == NULL) {
        return NULL;
    }
    /* Room for: the slots, the results, the workers, their results and
     * scratch, each rounded to 64 bytes. */
    const size_t result_room = (result + 63) & ~(size_t)63;
    const size_t scratch_room = (scratch + 63) & ~(size_t)63;
    const size_t slots = (count * sizeof(Slot) + 63) & ~(size_t)63;
    const size_t results = (count * result + 63) & ~(size_t)63;
    const size_t workers = (threads * sizeof(pool_worker) + 63) & ~(size_t)63;
    p->memory = malloc(slots + results + workers + threads * (result_room + scratch_room) + 64);
    if (p->memory == NULL) {
        free(p);
        return NULL;
    }
    char *m = p->memory + ((64 - (uintptr_t)p->memory % 64) % 64);
    p->slots = (Slot *)(void *)m;
    memset(p->slots, 0, count * sizeof(Slot));
    p->results = m + slots;
    p->workers = (pool_worker *)(void *)(m + slots + results);
    char *own = m + slots + results + workers;
    for (size_t k = 0; k < threads; ++k) {
        p->workers[k].p = p;
        p->workers[k].result = own + k * (result_room + scratch_room);
        p->workers[k].buf = own + k * (result_room + scratch_room) + result_room;
        p->workers[k].id = (unsigned)k + 1;
    }
    p->fn = fn;
    p->job = job;
    p->count = count;
    p->scratch = scratch;
    p->result_size = result;
    p->stall = stall;
    atomic_init(&p->gen, 0u);
    pthread_mutex_init(&p->lock, NULL);
    pthread_cond_init(&p->phase_set, NULL);
    pthread_cond_init(&p->changed, NULL);
    p->refs = 1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    for (size_t k = 1; k < threads; ++k) {
        pthread_t id;
        pthread_mutex_lock(&p->lock);
        p->refs++;
        pthread_mutex_unlock(&p->lock);
        if (pthread_create(&id, &attr, helper, &p->workers[k]) != 0) {
            pthread_mutex_lock(&p->lock);
            p->refs--;
            pthread_mutex_unlock(&p->lock);
            break;
        }
    }
    pthread_attr_destroy(&attr);
    if (p->refs == 1) {
        pthread_mutex_lock(&p->lock);
        leave(p);
        return NULL;
    }
    return p;
}

/* Sleeps on p->changed until deadline (ns of now_ns). Called with the lock. */
static void wait_until(pool *p, uint64_t deadline) {
    const uint64_t now = now_ns();
    if (now >= deadline) {
        return;
    }
    const uint64_t left = deadline - now;
#if defined(__APPLE__)
    const struct timespec t = {(time_t)(left / 1000000000ull), (long)(left % 1000000000ull)};
    pthread_cond_timedwait_relative_np(&p->changed, &p->lock, &t);
#else
    /* The condition variable counts CLOCK_REALTIME: the time left added to it. */
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    const uint64_t at = (uint64_t)t.tv_nsec + left;
    t.tv_sec += (time_t)(at / 1000000000ull);
    t.tv_nsec = (long)(at % 1000000000ull);
    pthread_cond_timedwait(&p->changed, &p->lock, &t);
#endif
}

void pool_run(pool *p, int phase) { pool_run_placed(p, phase, NULL, 1, NULL); }

void pool_run_placed(pool *p, int phase, char *out, size_t unit, pool_most_fn most) {
    pool_worker *w = &p->workers[0];
    pthread_mutex_lock(&p->lock);
    memset(p->slots, 0, p->count * sizeof(Slot));
    p->out = out;
    p->unit = unit;
    p->most = most;
    p->overflowed = 0;
    p->fixed = 0;
    p->fixed_end = 0;
    p->placed = 0;
    p->offset = 0;
    p->moved = 0;
    p->phase = phase;
    p->next = 0;
    p->limit = p->count;
    p->stopped = p->count;
    p->timed = 0;
    p->timed_ns = 0;
    atomic_store_explicit(&p->gen, atomic_load_explicit(&p->gen, memory_order_relaxed) + 1,
                          memory_order_release);
    pthread_cond_broadcast(&p->phase_set);
    uint64_t idle_since = 0;
    for (;;) {
        place(p);
        if (take(p, w) < p->count) {
            convert(p, w);
            continue;
        }
        /* Nothing left to take: the first piece a helper holds. */
        size_t k = 0;
        while (k < p->limit && p->slots[k].done) {
            ++k;
        }
        if (k >= p->limit) {
            place_up_to(p, p->limit);
            break;
        }
        const uint64_t now = now_ns();
        idle_since = idle_since != 0 ? idle_since : now;
        /* About as long as a piece takes (half as long again, so that a
         * helper a little slower than the rest is not taken over), counted
         * from when the caller had nothing left, or from when the helper
         * took it if later. */
        const uint64_t piece_ns = (p->timed != 0 ? p->timed_ns / p->timed : WAIT_MIN_NS) * 3 / 2;
        const uint64_t from = p->slots[k].taken_at > idle_since ? p->slots[k].taken_at : idle_since;
        if (now < from + piece_ns) {
            wait_until(p, from + piece_ns);
            continue;
        }
        /* Taken over: the helper stops at its next step, once it is out of
         * the output. */
        p->slots[k].owner = w->id;
        while (p->slots[k].writing) {
            pthread_cond_wait(&p->changed, &p->lock);
        }
        place_up_to(p, k); /* its place known: converted straight into it */
        w->piece = k;
        w->gen = atomic_load_explicit(&p->gen, memory_order_relaxed);
        p->slots[k].taken_at = now;
        convert(p, w);
    }
    pthread_mutex_unlock(&p->lock);
}

void *pool_result(pool *p, size_t k) { return p->results + k * p->result_size; }

size_t pool_first_stop(const pool *p) { return p->stopped; }

int pool_overflowed(const pool *p) { return p->overflowed; }

int pool_mine(pool_worker *w) {
    if (w->id == 1) {
        return 1; /* the caller's pieces are never taken over */
    }
    pool *p = w->p;
    pthread_mutex_lock(&p->lock);
    const int mine = p->slots[w->piece].owner == w->id &&
                     w->gen == atomic_load_explicit(&p->gen, memory_order_relaxed);
    pthread_mutex_unlock(&p->lock);
    return mine;
}

/* The count of piece k: made by this thread (without the lock, which it
 * lets go meanwhile) unless another has counted it. While another counts
 * it, it waits a while for that count, then counts it too. Called with the
 * lock. */
static size_t most_of(pool *p, size_t k) {
    /* The phase's, kept: another may begin while the lock is let go. */
    const unsigned gen = atomic_load_explicit(&p->gen, memory_order_relaxed);
    const pool_most_fn count = p->most;
    Slot *s = &p->slots[k];
    if (s->counting && !s->has_most) {
        const uint64_t deadline = now_ns() + COUNT_WAIT_NS;
        while (!s->has_most && now_ns() < deadline &&
               gen == atomic_load_explicit(&p->gen, memory_order_relaxed)) {
            wait_until(p, deadline);
        }
    }
    if (gen != atomic_load_explicit(&p->gen, memory_order_relaxed) || count == NULL) {
        return 0; /* the phase is over: the caller no longer holds its piece */
    }
    if (!s->has_most) {
        s->counting = 1;
        pthread_mutex_unlock(&p->lock);
        const size_t most = count(p->job, k);
        pthread_mutex_lock(&p->lock);
        /* Not kept for a phase begun meanwhile. */
        if (!s->has_most && gen == atomic_load_explicit(&p->gen, memory_order_relaxed)) {
            s->most = most;
            s->has_most = 1;
            pthread_cond_broadcast(&p->changed);
        }
    }
    return s->most;
}

/* Whether w holds its piece in the phase running. Called with the lock. */
static int holds(const pool *p, const pool_worker *w) {
    return p->slots[w->piece].owner == w->id &&
           w->gen == atomic_load_explicit(&p->gen, memory_order_relaxed);
}

/* Whether a piece other than k is taken and not done. Called with the lock. */
static int others_in_flight(const pool *p, size_t k) {
    for (size_t j = p->placed; j < p->next && j < p->count; ++j) {
        if (j != k && p->slots[j].owner != 0 && !p->slots[j].done) {
            return 1;
        }
    }
    return 0;
}

int pool_offset(pool_worker *w, size_t *at) {
    pool *p = w->p;
    const size_t k = w->piece;
    pthread_mutex_lock(&p->lock);
    *at = 0;
    if (p->out == NULL || !holds(p, w)) {
        pthread_mutex_unlock(&p->lock);
        return 0; /* taken over: it stops at its first write */
    }
    /* Its own count first, beside other pieces (theirs are then likely
     * counted by the time its place needs them). */
    if (p->placed != k && others_in_flight(p, k)) {
        (void)most_of(p, k);
    }
    const int known = holds(p, w) && p->placed == k;
    if (!holds(p, w)) {
        /* taken over meanwhile */
    } else if (known) {
        *at = p->offset;
    } else {
        /* The rooms of the pieces before it, fixed in order: a done piece's
         * size, else its count. */
        while (p->fixed < k && holds(p, w)) {
            const size_t j = p->fixed;
            const size_t r = p->slots[j].done ? p->slots[j].size : most_of(p, j);
            if (p->fixed == j && holds(p, w)) { /* no other thread fixed it meanwhile */
                Slot *s = &p->slots[j];
                s->own = p->fixed_end;
                s->room = s->done ? s->size : r;
                /* What it may write now, before its count bounds it, stays in it. */
                if (!s->done && s->reach > s->own + s->room) {
                    s->room = s->reach - s->own;
                }
                s->fixed = 1;
                p->fixed_end += s->room;
                p->fixed++;
            }
        }
        *at = p->fixed == k ? p->fixed_end : p->slots[k].own;
    }
    /* Its count bounds what it writes where a piece after it may be placed
     * after it meanwhile: out of its place, or beside other pieces. */
    if (holds(p, w) && (!known || others_in_flight(p, k))) {
        (void)most_of(p, k);
    }
    if (holds(p, w)) {
        p->slots[k].start = *at;
    }
    pthread_mutex_unlock(&p->lock);
    return known;
}

int pool_write_begin(pool_worker *w, size_t reach) {
    pool *p = w->p;
    if (w->id == 1 && p->out == NULL) {
        return 1; /* the caller's pieces are never taken over */
    }
    pthread_mutex_lock(&p->lock);
    Slot *s = &p->slots[w->piece];
    const int mine = w->id == 1 || (s->owner == w->id &&
                                    w->gen == atomic_load_explicit(&p->gen, memory_order_relaxed));
    if (w->id != 1) {
        s->writing = mine;
    }
    w->end = SIZE_MAX;
    if (!mine || p->out == NULL) {
        /* nothing of the phase's to set */
    } else if (s->has_most) {
        w->end = s->start + s->most;
    } else if (s->fixed) {
        w->end = s->own + s->room;
    } else if (reach > s->reach) {
        s->reach = reach; /* a room fixed meanwhile covers it */
    }
    pthread_mutex_unlock(&p->lock);
    return mine;
}

void pool_write_end(pool_worker *w) {
    if (w->id == 1) {
        return;
    }
    pool *p = w->p;
    pthread_mutex_lock(&p->lock);
    p->slots[w->piece].writing = 0;
    if (p->slots[w->piece].owner != w->id) {
        pthread_cond_broadcast(&p->changed); /* the caller waits to take it over */
    }
    pthread_mutex_unlock(&p->lock);
}

void pool_settle(pool *p) {
    pthread_mutex_lock(&p->lock);
    while (p->inside != 0) {
        pthread_cond_wait(&p->changed, &p->lock);
    }
    pthread_mutex_unlock(&p->lock);
}

void pool_finish(pool *p) {
    pthread_mutex_lock(&p->lock);
    while (p->inside != 0) {
        pthread_cond_wait(&p->changed, &p->lock);
    }
    p->stop = 1;
    pthread_cond_broadcast(&p->phase_set);
    leave(p);
}
#endif
