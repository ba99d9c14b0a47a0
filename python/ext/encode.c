/* encode.c: a str to Big5 bytes (encode.h). */
#include "encode.h"

#include <stdint.h>
#include <string.h>

#include "convertbig5.h"
#include "errors.h"
#include "pool.h"
#include "threads.h"
#include "ucs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define TABLE_COUNT 3
#define BMP 0x10000u
/* The code points beyond U+FFFF that are looked up in a table; the library
 * is asked about each one above them. */
#define ASTRAL_FIRST 0x10000u
#define ASTRAL_END 0x40000u
#define FIRSTS_MAX 8
#define PAIRS_MAX 32
#define BOM 0xFEFFu
/* Stretches of at least this many characters are encoded without the GIL. */
#define NOGIL_MIN ((size_t)1 << 16)

typedef struct {
    /* The code of each code point, its two bytes in the order they are
     * written (so a 2-byte store writes it); for ASCII its byte and a byte
     * that the next one overwrites; 0: decided one character at a time (no
     * code, a first of a pair, U+FEFF). */
    uint16_t wire[BMP];
    uint16_t *wide; /* wire and the same for ASTRAL_FIRST..ASTRAL_END (one table for the
                       4-byte kind), or NULL until such a str comes */
    int firsts;
    Py_UCS4 first[FIRSTS_MAX];
    uint16_t first_wire[FIRSTS_MAX]; /* the code of the first alone */
    int pairs;
    Py_UCS4 pair_first[PAIRS_MAX];
    Py_UCS4 pair_second[PAIRS_MAX];
    uint16_t pair_wire[PAIRS_MAX];
} Table;

static Table *tables[TABLE_COUNT];

static uint16_t wire_of(const unsigned char *code) {
    uint16_t w;
    memcpy(&w, code, sizeof w);
    return w;
}

