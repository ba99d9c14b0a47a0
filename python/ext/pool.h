/* pool.h: the pieces of one call shared out among the calling thread and
 * helper threads, so that a thread the system does not run costs only the
 * piece it holds.
 *
 * Whichever thread is free takes the next untaken piece (a counter under a
 * lock: a handful of pieces for each thread, so the lock is cold). The calling
 * thread converts pieces too; once none is left to take it waits, asleep, for
 * the pieces helpers hold, each about as long as a piece has taken so far,
 * and then converts that piece itself: the helper's result is dropped (it
 * stops at its next step). Helpers only help: with none of them running a
 * call goes at one thread's speed. A call runs in phases (count, then fill);
 * between them, and once a phase has nothing left for them, helpers look for
 * the next phase a short while and then sleep. The helpers are detached and
 * the pool is freed by whichever of them or the caller leaves it last, so
 * that the caller never waits for a helper that has not started; it waits
 * only for one that is inside a piece at the end (which the system is
 * running or about to run: it stops at its next step).
 *
 * A placed phase (pool_run_placed) puts every piece's output after the one
 * before it in one buffer: a piece whose offset is known when it is taken
 * (every piece before it placed) is converted straight into its place, else
 * into a place of its own further on in the same buffer, after room for
 * each piece before it: its size if it is done, else its count (the
 * caller's, made by whichever thread first needs it, most often the piece's
 * own before it converts it; a count that is exact puts the piece in its
 * place). From its own place whichever thread is free moves it down once the
 * pieces before it are placed, a chunk at a time. With no helper running,
 * nothing is counted or moved. */
#ifndef CONVERTBIG5_EXT_POOL_H
#define CONVERTBIG5_EXT_POOL_H

#include <stddef.h>

typedef struct pool pool;

/* One thread's share of a call: its scratch buffer, where it writes the
 * results of the piece it converts, and which piece that is. */
typedef struct {
    pool *p;
    char *buf;    /* scratch of the pool's scratch bytes */
    void *result; /* the results of the piece (the pool's result bytes), which
                     the pool copies to pool_result once the piece is done */
    size_t piece; /* the piece being converted */
    unsigned id;  /* 1: the calling thread; 2 and up: helpers */
    unsigned gen; /* the phase the piece belongs to */
    size_t at;    /* a placed phase: where fn put the piece's output in the buffer, */
    size_t size;  /* and its units (both set by fn), */
    size_t end;   /* and, from pool_write_begin, the end of the room it may
                     write into (SIZE_MAX: as much as it can give) */
} pool_worker;

/* Converts piece k of phase into w->buf and w->result (which start as
 * garbage), reading what job holds. Returns nonzero when the pieces after k
 * are not needed in this phase (a bad unit with "strict"). Called on any
 * thread: it must call pool_mine between steps and stop when it says no, and
 * write nothing shared but between pool_write_begin and pool_write_end. */
typedef int (*pool_piece_fn)(void *job, size_t k, int phase, pool_worker *w);

/* Makes a pool of threads threads in all (the caller and threads - 1 helpers,
 * started now; at most 64) for count pieces, each thread with scratch bytes
 * of scratch and each piece with result bytes of results; stall: the
 * microseconds each helper sleeps while it holds its first piece of each
 * phase (0; the tests set it, to have the caller take pieces over). NULL when
 * memory is short or no helper starts (the caller then converts on one
 * thread). Needs no GIL. */
pool *pool_start(size_t threads, size_t count, size_t scratch, size_t result, pool_piece_fn fn,
                 void *job, unsigned long stall);

/* Runs a phase (phases count 1, 2, ... in the order run; any int is passed
 * to fn) on every piece, the caller converting pieces too; returns once each
 * piece is done (each before the first that returned nonzero, and that one).
 * Called by the thread that made the pool, without the GIL. */
void pool_run(pool *p, int phase);

/* The units piece k of job is counted to give in a placed phase: the room
 * made for it, after the room of the pieces before it, while it is converted
 * beside them (a piece that would give more stops at the end of its room,
 * w->end, and the caller places the pieces again by a count no output
 * passes). Called on any thread, without the lock. */
typedef size_t (*pool_most_fn)(void *job, size_t k);

/* pool_run with the pieces placed in out, units of unit bytes: returns once
 * each piece is done and placed, the output of piece k at the sum of the
 * sizes of those before it. out has room for the most that every piece can
 * give (no less than the counts of most). fn sets w->at and w->size: where
 * it wrote (from pool_offset) and how many units. */
void pool_run_placed(pool *p, int phase, char *out, size_t unit, pool_most_fn most);

/* In a placed phase: where w's piece goes (*at). Returns 1 when that is its
 * place (every piece before it placed), 0 when it is its own place (after the
 * room of the pieces before it), from where it is moved down. */
int pool_offset(pool_worker *w, size_t *at);

/* The results of piece k in the last phase run (garbage for a piece that was
 * not needed). Valid until pool_finish. */
void *pool_result(pool *p, size_t k);

/* The first piece whose fn returned nonzero in the last phase, or count. */
size_t pool_first_stop(const pool *p);

/* Whether a piece of the last placed phase gave more than the room that the
 * pieces placed after it left it (more than its count): the phase stopped
 * there (pool_first_stop), and its output is not all in place. */
int pool_overflowed(const pool *p);

/* Whether w still holds its piece (another thread took it over: stop). */
int pool_mine(pool_worker *w);

/* Before w writes into the call's output: 1 when it still holds its piece,
 * which it then keeps until pool_write_end; 0: stop. In a placed phase, reach
 * is the end (in units of the buffer) of what the step may write, stores past
 * its output included, and w->end the end of the piece's room: SIZE_MAX
 * while no piece after it is placed by it (the step may write up to reach),
 * else where the room ends (a step that may write past it writes elsewhere
 * and copies what fits; more than fits: the input changed). */
int pool_write_begin(pool_worker *w, size_t reach);
void pool_write_end(pool_worker *w);

/* Waits until no helper is inside a piece: after a phase that stopped early,
 * before the next writes where the pieces after the stop still wrote. */
void pool_settle(pool *p);

/* Waits until no helper is inside a piece, lets the helpers go and lets go
 * of the pool (results included). Called by the thread that made the pool. */
void pool_finish(pool *p);

#endif
