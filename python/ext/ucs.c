/* ucs.c: Big5 straight to the code units of a str (ucs.h). */
#include "ucs.h"

#include <string.h>

#include "utf8_str.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(UCS_AVX512)
#include <immintrin.h>
#endif

#define TABLE_COUNT 3
/* Pairs: index (lead << 8 | trail) - 0x8000 for lead bytes 80..FF. */
#define PAIRS 0x8000
/* Values D800 + k: special k, one character beyond U+FFFF or two characters. */
#define SPECIAL_BASE 0xD800u
#define SPECIALS_MAX 0x800u
/* The library converts this many bytes at a time where the fast loop stops:
 * more than a unit can take (CB5_MAX_HELD + 1), so each stretch gets on. */
#define STRETCH 128
#define STRETCH_ROOM 640 /* cb5_max_output(STRETCH, CB5_REPLACE): 579 */
/* Inputs of at least this many bytes are converted without the GIL. */
#define NOGIL_MIN ((size_t)1 << 16)
#define HUGE_PAGE ((size_t)1 << 21)
#define CUT_IN_PLACE_MAX ((size_t)4096)
/* glibc's malloc maps every buffer of 32 MiB and more afresh, whatever it did
 * before (its threshold for mapping rises no further). */
#define COPY_MAX ((size_t)32 << 20)

typedef struct {
    Py_UCS2 units[PAIRS]; /* 0: the library decides; else a character or a special */
    Py_UCS4 first[SPECIALS_MAX];
    Py_UCS4 second[SPECIALS_MAX]; /* 0: one character */
    Py_UCS4 wide[PAIRS];          /* for the 4-byte kind: the character, 0 as in units, or
                                     TWO_CHARACTERS */
} Table;

#define TWO_CHARACTERS 0xFFFFFFFFu

static Table *tables[TABLE_COUNT];

/* The table of table, made on its first use from the library's conversion of
 * each pair alone; NULL with an exception set when memory runs out. Needs
 * the GIL (which guards its making). */
static const Table *table_of(int table) {
    if (tables[table] != NULL) {
        return tables[table];
    }
    Table *t = PyMem_RawCalloc(1, sizeof *t);
    if (t == NULL) {
        PyErr_NoMemory();
        return NULL;
    }
    unsigned specials = 0;
    for (unsigned lead = 0x81; lead < 0xFF; ++lead) {
        for (unsigned trail = 0; trail < 0x100; ++trail) {
            const char in[2] = {(char)lead, (char)trail};
            char out[16];
            const cb5_result r = cb5_decode((cb5_table)table, CB5_STRICT, in, 2, out, sizeof out);
            if (r.status != CB5_OK || r.written == 0) {
                continue;
            }
            const unsigned char *q = (const unsigned char *)out;
            const unsigned char *const end = q + r.written;
            const Py_UCS4 c1 = utf8_next(&q);
            const Py_UCS4 c2 = q < end ? utf8_next(&q) : 0;
            Py_UCS2 v = 0;
            if (q != end) {
                v = 0; /* more than two characters: left to the library */
            } else if (c2 == 0 && c1 >= 0x80 && c1 <= 0xFFFF && (c1 & 0xF800u) != SPECIAL_BASE) {
                v = (Py_UCS2)c1;
            } else if (specials < SPECIALS_MAX) {
                t->first[specials] = c1;
                t->second[specials] = c2;
                v = (Py_UCS2)(SPECIAL_BASE + specials++);
            }
            t->units[(lead << 8 | trail) - 0x8000u] = v;
            t->wide[(lead << 8 | trail) - 0x8000u] = v == 0                          ? 0
                                                     : (v & 0xF800u) != SPECIAL_BASE ? v
                                                     : c2 == 0                       ? c1
                                                               : TWO_CHARACTERS;
        }
    }
    tables[table] = t;
    return t;
}

#if defined(UCS_AVX512)
static int avx512_off; /* ucs_use_avx512(0) */

int ucs_use_avx512(int on) {
    const int was = !avx512_off;
    avx512_off = !on;
    return was;
}

int ucs_avx512(void) {
    static int runs = -1;
    if (avx512_off) {
        return 0;
    }
    if (runs < 0) {
        __builtin_cpu_init();
        runs = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
               __builtin_cpu_supports("popcnt");
    }
    return runs;
}
#else
int ucs_use_avx512(int on) {
    (void)on;
    return 0;
}
#endif

/* The bytes of a bytes or a str. */
static void *buffer_of(PyObject *obj) {
    return PyBytes_Check(obj) ? (void *)PyBytes_AS_STRING(obj) : PyUnicode_DATA(obj);
}