/* The UTF-8 of c (no surrogate) in u; returns its length. */
static size_t utf8_of(Py_UCS4 c, unsigned char *u) {
    if (c < 0x80) {
        u[0] = (unsigned char)c;
        return 1;
    }
    if (c < 0x800) {
        u[0] = (unsigned char)(0xC0 | c >> 6);
        u[1] = (unsigned char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        u[0] = (unsigned char)(0xE0 | c >> 12);
        u[1] = (unsigned char)(0x80 | (c >> 6 & 0x3F));
        u[2] = (unsigned char)(0x80 | (c & 0x3F));
        return 3;
    }
    u[0] = (unsigned char)(0xF0 | c >> 18);
    u[1] = (unsigned char)(0x80 | (c >> 12 & 0x3F));
    u[2] = (unsigned char)(0x80 | (c >> 6 & 0x3F));
    u[3] = (unsigned char)(0x80 | (c & 0x3F));
    return 4;
}

static int is_surrogate(Py_UCS4 c) { return (c & 0xFFFFF800u) == 0xD800u; }

/* What the library writes for c alone in the middle of a stream: 1 and its
 * code in *wire, 2 (and the code of c alone) when c waits for a character
 * that may complete a pair, 0 for no code. A code that reads back as another
 * character (a one-way row, which CB5_STRICT stops at) is a code: the codecs
 * write it, as Python's own codecs write theirs. */
static int library_code(int table, Py_UCS4 c, uint16_t *wire) {
    if (is_surrogate(c) || c < 0x80 || c > 0x10FFFF) {
        return 0;
    }
    unsigned char u[8];
    unsigned char out[8];
    cb5_encoder e;
    cb5_encoder_init(&e, (cb5_table)table, CB5_REPLACE);
    /* A character in front, so that c is not the start of the stream; '?'
     * for no code makes the output one byte shorter than a code's. */
    u[0] = 'a';
    const size_t len = 1 + utf8_of(c, u + 1);
    cb5_result r = cb5_encoder_encode(&e, (const char *)u, len, (char *)out, sizeof out, 0);
    if (r.status != CB5_OK) {
        return 0;
    }
    if (r.written == 3) {
        *wire = wire_of(out + 1);
        return 1;
    }
    if (r.written != 1 || e.held_length == 0) {
        return 0;
    }
    r = cb5_encoder_encode(&e, NULL, 0, (char *)out, sizeof out, 1);
    if (r.status != CB5_OK || r.written != 2) {
        return 0;
    }
    *wire = wire_of(out);
    return 2;
}

/* The code of first followed by second, from the library: 0 when the two
 * have none as a pair. */
static uint16_t library_pair(int table, Py_UCS4 first, Py_UCS4 second) {
    unsigned char u[8];
    unsigned char out[8];
    size_t len = utf8_of(first, u);
    len += utf8_of(second, u + len);
    const cb5_result r =
        cb5_encode((cb5_table)table, CB5_STRICT, (const char *)u, len, (char *)out, sizeof out);
    return r.status == CB5_OK && r.read == len && r.written == 2 ? wire_of(out) : 0;
}

static const Table *table_get(int table) {
    if (table < 0 || table >= TABLE_COUNT) {
        PyErr_Format(PyExc_ValueError, "unknown table %d", table);
        return NULL;
    }
    if (tables[table] != NULL) {
        return tables[table];
    }
    Table *t = PyMem_RawCalloc(1, sizeof *t);
    if (t == NULL) {
        PyErr_NoMemory();
        return NULL;
    }
    for (Py_UCS4 c = 0; c < 0x80; ++c) {
        /* The byte, and one that the next character overwrites: not 0, so
         * that the value is not 0 for U+0000 either. */
        const unsigned char ascii[2] = {(unsigned char)c, 1};
        t->wire[c] = wire_of(ascii);
    }
    for (Py_UCS4 c = 0x80; c < BMP; ++c) {
        uint16_t wire = 0;
        const int kind = library_code(table, c, &wire);
        if (kind == 1) {
            t->wire[c] = wire;
        } else if (kind == 2 && t->firsts < FIRSTS_MAX) {
            t->first[t->firsts] = c;
            t->first_wire[t->firsts++] = wire;
        } else if (kind == 2) {
            PyMem_RawFree(t);
            PyErr_SetString(PyExc_SystemError, "convertbig5: too many pairs in the encoder");
            return NULL;
        }
    }
    for (int f = 0; f < t->firsts; ++f) {
        for (Py_UCS4 s = 0x80; s < BMP; ++s) {
            const uint16_t wire = is_surrogate(s) ? 0 : library_pair(table, t->first[f], s);
            if (wire == 0) {
                continue;
            }
            if (t->pairs == PAIRS_MAX) {
                PyMem_RawFree(t);
                PyErr_SetString(PyExc_SystemError, "convertbig5: too many pairs in the encoder");
                return NULL;
            }
            t->pair_first[t->pairs] = t->first[f];
            t->pair_second[t->pairs] = s;
            t->pair_wire[t->pairs++] = wire;
        }
    }
    tables[table] = t;
    return t;
}

/* Makes the table of the code points up to ASTRAL_END, for a str of the
 * 4-byte kind. Returns 0, or -1 with an exception set. */
static int wide_get(int table, const Table *t) {
    if (t->wide != NULL) {
        return 0;
    }
    /* One slot more, 0: the AVX-512 loop reads four bytes from each slot. */
    uint16_t *wide = PyMem_RawCalloc(ASTRAL_END + 1, sizeof *wide);
    if (wide == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    memcpy(wide, t->wire, sizeof t->wire);
    for (Py_UCS4 c = ASTRAL_FIRST; c < ASTRAL_END; ++c) {
        uint16_t wire = 0;
        if (library_code(table, c, &wire) == 1) {
            wide[c] = wire;
        }
    }
    tables[table]->wide = wide;
    return 0;
}

int encode_is_first(int table, Py_UCS4 c) {
    const Table *t = table_get(table);
    if (t == NULL) {
        return 0;
    }
    for (int f = 0; f < t->firsts; ++f) {
        if (t->first[f] == c) {
            return 1;
        }
    }
    return 0;
}

/* The fast loops: from s[i] on, ASCII copied and codes written to *o until
 * the end or a character that the table does not give (returns its index).
 * o has room for two bytes a character. Eight characters at a time, with no
 * branch on each (ASCII and codes mixed, as in BBS posts, would mispredict):
 * each writes the two bytes of its wire value (an ASCII byte and a 0 that the
 * next one overwrites) and moves on by 1 or 2; a block with a character that
 * stops is done again one character at a time. */
#define BLOCK ((size_t)8)
/* For the loop of each kind and what it calls: made for one kind each. */
#define ALWAYS_INLINE inline __attribute__((always_inline))

/* Eight characters of the 1-byte kind that are all ASCII (1: copied to w),
 * or not (0). */
static ALWAYS_INLINE int block1(const Py_UCS1 *s, unsigned char *w) {
    uint64_t v;
    memcpy(&v, s, 8);
    if ((v & 0x8080808080808080u) != 0) {
        return 0;
    }
    memcpy(w, &v, 8);
    return 1;
}

/* Eight characters of the 2-byte kind that are all ASCII (1), all with a
 * code (2: their codes written), or neither (0: w[0, 16) is garbage). */
static int block2(const Py_UCS2 *s, const uint16_t *wire, unsigned char *w) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128((const __m128i *)(const void *)s);
    const int ascii = _mm_movemask_epi8(
        _mm_cmplt_epi16(_mm_xor_si128(v, _mm_set1_epi16(-0x8000)), _mm_set1_epi16(-0x8000 + 0x80)));
    if (ascii == 0xFFFF) {
        _mm_storel_epi64((__m128i *)(void *)w, _mm_packus_epi16(v, v));
        return 1;
    }
    if (ascii != 0) {
        return 0;
    }
#else
    unsigned high = 0x80;
    for (size_t k = 0; k < BLOCK; ++k) {
        high &= s[k] >= 0x80 ? 0x80u : 0u;
    }
    if (high == 0) {
        return 0;
    }
#endif
    /* Written before they are known to be codes: w has the room, and
     * nothing counts it as written when one is not. */
    unsigned none = 0;
    for (size_t k = 0; k < BLOCK; ++k) {
        const uint16_t e = wire[s[k]];
        none |= (unsigned)(e == 0);
        memcpy(w + 2 * k, &e, 2);
    }
    return none != 0 ? 0 : 2;
}

/* The code of c of the 4-byte kind in wide, with no branch; *stop is set
 * for a character beyond the table. */
static uint16_t wide_code(const uint16_t *wide, Py_UCS4 c, unsigned *stop) {
    *stop |= (unsigned)(c >= ASTRAL_END);
    return wide[c < ASTRAL_END ? c : 0];
}

/* Eight characters of the 4-byte kind, as block2 does them. */
static int block4(const Py_UCS4 *s, const uint16_t *wide, unsigned char *w) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128((const __m128i *)(const void *)s);
    const __m128i b = _mm_loadu_si128((const __m128i *)(const void *)(s + 4));
    const __m128i ab = _mm_or_si128(a, b);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(ab, 7), _mm_setzero_si128())) == 0xFFFF) {
        const __m128i words = _mm_packs_epi32(a, b);
        _mm_storel_epi64((__m128i *)(void *)w, _mm_packus_epi16(words, words));
        return 1;
    }
