/* threads.h: large inputs converted on several threads, count then fill.
 *
 * A large input is cut into pieces where the converter's cut rule allows
 * (cb5_cut_end: after a C0 control byte other than ESC, which no unit spans);
 * what follows a cut is converted as if it began the input. Text with no cut
 * stays on one thread. The pieces are shared out by pool.h: whichever thread
 * is free takes the next, the calling thread too, which takes over a piece
 * that a helper holds too long. Phase 1, without the GIL: each piece is
 * converted a step at a time into a buffer of the thread's own,
 * counting the characters of each step while it is in the cache. Phase 2,
 * with the GIL: the str (or bytes) is made at its final length and kind.
 * Phase 3, without the GIL: each piece is converted again, each step decoded
 * into its place in the str, so that the threads share its page faults too.
 * Converting twice costs less than keeping the UTF-8 of every piece, and the
 * memory is that of one thread: the input, the str, and a step's output for
 * each thread. A str is made in one pass instead: phase 1 decodes each piece
 * into UCS-2 in a str of one unit a byte, placed (pool.h): straight into its
 * place when the pieces before it are placed, else at its input offset, from
 * where it is moved down; only a str that needs Latin-1 or UCS-4 is
 * written again, in phase 3. With "strict" the first piece that stopped decides, so the
 * position is that of the first bad unit. */
#ifndef CONVERTBIG5_EXT_THREADS_H
#define CONVERTBIG5_EXT_THREADS_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
#include <stddef.h>

#include "convertbig5.h"
#include "errors.h"

/* How the threads are used; 0 in the first three: the default. */
typedef struct {
    size_t threads;      /* threads for a call (default: one for each CPU the process may use) */
    size_t piece;        /* least bytes of a piece (default: an eighth of each thread's share,
                            at least 128 KiB) */
    size_t step;         /* bytes converted at a time in a piece (default: 32 KiB) */
    size_t minimum;      /* least input that uses threads (default: 1 MiB) */
    unsigned long stall; /* microseconds each helper sleeps holding its first piece of a
                            phase, so that the caller takes it over (tests; default 0) */
} threads_tuning;

/* What threads_run uses now. */
threads_tuning threads_get_tuning(void);

/* Sets what threads_run uses (the tests force threads and tiny pieces on
 * small inputs). Call with the GIL. */
void threads_set_tuning(threads_tuning tuning);

/* The threads for a call whose threads= asked for asked (0: the module
 * chooses: the tuning's, else one for each CPU the process may use); at most
 * 64, 1 where there are no threads. */
size_t threads_choose(size_t asked);

/* The least length of a piece of an input of len on threads threads: the
 * tuning's, else an eighth of each thread's share, at least 128 Ki. */
size_t threads_piece(size_t len, size_t threads);

/* Converts what d holds followed by src[0, len) (last: the input ends
 * there) with the mode's errors (d's errors value already set to match) on
 * several threads (threads_choose(asked)), into a str, or bytes of UTF-8 when
 * utf8 is set; called
 * with the GIL, which it lets go while the threads run. *taken is 0, and
 * nothing else is done, when the input is too small, there is one CPU, the
 * mode is a handler's, memory is short or no cut splits the input; the caller
 * then converts on one thread. Else *taken is 1 and it returns the result
 * with d as one call of cb5_decoder_decode on the whole would leave it
 * (holding the same bytes), or NULL with an exception set: the first bad
 * unit's UnicodeDecodeError, or none at all when the input changed under the
 * threads (a bytearray), and *taken is then 0 again so that the caller does
 * it over. */
PyObject *threads_run(cb5_decoder *d, enum mode mode, int utf8, const char *src, size_t len,
                      int last, size_t asked, int *taken);

#endif