PyObject *ucs_cut(PyObject *obj, Py_ssize_t used) {
    const int bytes = PyBytes_Check(obj);
    const size_t unit = bytes ? 1 : (size_t)PyUnicode_KIND(obj);
    const Py_ssize_t cap = bytes ? PyBytes_GET_SIZE(obj) : PyUnicode_GET_LENGTH(obj);
    const size_t size = (size_t)cap * unit;
    /* A cut of less than a page (the slack of the fast loops) leaves the
     * buffer its pages: it is cut in place. */
    const size_t cut = (size_t)(cap - used) * unit;
    if (cut >= CUT_IN_PLACE_MAX && size >= ((size_t)128 << 10) && size < COPY_MAX && unit < 4) {
        PyObject *exact = bytes ? PyBytes_FromStringAndSize(NULL, used)
                                : PyUnicode_New(used, PyUnicode_MAX_CHAR_VALUE(obj));
        if (exact != NULL) {
            ucs_advise_huge(buffer_of(exact), (size_t)used * unit);
            memcpy(buffer_of(exact), buffer_of(obj), (size_t)used * unit);
        }
        Py_DECREF(obj);
        return exact;
    }
    if (bytes) {
        return _PyBytes_Resize(&obj, used) < 0 ? NULL : obj; /* obj is released on failure */
    }
    if (PyUnicode_Resize(&obj, used) < 0) {
        Py_DECREF(obj);
        return NULL;
    }
    return obj;
}

void ucs_advise_huge(void *p, size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (n < 2 * HUGE_PAGE) {
        return;
    }
    /* The first and last 2 MiB boundaries inside the buffer, as offsets. */
    const uintptr_t at = (uintptr_t)p;
    const size_t from = (size_t)(((at + HUGE_PAGE - 1) & ~(uintptr_t)(HUGE_PAGE - 1)) - at);
    const size_t to = (size_t)(((at + n) & ~(uintptr_t)(HUGE_PAGE - 1)) - at);
    if (to > from) {
        /* A hint: failure changes nothing. */
        (void)madvise((char *)p + from, to - from, MADV_HUGEPAGE);
    }
#else
    (void)p;
    (void)n;
#endif
}

enum stop { STOP_DONE, STOP_WIDER, STOP_INVALID };

/* The most bytes of colour sequences between the halves of a character. */
#define COLOUR_MAX (CB5_MAX_HELD - 1)

/* The length of the colour sequences at p[0, n), p[0] being ESC, when they
 * are finished and followed by a byte other than ESC before p[n]: ESC [,
 * parameter bytes 30..3F, intermediate bytes 20..2F and a final byte 40..7E,
 * one or more times, in COLOUR_MAX bytes at most. 0 when they are not (or
 * not yet): the library then decides. */
static size_t colour_run(const unsigned char *p, size_t n) {
    const size_t limit = n < COLOUR_MAX ? n : COLOUR_MAX;
    size_t j = 0;
    while (j < n && p[j] == 0x1B) {
        size_t k = j + 1;
        if (k >= limit || p[k] != '[') {
            return 0;
        }
        ++k;
        while (k < limit && p[k] >= 0x30 && p[k] <= 0x3F) {
            ++k;
        }
        while (k < limit && p[k] >= 0x20 && p[k] <= 0x2F) {
            ++k;
        }
        if (k >= limit || p[k] < 0x40 || p[k] > 0x7E) {
            return 0;
        }
        j = k + 1;
    }
    return j < n ? j : 0;
}

/* One conversion into a str's units. */
typedef struct {
    const Table *t;
    cb5_table table;
    cb5_errors errors;
    const unsigned char *end; /* the end of the input */
    int last;                 /* the input ends there */
    cb5_decoder tail;         /* holds what the end leaves, once ended */
    int ended;                /* a stretch reached the end */
    void *data;               /* the units, of kind 2 or 4 */
    Py_ssize_t used;          /* units written */
    unsigned bits;            /* the OR of characters written: 0x100 or above when
                                 one is; perhaps less, then finish looks again */
} Fill;

/* Writes character c as unit k of data, of kind 2 or 4. */
static inline void put(void *data, int kind, Py_ssize_t k, Py_UCS4 c) {
    if (kind == 2) {
        ((Py_UCS2 *)data)[k] = (Py_UCS2)c;
    } else {
        ((Py_UCS4 *)data)[k] = c;
    }
}

/* Converts the stretch at *pp with the library and reads its UTF-8 into the
 * units: STOP_DONE with *pp moved past what it converted; STOP_WIDER, with
 * nothing done, when kind is 2 and a character beyond U+FFFF came out;
 * STOP_INVALID for a unit with no character (CB5_STRICT). */