#endif
    unsigned none = 0;
    for (size_t k = 0; k < BLOCK; ++k) {
        const Py_UCS4 c = s[k];
        const uint16_t e = wide_code(wide, c, &none);
        none |= (unsigned)(e == 0) | (unsigned)(c < 0x80);
        memcpy(w + 2 * k, &e, 2);
    }
    return none != 0 ? 0 : 2;
}

/* The character s[i] of a str of kind. */
static ALWAYS_INLINE Py_UCS4 char_of(const int kind, const void *s, size_t i) {
    return kind == PyUnicode_1BYTE_KIND   ? ((const Py_UCS1 *)s)[i]
           : kind == PyUnicode_2BYTE_KIND ? ((const Py_UCS2 *)s)[i]
                                          : ((const Py_UCS4 *)s)[i];
}

/* The code of c of a str of kind in wire (the 4-byte kind: up to
 * ASTRAL_END, *stop set beyond). */
static ALWAYS_INLINE uint16_t code_of(const int kind, const uint16_t *wire, Py_UCS4 c,
                                      unsigned *stop) {
    return kind == PyUnicode_4BYTE_KIND ? wide_code(wire, c, stop) : wire[c];
}

/* block1, block2 or block4 on the eight characters from s[i]. */
static ALWAYS_INLINE int block_of(const int kind, const void *s, size_t i, const uint16_t *wire,
                                  unsigned char *w) {
    return kind == PyUnicode_1BYTE_KIND   ? block1((const Py_UCS1 *)s + i, w)
           : kind == PyUnicode_2BYTE_KIND ? block2((const Py_UCS2 *)s + i, wire, w)
                                          : block4((const Py_UCS4 *)s + i, wire, w);
}

/* The fast loop of a str of kind (a constant in each caller, so that each
 * kind gets a loop of its own), with wire: the table of its kind. */
static ALWAYS_INLINE size_t fast_kind(const int kind, const void *s, size_t i, size_t n,
                                      const uint16_t *wire, unsigned char **o) {
    unsigned char *w = *o;
    for (;;) {
        while (n - i >= BLOCK) {
            const int whole = block_of(kind, s, i, wire, w);
            if (whole != 0) {
                w += (size_t)whole * BLOCK;
                i += BLOCK;
                continue;
            }
            unsigned char *q = w;
            unsigned stop = 0;
            for (size_t k = 0; k < BLOCK; ++k) {
                const Py_UCS4 c = char_of(kind, s, i + k);
                const uint16_t e = code_of(kind, wire, c, &stop);
                stop |= (unsigned)(e == 0);
                memcpy(q, &e, 2);
                q += 1 + (c >= 0x80);
            }
            if (stop != 0) {
                break;
            }
            w = q;
            i += BLOCK;
        }
        /* One character at a time: to the end, or past a block that stopped. */
        const size_t end = n - i >= BLOCK ? i + BLOCK : n;
        for (; i < end; ++i) {
            const Py_UCS4 c = char_of(kind, s, i);
            unsigned stop = 0;
            const uint16_t e = code_of(kind, wire, c, &stop);
            if (e == 0 || stop != 0) {
                *o = w;
                return i;
            }
            memcpy(w, &e, 2);
            w += 1 + (c >= 0x80);
        }
        if (i == n) {
            *o = w;
            return i;
        }
    }
}

typedef struct {
    PyObject *obj;
    size_t used;
    size_t cap;
} Bytes;

static int bytes_reserve(Bytes *b, size_t n) {
    if (b->obj != NULL && b->cap - b->used >= n) {
        return 0;
    }
    size_t cap = b->used + n;
    cap = cap < 2 * b->cap ? 2 * b->cap : cap;
    if (cap > (size_t)PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
        return -1;
    }
    if (b->obj == NULL) {
        b->obj = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)cap);
        if (b->obj == NULL) {
            return -1;
        }
        ucs_advise_huge(PyBytes_AS_STRING(b->obj), cap);
    } else if (_PyBytes_Resize(&b->obj, (Py_ssize_t)cap) < 0) {
        return -1;
    }
    b->cap = cap;
    return 0;
}

