/* ucs.h: Big5 straight to the code units of a str, with no UTF-8 between.
 *
 * The str is built in one pass over the input: ASCII is copied (16 bytes at a
 * time) and each pair whose table value is a character is looked up and
 * written as one 2-byte unit (8 pairs at a time); the str starts with the
 * 2-byte kind (UCS-2) and as many units as the input has bytes (no unit writes
 * more characters than it reads bytes), becomes the 4-byte kind at the first
 * character beyond U+FFFF (the HKSCS specials) and is cut to its length at the
 * end, or copied to the 1-byte kind when every character is below U+0100.
 * Input with no byte 0x80 or above is copied into a 1-byte str at once.
 * Everything else (a byte 0x80 or FF, a lead byte whose pair has no
 * character, colour sequences after a lead byte, a lead byte at the end, the
 * bytes a decoder holds) is converted by the C library's own decoder a short
 * stretch at a time and its UTF-8 read into the str, so the output is the
 * library's exactly. The lookup table of each Big5 table is made once, on its
 * first use, from the library itself: every pair converted alone. */
#ifndef CONVERTBIG5_EXT_UCS_H
#define CONVERTBIG5_EXT_UCS_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
#include <stddef.h>

#include "convertbig5.h"

/* Converts what d holds followed by src[0, len) (last: the input ends there)
 * into a str, with d's errors (CB5_SPACE, CB5_REPLACE or CB5_STRICT), and
 * leaves d holding what a call of cb5_decoder_decode would leave it holding.
 * Called with the GIL, which it lets go while it converts a large input.
 * Returns the str; or NULL with an exception set (memory); or NULL with no
 * exception and *redo set when the input has a unit with no character and
 * the errors are CB5_STRICT, with d as it was: the caller then converts
 * through UTF-8, which raises the error at its position. */
PyObject *ucs_decode(cb5_decoder *d, const char *src, size_t len, int last, int *redo);

/* Asks the kernel to back the 2 MiB-aligned part of a fresh buffer p[0, n)
 * of some megabytes with huge pages, so that writing it faults 2 MiB at a
 * time rather than 4 KiB (Linux; nothing elsewhere or for small buffers). */
void ucs_advise_huge(void *p, size_t n);

/* Cuts obj, a bytes or a str whose first used bytes or characters were
 * written, to them and returns it; NULL with an exception set when memory runs
 * out. Takes over the reference to obj either way. A buffer of 128 KiB to
 * 32 MiB is copied to one of used units (advised as huge pages from 4 MiB)
 * rather than cut in place: malloc maps buffers from 128 KiB afresh; cut in
 * place, such a buffer goes back smaller than it came, and malloc, which then
 * serves sizes up to the one given back from pages it keeps, maps the next
 * buffer of the first size afresh too: page faults on every call, more time
 * than converting. Copied, the buffer goes back whole, and the next ones come
 * from kept pages (glibc maps every buffer of 32 MiB and more afresh anyway).
 * A cut of less than 4 KiB (the slack of encode's fast loops) is made in
 * place at any size: the buffer keeps its pages, where a copy would have two
 * buffers of the size live, whose pages malloc then gives back to the kernel
 * on every call. So is a str of the 4-byte kind: made after a 2-byte one
 * was given back, it would make three buffers come and go in one call. */
PyObject *ucs_cut(PyObject *obj, Py_ssize_t used);

/* The AVX-512 loops (x86-64 with GCC or clang): a function marked
 * UCS_AVX512_TARGET is compiled for these sets and runs only when
 * ucs_avx512() says the processor has them. */
#if defined(__x86_64__) && defined(__GNUC__)
#define UCS_AVX512 1
#define UCS_AVX512_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2,popcnt")))
int ucs_avx512(void);
#endif

/* For the tests: on 0, ucs_avx512() says no from then on (on 1, it asks the
 * processor again). Returns whether they were on. Always 0 where there are no
 * AVX-512 loops. */
int ucs_use_avx512(int on);

#endif