static enum stop stretch(Fill *f, int kind, const unsigned char **pp) {
    const unsigned char *p = *pp;
    const size_t n = (size_t)(f->end - p);
    const size_t take = n < STRETCH ? n : STRETCH;
    const int ends = take == n;
    cb5_decoder d;
    cb5_decoder_init(&d, f->table, f->errors);
    char buf[STRETCH_ROOM];
    const cb5_result r =
        cb5_decoder_decode(&d, (const char *)p, take, buf, sizeof buf, ends && f->last);
    if (r.status != CB5_OK) {
        return STOP_INVALID;
    }
    unsigned top = 0;
    for (size_t k = 0; k < r.written; ++k) {
        const unsigned b = (unsigned char)buf[k];
        top = b > top ? b : top;
    }
    if (kind == 2 && top >= 0xF0) {
        return STOP_WIDER;
    }
    f->bits |= top >= 0xC4 ? 0x100u : top >= 0x80 ? 0x80u : 0u;
    Py_UCS4 wider = 0;
    utf8_decode(kind, f->data, &f->used, kind == 2 ? 0xFFFF : 0x10FFFF, (const unsigned char *)buf,
                r.written, &wider);
    if (ends) {
        f->tail = d;
        f->ended = 1;
        *pp = f->end;
    } else {
        *pp = p + r.read - d.held_length;
    }
    return STOP_DONE;
}

/* Unit k of data, of kind 2 or 4. */
static inline void *unit_at(void *data, int kind, Py_ssize_t k) {
    return kind == 2 ? (void *)((Py_UCS2 *)data + k) : (void *)((Py_UCS4 *)data + k);
}

#if defined(__SSE2__)
/* The units of the eight pairs of x (a lead byte at each even offset; only the
 * table is looked at, not whether the byte is one), of kind 2 or 4, read one
 * by one (faster than a gather) and written at o, which has room for eight.
 * Returns the pairs with no unit of that kind (2: 0 or a special; 4: 0 or two
 * characters), both bits of pair k in the 16-bit mask, and the first unit in
 * *first. */
static inline __attribute__((always_inline)) unsigned eight_pairs(const Table *t, const int kind,
                                                                  __m128i x, void *o,
                                                                  Py_UCS4 *first) {
    const __m128i zero = _mm_setzero_si128();
    Py_UCS2 at[8];
    _mm_storeu_si128((__m128i *)at,
                     _mm_and_si128(_mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)),
                                   _mm_set1_epi16(0x7FFF)));
    if (kind == 2) {
        /* The units gathered in two 64-bit words: eight 2-byte stores read
         * back as one vector would wait for the stores to leave. */
        uint64_t half[2];
        for (int h = 0; h < 2; ++h) {
            const Py_UCS2 *const k = at + (ptrdiff_t)4 * h;
            half[h] = (uint64_t)t->units[k[0]] | (uint64_t)t->units[k[1]] << 16 |
                      (uint64_t)t->units[k[2]] << 32 | (uint64_t)t->units[k[3]] << 48;
        }
        const __m128i v = _mm_set_epi64x((long long)half[1], (long long)half[0]);
        _mm_storeu_si128((__m128i *)o, v);
        *first = (Py_UCS2)half[0];
        return (unsigned)_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi16(v, zero),
                         _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16((short)0xF800)),
                                         _mm_set1_epi16((short)SPECIAL_BASE))));
    }
    /* The characters themselves, those beyond U+FFFF too. */
    Py_UCS4 got[8];
    for (int k = 0; k < 8; ++k) {
        got[k] = t->wide[at[k]];
    }
    const __m128i w0 = _mm_loadu_si128((const __m128i *)got);
    const __m128i w1 = _mm_loadu_si128((const __m128i *)(got + 4));
    _mm_storeu_si128((__m128i *)o, w0);
    _mm_storeu_si128((__m128i *)o + 1, w1);
    *first = got[0];
    const __m128i ones = _mm_cmpeq_epi32(zero, zero);
    return (unsigned)_mm_movemask_epi8(
        _mm_packs_epi32(_mm_or_si128(_mm_cmpeq_epi32(w0, zero), _mm_cmpeq_epi32(w0, ones)),
                        _mm_or_si128(_mm_cmpeq_epi32(w1, zero), _mm_cmpeq_epi32(w1, ones))));
}
#endif

#if defined(UCS_AVX512)
/* 0, 1, ..., 63. */
static const unsigned char iota64[64] __attribute__((aligned(64))) = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

/* Lane k of 16 of a 512-bit vector. */
UCS_AVX512_TARGET static inline __attribute__((always_inline)) __m128i lanes128(__m512i v, int k) {
    return k == 0   ? _mm512_castsi512_si128(v)
           : k == 1 ? _mm512_extracti32x4_epi32(v, 1)
           : k == 2 ? _mm512_extracti32x4_epi32(v, 2)
                    : _mm512_extracti32x4_epi32(v, 3);
}