static unsigned char *bytes_at(const Bytes *b) {
    return (unsigned char *)PyBytes_AS_STRING(b->obj) + b->used;
}

static int bytes_put(Bytes *b, const void *p, size_t n) {
    if (bytes_reserve(b, n) < 0) {
        return -1;
    }
    if (n > 0) {
        memcpy(bytes_at(b), p, n);
    }
    b->used += n;
    return 0;
}

static int put_wire(Bytes *b, uint16_t wire) { return bytes_put(b, &wire, 2); }

enum how { HOW_STRICT, HOW_REPLACE, HOW_IGNORE, HOW_HANDLER };

static enum how how_of(const char *errors) {
    if (strcmp(errors, "strict") == 0) {
        return HOW_STRICT;
    }
    if (strcmp(errors, "replace") == 0) {
        return HOW_REPLACE;
    }
    if (strcmp(errors, "ignore") == 0) {
        return HOW_IGNORE;
    }
    return HOW_HANDLER;
}

/* Whether the character c has a code of its own or begins a pair (1), or
 * has no code (0). *wire gets its code (that alone, for a first). */
static int has_code(int table, const Table *t, Py_UCS4 c, uint16_t *wire, int *first) {
    *first = -1;
    if (c < 0x80) {
        *wire = 0;
        return 1;
    }
    if (c < BMP) {
        *wire = t->wire[c];
        if (*wire != 0) {
            return 1;
        }
        for (int f = 0; f < t->firsts; ++f) {
            if (t->first[f] == c) {
                *first = f;
                *wire = t->first_wire[f];
                return 1;
            }
        }
        return 0;
    }
    if (c < ASTRAL_END && t->wide != NULL) {
        *wire = t->wide[c];
        return *wire != 0;
    }
    return library_code(table, c, wire) == 1;
}

/* Writes the replacement of a handler: bytes as they are, a str encoded with
 * the table and "strict" (UnicodeEncodeError for the run of its characters
 * with no code, as Python's own encoders raise it). */
static int put_replacement(Bytes *b, int table, const Table *t, PyObject *replacement) {
    if (PyBytes_Check(replacement)) {
        return bytes_put(b, PyBytes_AS_STRING(replacement), (size_t)PyBytes_GET_SIZE(replacement));
    }
    const int kind = PyUnicode_KIND(replacement);
    const void *data = PyUnicode_DATA(replacement);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(replacement);
    for (Py_ssize_t k = 0; k < n; ++k) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, k);
        uint16_t wire;
        int first;
        if (c < 0x80) {
            const unsigned char byte = (unsigned char)c;
            if (bytes_put(b, &byte, 1) < 0) {
                return -1;
            }
            continue;
        }
        if (!has_code(table, t, c, &wire, &first)) {
            Py_ssize_t end = k + 1;
            while (end < n && !has_code(table, t, PyUnicode_READ(kind, data, end), &wire, &first)) {
                ++end;
            }
            PyObject *exc =
                PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", errors_codec_name(table),
                                      replacement, k, end, "illegal multibyte sequence");
            if (exc != NULL) {
                PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
                Py_DECREF(exc);
            }
            return -1;
        }
        if (first >= 0 && k + 1 < n) {
            const Py_UCS4 second = PyUnicode_READ(kind, data, k + 1);
            for (int p = 0; p < t->pairs; ++p) {
                if (t->pair_first[p] == c && t->pair_second[p] == second) {
                    wire = t->pair_wire[p];
                    ++k;
                    break;
                }
            }
        }
        if (put_wire(b, wire) < 0) {
            return -1;
        }
    }
    return 0;
}

#if defined(UCS_AVX512)
#include <immintrin.h>
#define AVX512_LOOPS 1

/* Writes the units whose lanes are in taken (lane k: its first byte, and its
 * second unless k is in ascii) of units in order to w, exactly those bytes;
 * returns how many. */
UCS_AVX512_TARGET static size_t put_units(__m512i units, uint64_t taken, uint64_t ascii,
                                          unsigned char *w) {
    const uint64_t keep =
        _pdep_u64(taken, 0x5555555555555555u) | _pdep_u64(taken & ~ascii, 0xAAAAAAAAAAAAAAAAu);
    const unsigned bytes = (unsigned)__builtin_popcountll(keep);
    _mm512_mask_storeu_epi8(w, bytes == 64 ? ~(uint64_t)0 : ((uint64_t)1 << bytes) - 1,
                            _mm512_maskz_compress_epi8(keep, units));
    return bytes;
}

/* Writes the lanes of units in front of the first lane in none (not 0) and
 * moves *w and *i past them. */
UCS_AVX512_TARGET static void put_front(__m512i units, uint32_t none, uint64_t ascii,
                                        unsigned char **w, size_t *i) {
    const unsigned take = (unsigned)__builtin_ctz(none);
    *w += put_units(units, ((uint64_t)1 << take) - 1, ascii, *w);
    *i += take;
}

/* The fast loop of the 2-byte kind, 32 characters at a time, their codes read
 * from wire with gathers; stops where fast_kind takes over (fewer than 32
 * characters left, or in front of a character with no code in wire). */
UCS_AVX512_TARGET static size_t fast2_avx512(const Py_UCS2 *s, size_t i, size_t n,
                                             const uint16_t *wire, unsigned char **o) {
    unsigned char *w = *o;
    while (n - i >= 32) {
        const __m512i v = _mm512_loadu_si512((const void *)(s + i));
        const __mmask32 ascii = _mm512_cmplt_epu16_mask(v, _mm512_set1_epi16(0x80));
        if (ascii == 0xFFFFFFFFu) {
            _mm256_storeu_si256((__m256i *)(void *)w, _mm512_cvtepi16_epi8(v));
            w += 32;
            i += 32;
            continue;
        }
        /* Four bytes from each slot: wire[BMP - 1] is followed by the rest of the Table. */
        const __m512i lo = _mm512_i32gather_epi32(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(v)),
                                                  (const void *)wire, 2);
        const __m512i hi = _mm512_i32gather_epi32(
            _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1)), (const void *)wire, 2);
        const __m512i codes = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(lo)),
                                                 _mm512_cvtepi32_epi16(hi), 1);
        const uint32_t none = (uint32_t)(~ascii & _mm512_testn_epi16_mask(codes, codes));
        const __m512i units = _mm512_mask_mov_epi16(codes, ascii, v);
        if (none == 0) {
            /* The step depends on the characters alone, not on the table. */
            w += put_units(units, 0xFFFFFFFFu, ascii, w);
            i += 32;
            continue;
        }
        put_front(units, none, ascii, &w, &i);
        break;
    }
    *o = w;
    return i;
}

/* The same for the 4-byte kind, 16 characters at a time, with wide. */
UCS_AVX512_TARGET static size_t fast4_avx512(const Py_UCS4 *s, size_t i, size_t n,
                                             const uint16_t *wide, unsigned char **o) {
    unsigned char *w = *o;
    while (n - i >= 16) {
        const __m512i v = _mm512_loadu_si512((const void *)(s + i));
        const __mmask16 ascii = _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(0x80));
        if (ascii == 0xFFFFu) {
            _mm_storeu_si128((__m128i *)(void *)w, _mm512_cvtepi32_epi8(v));
            w += 16;
            i += 16;
            continue;
        }
        const __mmask16 known = _mm512_cmplt_epu32_mask(v, _mm512_set1_epi32((int)ASTRAL_END));
        const __m256i codes = _mm512_cvtepi32_epi16(
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), known, v, (const void *)wide, 2));
        const uint32_t none =
            (uint32_t)(~ascii & (_mm256_testn_epi16_mask(codes, codes) | (__mmask16)~known)) &
            0xFFFFu;
        const __m256i units = _mm256_mask_mov_epi16(codes, ascii, _mm512_cvtepi32_epi16(v));
        if (none == 0) {
            /* The step depends on the characters alone, as above. */
            w += put_units(_mm512_castsi256_si512(units), 0xFFFFu, ascii, w);
            i += 16;
            continue;
        }
        put_front(_mm512_castsi256_si512(units), none, ascii, &w, &i);
        break;
    }
    *o = w;
    return i;
}
#endif

/* Runs the fast loop of the str's kind from i; returns where it stopped. */
static size_t fast_run(int kind, const void *data, size_t i, size_t n, const Table *t,
                       unsigned char **o) {
    if (kind == PyUnicode_1BYTE_KIND) {
        return fast_kind(PyUnicode_1BYTE_KIND, data, i, n, t->wire, o);
    }
    if (kind == PyUnicode_2BYTE_KIND) {
#if defined(AVX512_LOOPS)
        if (ucs_avx512()) {
            i = fast2_avx512(data, i, n, t->wire, o);
        }
#endif
        return fast_kind(PyUnicode_2BYTE_KIND, data, i, n, t->wire, o);
    }
#if defined(AVX512_LOOPS)
    if (ucs_avx512()) {
        i = fast4_avx512(data, i, n, t->wide, o);
    }
#endif
    return fast_kind(PyUnicode_4BYTE_KIND, data, i, n, t->wide, o);
}

#if defined(AVX512_LOOPS)
/* The characters of [*a, b) at 0x80 and above, 64 bytes of the str at a
 * time; moves *a to where it stopped (fewer than 64 bytes from b). */