/* Writes the 64 bytes of v, all below 0x80, as units of kind at o. */
UCS_AVX512_TARGET static inline __attribute__((always_inline)) void put_ascii64(void *o, int kind,
                                                                                __m512i v) {
    if (kind == 2) {
        _mm512_storeu_si512(o, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
        _mm512_storeu_si512((Py_UCS2 *)o + 32,
                            _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
    } else {
        for (int k = 0; k < 4; ++k) {
            _mm512_storeu_si512((Py_UCS4 *)o + (ptrdiff_t)16 * k,
                                _mm512_cvtepu8_epi32(lanes128(v, k)));
        }
    }
}

/* The units of the pairs index[k] ((lead << 8 | trail) - 0x8000) in the lanes
 * of mask, of kind 2 or 4, and in *found those that have one; the other
 * lanes 0. */
UCS_AVX512_TARGET static inline __attribute__((always_inline)) void gather_units(
    const Table *t, const int kind, __mmask16 mask, __m512i index, __m512i *units,
    __mmask16 *found) {
    if (kind == 2) {
        const __m512i got = _mm512_and_si512(
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, index, t->units, 2),
            _mm512_set1_epi32(0xFFFF));
        *found = _mm512_test_epi32_mask(got, got) &
                 _mm512_cmpneq_epi32_mask(_mm512_and_si512(got, _mm512_set1_epi32(0xF800)),
                                          _mm512_set1_epi32((int)SPECIAL_BASE));
        *units = got;
    } else {
        const __m512i got =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, index, t->wide, 4);
        *found = _mm512_test_epi32_mask(got, got) &
                 _mm512_cmpneq_epi32_mask(got, _mm512_set1_epi32((int)TWO_CHARACTERS));
        *units = got;
    }
}

/* Writes up to 64 characters at o as units of kind 2 or 4: character k is
 * firsts[k] (ASCII) when bit k of is_pair is 0, else the next of the pairs'
 * units (up to 16, in the lanes of pairs). */
UCS_AVX512_TARGET static inline __attribute__((always_inline)) void put_in_order(
    void *o, const int kind, __m512i firsts, uint64_t is_pair, __m512i pairs) {
    if (kind == 2) {
        const __m512i units = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(pairs));
        const unsigned low = (unsigned)__builtin_popcount((uint32_t)is_pair);
        const __m512i rest = _mm512_permutexvar_epi16(
            _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm256_load_si256((const __m256i *)iota64)),
                             _mm512_set1_epi16((short)low)),
            units);
        _mm512_storeu_si512(
            o, _mm512_mask_expand_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(firsts)),
                                        (__mmask32)is_pair, units));
        _mm512_storeu_si512(
            (Py_UCS2 *)o + 32,
            _mm512_mask_expand_epi16(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(firsts, 1)),
                                     (__mmask32)(is_pair >> 32), rest));
    } else {
        const __m512i iota32 = _mm512_cvtepu8_epi32(_mm_load_si128((const __m128i *)iota64));
        unsigned before = 0;
        for (int k = 0; k < 4; ++k) {
            const __mmask16 mine = (__mmask16)(is_pair >> (16 * k));
            const __m512i from = _mm512_permutexvar_epi32(
                _mm512_add_epi32(iota32, _mm512_set1_epi32((int)before)), pairs);
            _mm512_storeu_si512(
                (Py_UCS4 *)o + (ptrdiff_t)16 * k,
                _mm512_mask_expand_epi32(_mm512_cvtepu8_epi32(lanes128(firsts, k)), mine, from));
            before += (unsigned)__builtin_popcount(mine);
        }
    }
}

/* The fast loop of the units of kind (2 or 4), over 64 bytes at a time:
 * ASCII, and the pairs that have a unit of that kind (2: below U+10000 and
 * not a special; 4: one character). From *pp, with *usedp units written;
 * moves both past what it converted and ORs the units into *bits (a hint, as
 * Fill's). Stops in front of a character it does not take, or when fewer than
 * 64 bytes are left. */
UCS_AVX512_TARGET static inline __attribute__((always_inline)) void fill_avx512(
    const Table *t, const int kind, const unsigned char **pp, const unsigned char *end, void *data,
    Py_ssize_t *usedp, unsigned *bits) {
    const unsigned char *p = *pp;
    Py_ssize_t used = *usedp;
    const __m512i iota = _mm512_load_si512((const void *)iota64);
    const uint64_t even = 0x5555555555555555u;
    __m512i seen = _mm512_setzero_si512();
    unsigned seen_here = 0;
    while (end - p >= 64) {
        const __m512i v = _mm512_loadu_si512((const void *)p);
        const uint64_t high = _mm512_movepi8_mask(v);
        void *const o = unit_at(data, kind, used);
        const unsigned ascii = high != 0 ? (unsigned)__builtin_ctzll(high) : 64u;
        if (ascii >= 16) {
            put_ascii64(o, kind, v);
            used += ascii;
            p += ascii;
            continue;
        }
        if ((high & 0xFFFF & even) == (0xFFFF & even)) {
            /* A lead byte at each even offset of 16: eight pairs at a time
             * while they go on so (the trails may be anything: the table
             * tells), and at a line end the pairs in front of it with the
             * ASCII after them. Only the pairs taken count in bad. */
            size_t pairs = 8;
            for (;;) {
                Py_UCS4 first;
                const unsigned bad = eight_pairs(t, kind, _mm_loadu_si128((const __m128i *)p),
                                                 unit_at(data, kind, used), &first) &
                                     ((1u << (2 * pairs)) - 1);
                /* A hint: finish looks again when it is below 0x100. Only a
                 * unit taken counts: one beyond the 1-byte kind that is not
                 * (the scalar path takes its bytes again, which another
                 * thread may have changed meanwhile) would leave a str of
                 * the 2-byte kind with no such character. */
                seen_here |= (bad & 3u) == 0 ? (unsigned)first : 0u;
                if (bad != 0) {
                    const unsigned n = (unsigned)__builtin_ctz(bad) / 2;
                    used += n;
                    p += (size_t)2 * n;
                    goto stopped;
                }
                /* The step depends on the bytes alone, not on the table. */
                used += (Py_ssize_t)pairs;
                p += 2 * pairs;
                if (pairs < 8) {
                    /* A line end: the ASCII after the pairs, in the same step. */
                    const __m512i after = _mm512_loadu_si512((const void *)p);
                    const uint64_t high_after = _mm512_movepi8_mask(after);
                    const unsigned ascii_after =
                        high_after != 0 ? (unsigned)__builtin_ctzll(high_after) : 64u;
                    put_ascii64(unit_at(data, kind, used), kind, after);
                    used += ascii_after;
                    p += ascii_after;
                }
                if (end - p < 16) {
                    break;
                }
                /* Eight pairs again, or those in front of the first byte
                 * below 0x80 at an even offset, where 64 bytes follow them. */
                const unsigned m =
                    (unsigned)_mm_movemask_epi8(_mm_loadu_si128((const __m128i *)p)) & 0x5555;
                if (m == 0x5555) {
                    pairs = 8;
                    continue;
                }
                pairs = (size_t)__builtin_ctz(~m & 0x5555) / 2;
                if (pairs == 0 || (size_t)(end - p) < 2 * pairs + 64) {
                    break;
                }
            }
            continue;
        }
        /* Lead bytes: at even offsets in the runs of high bytes (a lead byte
         * takes the byte after it whatever it is, so a byte below 0x80 after
         * an odd number of them is a trail). The runs that start at an even
         * offset are cleared by adding their first bits. */
        const uint64_t starts = high & ~(high << 1);
        const uint64_t odd_runs = (high + (starts & even)) & high;
        const uint64_t leads_all = ((high & ~odd_runs) & even) | (odd_runs & ~even);
        /* A lead byte at 63 waits for the next block. */
        const uint64_t cut = leads_all >> 63;
        const uint64_t leads = leads_all & ~(cut << 63);
        const uint64_t firsts = ~(leads << 1) & ~(cut << 63);
        /* The first sixteen lead bytes, and the ASCII among and after them:
         * up to the seventeenth. */
        const unsigned lead_count = (unsigned)__builtin_popcountll(leads);
        const uint64_t seventeenth = _pdep_u64((uint64_t)1 << 16, leads);
        const unsigned reach =
            seventeenth != 0 ? (unsigned)__builtin_ctzll(seventeenth) : 64 - (unsigned)cut;
        const uint64_t chars = reach == 64 ? firsts : firsts & (((uint64_t)1 << reach) - 1);
        const __m512i at = _mm512_maskz_compress_epi8(leads, iota);
        const __m512i b0 =
            _mm512_cvtepu8_epi32(_mm512_castsi512_si128(_mm512_permutexvar_epi8(at, v)));
        const __m512i b1 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(
            _mm512_permutexvar_epi8(_mm512_add_epi8(at, _mm512_set1_epi8(1)), v)));
        const __m512i index = _mm512_sub_epi32(_mm512_or_si512(_mm512_slli_epi32(b0, 8), b1),
                                               _mm512_set1_epi32(0x8000));
        const __mmask16 want = (__mmask16)(lead_count >= 16 ? 0xFFFFu : (1u << lead_count) - 1u);
        __m512i got;
        __mmask16 found;
        gather_units(t, kind, want, index, &got, &found);
        put_in_order(o, kind, _mm512_maskz_compress_epi8(chars, v), _pext_u64(leads, chars), got);
        if (found == want) {
            /* The step depends on the bytes alone, not on the table. */
            seen = _mm512_or_si512(seen, got);
            used += __builtin_popcountll(chars);
            p += reach;
            continue;
        }
        /* Up to the first pair with no unit. */
        const unsigned n = (unsigned)__builtin_ctz(~(unsigned)found);
        seen = _mm512_mask_or_epi32(seen, (__mmask16)((1u << n) - 1u), seen, got);
        const unsigned stop = (unsigned)__builtin_ctzll(_pdep_u64((uint64_t)1 << n, leads));
        used += __builtin_popcountll(firsts & (((uint64_t)1 << stop) - 1));
        p += stop;
        break;
    }