UCS_AVX512_TARGET static size_t count_wide_avx512(int kind, const void *data, size_t *a, size_t b) {
    const size_t step = (size_t)64 / (size_t)kind;
    const char *const bytes = data;
    size_t wide = 0;
    size_t k = *a;
    for (; b - k >= step; k += step) {
        const __m512i v = _mm512_loadu_si512((const void *)(bytes + k * (size_t)kind));
        wide +=
            kind == PyUnicode_1BYTE_KIND ? (size_t)__builtin_popcountll(_mm512_movepi8_mask(v))
            : kind == PyUnicode_2BYTE_KIND
                ? (size_t)__builtin_popcount(_mm512_cmpge_epu16_mask(v, _mm512_set1_epi16(0x80)))
                : (size_t)__builtin_popcount(_mm512_cmpge_epu32_mask(v, _mm512_set1_epi32(0x80)));
    }
    *a = k;
    return wide;
}
#endif

/* The bytes the fast loops write for the characters [a, b): one for ASCII,
 * two for any other (the most that these characters can give but through a
 * handler's replacement). */
static size_t nominal(int kind, const void *data, size_t a, size_t b) {
    size_t wide = 0;
    const size_t n = b - a;
#if defined(AVX512_LOOPS)
    if (ucs_avx512()) {
        wide = count_wide_avx512(kind, data, &a, b);
    }
#endif
    if (kind == PyUnicode_1BYTE_KIND) {
        const Py_UCS1 *s = data;
        for (size_t k = a; k < b; ++k) {
            wide += s[k] >> 7;
        }
    } else if (kind == PyUnicode_2BYTE_KIND) {
        const Py_UCS2 *s = data;
        for (size_t k = a; k < b; ++k) {
            wide += s[k] >= 0x80;
        }
    } else {
        const Py_UCS4 *s = data;
        for (size_t k = a; k < b; ++k) {
            wide += s[k] >= 0x80;
        }
    }
    return n + wide;
}

/* The slack past the nominal bytes that the fast loops may write into (the
 * garbage of a block that stops). */
#define SLACK (BLOCK * 2)

static Py_UCS4 char_at(int kind, const void *data, size_t i) {
    return PyUnicode_READ(kind, data, (Py_ssize_t)i);
}

#if defined(__unix__) || defined(__APPLE__)
/* Large texts on several threads (pool.h), count then fill as threads.h
 * does it: a piece ends after an ASCII character, which no unit of the
 * encoder spans (ASCII is copied; a pair is two characters of 0x80 and
 * above), so each piece gives alone what it gives in the whole text; only the
 * first piece starts the text (its U+FEFF is dropped by the caller). Phase 1
 * encodes each piece a step at a time into a thread's buffer and counts the
 * bytes (or stops at the first character with no code, "strict"); phase 3
 * encodes it again and copies each step into its place in the bytes. */
#define ENCODE_THREADS 1
/* Characters encoded at a time. */
#define ENCODE_STEP ((size_t)1 << 14)
/* The room of a step: two bytes a character, a pair's second character past
 * the step, and the slack of the fast loops. */
#define STEP_ROOM(step) (2 * (step) + 2 + SLACK)

typedef struct {
    const Table *t;
    int table;
    int kind;
    const void *data;
    enum how how;
    size_t step;
    size_t *starts; /* piece k: characters [starts[k], starts[k + 1]) */
    size_t count;
    unsigned char *out;
    size_t *out_at; /* phase 3: where piece k's bytes go */
} EncodeJob;

typedef struct {
    size_t bytes;        /* the bytes of the piece */
    size_t bad, bad_end; /* "strict": the run of characters with no code */
    int fault;
} EncodeCounts;

/* The pool's pool_piece_fn for a str (see above). */
static int encode_piece(void *arg, size_t k, int phase, pool_worker *w) {
    const EncodeJob *job = arg;
    EncodeCounts *c = w->result;
    memset(c, 0, sizeof *c);
    const int kind = job->kind;
    const void *data = job->data;
    const size_t b = job->starts[k + 1];
    size_t i = job->starts[k];
    size_t at = phase == 3 ? job->out_at[k] : 0;
    while (i < b) {
        if (phase == 1 && !pool_mine(w)) {
            return 0;
        }
        const size_t e = b - i > job->step ? i + job->step : b;
        unsigned char *o = (unsigned char *)w->buf;
        while (i < e) {
            i = fast_run(kind, data, i, e, job->t, &o);
            if (i == e) {
                break;
            }
            const Py_UCS4 ch = char_at(kind, data, i);
            uint16_t wire;
            int first;
            if (has_code(job->table, job->t, ch, &wire, &first)) {
                if (first >= 0 && i + 1 < b) {
                    const Py_UCS4 second = char_at(kind, data, i + 1);
                    for (int q = 0; q < job->t->pairs; ++q) {
                        if (job->t->pair_first[q] == ch && job->t->pair_second[q] == second) {
                            wire = job->t->pair_wire[q];
                            ++i;
                            break;
                        }
                    }
                }
                memcpy(o, &wire, 2);
                o += 2;
                ++i;
                continue;
            }
            /* The run of characters with no code (it ends in the piece: the
             * piece ends after an ASCII character). */
            size_t end = i + 1;
            while (end < b &&
                   !has_code(job->table, job->t, char_at(kind, data, end), &wire, &first)) {
                ++end;
            }
            if (job->how == HOW_STRICT) {
                c->fault = 1;
                c->bad = i;
                c->bad_end = end;
                return 1;
            }
            end = end < e ? end : e; /* the rest of the run in the next step */
            if (job->how == HOW_REPLACE) {
                memset(o, '?', end - i);
                o += end - i;
            }
            i = end;
        }
        const size_t m = (size_t)(o - (unsigned char *)w->buf);
        if (phase == 3) {
            if (!pool_write_begin(w)) {
                return 0;
            }
            memcpy(job->out + at, w->buf, m);
            pool_write_end(w);
        }
        at += m;
    }
    c->bytes = at - (phase == 3 ? job->out_at[k] : 0);
    return 0;
}