stopped:
    *bits |= seen_here | (unsigned)_mm512_reduce_or_epi32(seen);
    *pp = p;
    *usedp = used;
}

/* fill_avx512 for kind 2 or 4. */
UCS_AVX512_TARGET static void fill_kind_avx512(const Table *t, int kind, const unsigned char **pp,
                                               const unsigned char *end, void *data,
                                               Py_ssize_t *usedp, unsigned *bits) {
    if (kind == 2) {
        fill_avx512(t, 2, pp, end, data, usedp, bits);
    } else {
        fill_avx512(t, 4, pp, end, data, usedp, bits);
    }
}
#endif

/* Converts from *pp to the end into units of kind (2 or 4; a constant where
 * it is inlined), which have room for a unit for each byte left. Returns as
 * stretch does, *pp where it stopped. */
static inline __attribute__((always_inline)) enum stop fill_kind(Fill *f, const int kind,
                                                                 const unsigned char **pp) {
    const Py_UCS2 *const units = f->t->units;
    const unsigned char *p = *pp;
    const unsigned char *const end = f->end;
    void *const data = f->data;
    Py_ssize_t used = f->used;
    unsigned bits = f->bits;
    enum stop stop = STOP_DONE;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i lead_min = _mm_set1_epi16(0x80);
#endif
#if defined(UCS_AVX512)
    const int avx512 = ucs_avx512();
#endif
    while (p < end) {
#if defined(UCS_AVX512)
        if (avx512 && end - p >= 64) {
            fill_kind_avx512(f->t, kind, &p, end, data, &used, &bits);
            if (p == end) {
                break;
            }
        }
#endif
#if defined(__SSE2__)
        if (end - p >= 16) {
            const __m128i x = _mm_loadu_si128((const __m128i *)p);
            const unsigned high = (unsigned)_mm_movemask_epi8(x);
            if ((high & 1u) == 0) {
                /* ASCII: 16 units, of which the bytes before the first byte
                 * 0x80 or above count. */
                const unsigned n = high == 0 ? 16u : (unsigned)__builtin_ctz(high);
                const __m128i lo = _mm_unpacklo_epi8(x, zero);
                const __m128i hi = _mm_unpackhi_epi8(x, zero);
                if (kind == 2) {
                    Py_UCS2 *o = (Py_UCS2 *)data + used;
                    _mm_storeu_si128((__m128i *)o, lo);
                    _mm_storeu_si128((__m128i *)(o + 8), hi);
                } else {
                    Py_UCS4 *o = (Py_UCS4 *)data + used;
                    _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi16(lo, zero));
                    _mm_storeu_si128((__m128i *)(o + 4), _mm_unpackhi_epi16(lo, zero));
                    _mm_storeu_si128((__m128i *)(o + 8), _mm_unpacklo_epi16(hi, zero));
                    _mm_storeu_si128((__m128i *)(o + 12), _mm_unpackhi_epi16(hi, zero));
                }
                used += n;
                p += n;
                continue;
            }
            /* Up to eight pairs: each lead byte 81..FF at an even offset
             * whose pair has a unit of the kind. */
            const unsigned lead_ok =
                (unsigned)_mm_movemask_epi8(_mm_cmpgt_epi16(_mm_and_si128(x, low), lead_min));
            Py_UCS4 first;
            const unsigned ok =
                lead_ok & ~eight_pairs(f->t, kind, x, unit_at(data, kind, used), &first);
            if (ok == 0xFFFFu) {
                /* The step depends on the bytes alone, not on the table. */
                if (kind == 2) {
                    bits |= (unsigned)first; /* a hint, as above */
                }
                used += 8;
                p += 16;
                continue;
            }
            const unsigned n = (unsigned)__builtin_ctz(~ok) / 2;
            if (n != 0) {
                if (kind == 2) {
                    bits |= (unsigned)first; /* a hint, as above */
                }
                used += n;
                p += 2 * (size_t)n;
                continue;
            }
        }
#endif
        /* One unit. */
        const unsigned b = p[0];
        if (b < 0x80) {
            put(data, kind, used++, b);
            ++p;
            continue;
        }
        if (end - p >= 2) {
            const unsigned v = units[(b << 8 | p[1]) - 0x8000u];
            if (v != 0 && (v & 0xF800u) != SPECIAL_BASE) {
                put(data, kind, used++, v);
                bits |= v;
                p += 2;
                continue;
            }
            if (v != 0) {
                const Py_UCS4 c1 = f->t->first[v - SPECIAL_BASE];
                const Py_UCS4 c2 = f->t->second[v - SPECIAL_BASE];
                if (kind == 2 && c1 > 0xFFFF) {
                    stop = STOP_WIDER;
                    break;
                }
                put(data, kind, used++, c1);
                if (c2 != 0) {
                    put(data, kind, used++, c2);
                }
                bits |= c1 | c2 | 0x100u;
                p += 2;
                continue;
            }
            if (p[1] == 0x1B) {
                /* A character whose halves have colour sequences between
                 * them: the character, then the sequences. */
                const size_t run = colour_run(p + 1, (size_t)(end - p - 1));
                const unsigned v2 = run != 0 ? units[(b << 8 | p[1 + run]) - 0x8000u] : 0;
                const int special = (v2 & 0xF800u) == SPECIAL_BASE;
                /* One character (beyond U+FFFF for a special); two are left
                 * to the library. */
                if (v2 != 0 && (!special || f->t->second[v2 - SPECIAL_BASE] == 0)) {
                    const Py_UCS4 c = special ? f->t->first[v2 - SPECIAL_BASE] : v2;
                    if (kind == 2 && c > 0xFFFF) {
                        stop = STOP_WIDER;
                        break;
                    }
                    put(data, kind, used++, c);
                    bits |= c | (special ? 0x100u : 0u);
                    for (size_t k = 1; k <= run; ++k) {
                        put(data, kind, used++, p[k]);
                    }
                    p += run + 2;
                    continue;
                }
            }
        }
        f->used = used;
        f->bits = bits;
        stop = stretch(f, kind, &p);
        used = f->used;
        bits = f->bits;
        if (stop != STOP_DONE) {
            break;
        }
    }
    f->used = used;
    f->bits = bits;
    *pp = p;
    return stop;
}

static enum stop fill_ucs2(Fill *f, const unsigned char **pp) { return fill_kind(f, 2, pp); }

static enum stop fill_ucs4(Fill *f, const unsigned char **pp) { return fill_kind(f, 4, pp); }

/* The offset of the first byte 0x80 or above in p[0, n), or n. */
static size_t ascii_length(const unsigned char *p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
        const unsigned high =
            (unsigned)_mm_movemask_epi8(_mm_loadu_si128((const __m128i *)(p + i)));
        if (high != 0) {
            return i + (unsigned)__builtin_ctz(high);
        }
    }
#endif
    while (i < n && p[i] < 0x80) {
        ++i;
    }
    return i;
}

/* A new str of cap units of kind (2 or 4), holding the first used units of
 * old (of kind 2) when old is not NULL. */
static PyObject *make_str(Py_ssize_t cap, int kind, PyObject *old, Py_ssize_t used) {
    PyObject *str = PyUnicode_New(cap, kind == 2 ? 0xFFFF : 0x10FFFF);
    if (str == NULL) {
        return NULL;
    }
    ucs_advise_huge(PyUnicode_DATA(str), (size_t)cap * (size_t)kind);
    if (old != NULL) {
        const Py_UCS2 *from = PyUnicode_2BYTE_DATA(old);
        Py_UCS4 *to = PyUnicode_4BYTE_DATA(str);
        for (Py_ssize_t k = 0; k < used; ++k) {
            to[k] = from[k];
        }
    }
    return str;
}

/* The str of the first used units of str (kind 2 or 4): cut, or copied to
 * the 1-byte kind when every character is below U+0100. bits is at least
 * 0x100 only when some character is; below it, the units are looked at. */