/* The first index after at + least where a piece of the str may end: after an
 * ASCII character; n when there is none. */
static size_t encode_piece_end(int kind, const void *data, size_t n, size_t at, size_t least) {
    for (size_t k = at + least; k < n; ++k) {
        if (char_at(kind, data, k - 1) < 0x80) {
            return k;
        }
    }
    return n;
}

/* Encodes text[i, n) (i: past a dropped U+FEFF) on several threads for how
 * (not HOW_HANDLER); *taken is 0 and nothing is done when the text is too
 * short, one thread is asked for, memory is short or no piece can end before
 * n. Else *taken is 1 and it returns the bytes, or NULL with an exception set
 * (UnicodeEncodeError with "strict"). Called with the GIL. */
static PyObject *encode_threads(const Table *t, int table, PyObject *text, size_t i, enum how how,
                                size_t asked, int *taken) {
    *taken = 0;
    const threads_tuning tuning = threads_get_tuning();
    const int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    const size_t n = (size_t)PyUnicode_GET_LENGTH(text);
    const size_t threads = threads_choose(asked);
    if (threads < 2 || n - i < tuning.minimum || n == i) {
        return NULL;
    }
    const size_t piece = threads_piece(n - i, threads);
    EncodeJob job;
    memset(&job, 0, sizeof job);
    job.t = t;
    job.table = table;
    job.kind = kind;
    job.data = data;
    job.how = how;
    job.step = tuning.step != 0 ? tuning.step : ENCODE_STEP;
    const size_t most = (n - i) / piece + 2;
    job.starts = PyMem_RawMalloc(2 * most * sizeof(size_t));
    if (job.starts == NULL) {
        return NULL;
    }
    job.out_at = job.starts + most;
    PyObject *result = NULL;
    PyThreadState *save = PyEval_SaveThread();
    job.starts[0] = i;
    while (job.starts[job.count] < n) {
        const size_t at = job.starts[job.count];
        job.starts[++job.count] = n - at > piece ? encode_piece_end(kind, data, n, at, piece) : n;
    }
    pool *p = job.count < 2 ? NULL
                            : pool_start(threads, job.count, STEP_ROOM(job.step),
                                         sizeof(EncodeCounts), encode_piece, &job, tuning.stall);
    if (p == NULL) {
        PyEval_RestoreThread(save);
        PyMem_RawFree(job.starts);
        return NULL;
    }
    *taken = 1;
    pool_run(p, 1);
    const size_t first = pool_first_stop(p);
    size_t total = 0;
    for (size_t k = 0; k < job.count && k < first; ++k) {
        job.out_at[k] = total;
        total += ((const EncodeCounts *)pool_result(p, k))->bytes;
    }
    EncodeCounts bad = {0, 0, 0, 0};
    if (first < job.count) {
        bad = *(const EncodeCounts *)pool_result(p, first);
    }
    PyEval_RestoreThread(save);
    if (first < job.count) {
        PyObject *exc = PyObject_CallFunction(
            PyExc_UnicodeEncodeError, "sOnns", errors_codec_name(table), text, (Py_ssize_t)bad.bad,
            (Py_ssize_t)bad.bad_end, "illegal multibyte sequence");
        if (exc != NULL) {
            PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
            Py_DECREF(exc);
        }
    } else if (total <= (size_t)PY_SSIZE_T_MAX &&
               (result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)total)) != NULL) {
        job.out = (unsigned char *)PyBytes_AS_STRING(result);
        ucs_advise_huge(job.out, total);
    } else if (total > (size_t)PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
    }
    save = PyEval_SaveThread();
    if (result != NULL) {
        pool_run(p, 3);
    }
    pool_finish(p);
    PyEval_RestoreThread(save);
    PyMem_RawFree(job.starts);
    return result;
}
#endif

PyObject *encode_str(encode_state *st, PyObject *text, const char *errors, int final,
                     size_t threads) {
    if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "encode() argument must be str, not %.100s",
                     Py_TYPE(text)->tp_name);
        return NULL;
    }
    const int table = st->table;
    const Table *t = table_get(table);
    if (t == NULL) {
        return NULL;
    }
    PyObject *owned = NULL; /* the held character and text */
    if (st->held != 0) {
        PyObject *held = PyUnicode_FromOrdinal((int)st->held);
        if (held == NULL) {
            return NULL;
        }
        owned = PyUnicode_Concat(held, text);
        Py_DECREF(held);
        if (owned == NULL) {
            return NULL;
        }
        text = owned;
        st->held = 0;
    }
    const int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    const size_t n = (size_t)PyUnicode_GET_LENGTH(text);
    const enum how how = how_of(errors);
    PyObject *exc = NULL;
    PyObject *handler = NULL;
    PyObject *result = NULL;
    Bytes out = {NULL, 0, 0};
    size_t i = 0;
    if (kind == PyUnicode_4BYTE_KIND && wide_get(table, t) < 0) {
        goto done;
    }
    if (n > 0 && st->at_start) {
        st->at_start = 0;
        if (char_at(kind, data, 0) == BOM) {
            i = 1;
        }
    }
#if defined(ENCODE_THREADS)
    if (final && how != HOW_HANDLER) {
        int taken = 0;
        result = encode_threads(t, table, text, i, how, threads, &taken);
        if (taken) {
            goto done;
        }
    }
#else
    (void)threads;
#endif
    /* The output is made at the size the fast loops give the text (exact
     * when nothing stops them), so that no realloc shrinks a large buffer:
     * glibc then maps fresh memory for each call. */
    size_t budget = PyUnicode_IS_ASCII(text) ? n - i : nominal(kind, data, i, n);
    if (bytes_reserve(&out, budget + SLACK) < 0) {
        goto done;
    }
    while (i < n) {
        if (bytes_reserve(&out, budget + SLACK) < 0) {
            goto done;
        }
        unsigned char *o = bytes_at(&out);
        unsigned char *const from = o;
        if (n - i >= NOGIL_MIN) {
            Py_BEGIN_ALLOW_THREADS;
            i = fast_run(kind, data, i, n, t, &o);
            Py_END_ALLOW_THREADS;
        } else {
            i = fast_run(kind, data, i, n, t, &o);
        }
        out.used += (size_t)(o - from);
        budget -= (size_t)(o - from);
        if (i == n) {
            break;
        }
        const Py_UCS4 c = char_at(kind, data, i);
        uint16_t wire;
        int first;
        if (has_code(table, t, c, &wire, &first)) {
            budget -= 2;
            if (first >= 0 && i + 1 == n && !final) {
                st->held = c;
                ++i;
                continue;
            }
            if (first >= 0 && i + 1 < n) {
                const Py_UCS4 second = char_at(kind, data, i + 1);
                for (int p = 0; p < t->pairs; ++p) {
                    if (t->pair_first[p] == c && t->pair_second[p] == second) {
                        wire = t->pair_wire[p];
                        budget -= nominal(kind, data, i + 1, i + 2);
                        ++i;
                        break;
                    }
                }
            }
            if (put_wire(&out, wire) < 0) {
                goto done;
            }
            ++i;
            continue;
        }
        /* The run of characters with no code. */
        size_t end = i + 1;
        while (end < n && !has_code(table, t, char_at(kind, data, end), &wire, &first)) {
            ++end;
        }
        /* Characters with no code are not ASCII: two nominal bytes each. */
        budget -= 2 * (end - i);
        if (how == HOW_REPLACE) {
            if (bytes_reserve(&out, end - i) < 0) {
                goto done;
            }
            memset(bytes_at(&out), '?', end - i);
            out.used += end - i;
            i = end;
            continue;
        }
        if (how == HOW_IGNORE) {
            i = end;
            continue;
        }
        if (exc == NULL) {
            exc = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", errors_codec_name(table),
                                        text, (Py_ssize_t)i, (Py_ssize_t)end,
                                        "illegal multibyte sequence");
            if (exc == NULL) {
                goto done;
            }
        } else if (PyUnicodeEncodeError_SetStart(exc, (Py_ssize_t)i) < 0 ||
                   PyUnicodeEncodeError_SetEnd(exc, (Py_ssize_t)end) < 0) {
            goto done;
        }
        if (how == HOW_STRICT) {
            PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
            goto done;
        }
        if (handler == NULL && (handler = PyCodec_LookupError(errors)) == NULL) {
            goto done;
        }
        PyObject *replacement;
        Py_ssize_t next;
        if (errors_call(handler, exc, (Py_ssize_t)n, 1, &replacement, &next) < 0) {
            goto done;
        }
        const int put = put_replacement(&out, table, t, replacement);
        Py_DECREF(replacement);
        if (put < 0) {
            goto done;
        }
        /* Where the handler goes on: after the run, or anywhere. */
        if ((size_t)next >= end) {
            budget -= nominal(kind, data, end, (size_t)next);
        } else {
            budget = nominal(kind, data, (size_t)next, n);
        }
        i = (size_t)next;
    }
    if (out.obj == NULL) {
        result = PyBytes_FromStringAndSize(NULL, 0);
    } else {
        result = ucs_cut(out.obj, (Py_ssize_t)out.used);
        out.obj = NULL;
    }
done:
    Py_XDECREF(out.obj);
    Py_XDECREF(exc);
    Py_XDECREF(handler);
    Py_XDECREF(owned);
    return result;
}