static PyObject *finish(PyObject *str, Py_ssize_t used, unsigned bits) {
    if (PyUnicode_KIND(str) == PyUnicode_2BYTE_KIND && bits < 0x100) {
        const Py_UCS2 *units = PyUnicode_2BYTE_DATA(str);
        for (Py_ssize_t k = 0; k < used; ++k) {
            bits |= units[k];
        }
    }
    if (PyUnicode_KIND(str) == PyUnicode_2BYTE_KIND && bits < 0x100) {
        PyObject *narrow = PyUnicode_New(used, bits < 0x80 ? 0x7F : 0xFF);
        if (narrow != NULL) {
            const Py_UCS2 *from = PyUnicode_2BYTE_DATA(str);
            Py_UCS1 *to = PyUnicode_1BYTE_DATA(narrow);
            for (Py_ssize_t k = 0; k < used; ++k) {
                to[k] = (Py_UCS1)from[k];
            }
        }
        Py_DECREF(str);
        return narrow;
    }
    return ucs_cut(str, used);
}

PyObject *ucs_decode(cb5_decoder *d, const char *src, size_t len, int last, int *redo) {
    *redo = 0;
    const Table *t = table_of(d->table);
    if (t == NULL) {
        return NULL;
    }
    const cb5_decoder saved = *d;
    const unsigned char *p = (const unsigned char *)src;
    const unsigned char *const end = p + len;
    /* The bytes d holds, with the first bytes of src: the library's. */
    char head[STRETCH_ROOM + 16];
    size_t head_length = 0;
    if (d->held_length != 0) {
        const size_t take = len < STRETCH ? len : STRETCH;
        const cb5_result r =
            cb5_decoder_decode(d, src, take, head, sizeof head, last && take == len);
        if (r.status != CB5_OK) {
            *d = saved;
            *redo = r.status == CB5_INVALID;
            if (!*redo) {
                PyErr_SetString(PyExc_SystemError, "convertbig5: converter refused its arguments");
            }
            return NULL;
        }
        head_length = r.written;
        if (take == len) {
            return PyUnicode_DecodeUTF8(head, (Py_ssize_t)head_length, NULL);
        }
        p += take - d->held_length;
    }
    const size_t rest = (size_t)(end - p);
    if (head_length == 0 && ascii_length(p, rest) == rest) {
        PyObject *str = PyUnicode_New((Py_ssize_t)rest, 0x7F);
        if (str != NULL) {
            ucs_advise_huge(PyUnicode_DATA(str), rest);
            memcpy(PyUnicode_1BYTE_DATA(str), p, rest);
            cb5_decoder_init(d, (cb5_table)saved.table, (cb5_errors)saved.errors);
            d->position = saved.position + saved.held_length + len;
        }
        return str;
    }
    Fill f;
    memset(&f, 0, sizeof f);
    f.t = t;
    f.table = (cb5_table)saved.table;
    f.errors = (cb5_errors)saved.errors;
    f.end = end;
    f.last = last;
    unsigned head_top = 0;
    for (size_t k = 0; k < head_length; ++k) {
        const unsigned b = (unsigned char)head[k];
        head_top = b > head_top ? b : head_top;
    }
    const Py_ssize_t cap = (Py_ssize_t)(head_length + rest);
    int kind = head_top >= 0xF0 ? 4 : 2;
    PyObject *str = make_str(cap, kind, NULL, 0);
    if (str == NULL) {
        return NULL;
    }
    f.data = PyUnicode_DATA(str);
    if (head_length != 0) {
        Py_UCS4 wider = 0;
        f.bits = head_top >= 0xC4 ? 0x100u : head_top >= 0x80 ? 0x80u : 0u;
        utf8_decode(kind, f.data, &f.used, kind == 2 ? 0xFFFF : 0x10FFFF,
                    (const unsigned char *)head, head_length, &wider);
    }
    for (;;) {
        enum stop stop;
        if (rest >= NOGIL_MIN) {
            Py_BEGIN_ALLOW_THREADS;
            stop = kind == 2 ? fill_ucs2(&f, &p) : fill_ucs4(&f, &p);
            Py_END_ALLOW_THREADS;
        } else {
            stop = kind == 2 ? fill_ucs2(&f, &p) : fill_ucs4(&f, &p);
        }
        if (stop == STOP_DONE) {
            break;
        }
        if (stop == STOP_INVALID) {
            Py_DECREF(str);
            *d = saved;
            *redo = 1;
            return NULL;
        }
        /* A character beyond U+FFFF: the 4-byte kind from here on. */
        PyObject *wide = make_str(cap, 4, str, f.used);
        Py_DECREF(str);
        if (wide == NULL) {
            return NULL;
        }
        str = wide;
        kind = 4;
        f.data = PyUnicode_DATA(str);
    }
    if (f.ended) {
        *d = f.tail;
    } else {
        cb5_decoder_init(d, f.table, f.errors);
    }
    d->position = saved.position + saved.held_length + len - d->held_length;
    return finish(str, f.used, f.bits);
}
