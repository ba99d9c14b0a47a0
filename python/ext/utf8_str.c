/* utf8_str.c: UTF-8 to the characters of a str, and its measure (utf8_str.h). */
#include "utf8_str.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/* Set by utf8_init: the processor has SSSE3. */
static int have_ssse3;
#endif

void utf8_init(void) {
#ifdef HAVE_SSSE3_RUNS
    have_ssse3 = __builtin_cpu_supports("ssse3");
#endif
}

/* The characters of one byte (Latin-1) or four bytes (UCS-4): one at a time,
 * up to the first above limit. Return where they stopped. */
static const unsigned char *put_ucs1(Py_UCS1 *data, Py_ssize_t *used, Py_UCS4 limit,
                                     const unsigned char *p, const unsigned char *end,
                                     Py_UCS4 *wider) {
    Py_UCS1 *o = data + *used;
    while (p < end) {
        const unsigned char *q = p;
        const Py_UCS4 c = utf8_next(&q);
        if (c > limit) {
            *wider = c;
            break;
        }
        *o++ = (Py_UCS1)c;
        p = q;
    }
    *used = o - data;
    return p;
}

static const unsigned char *put_ucs4(Py_UCS4 *data, Py_ssize_t *used, const unsigned char *p,
                                     const unsigned char *end) {
    Py_UCS4 *o = data + *used;
    while (p < end) {
        *o++ = utf8_next(&p);
    }
    *used = o - data;
    return p;
}

/* The characters of two bytes: most of Chinese text, runs of three-byte
 * forms and ASCII. Returns where it stopped. */
static const unsigned char *put_ucs2(Py_UCS2 *data, Py_ssize_t *used, const unsigned char *p,
                                     const unsigned char *end, Py_UCS4 *wider) {
    Py_UCS2 *o = data + *used;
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
        const Py_UCS4 c = utf8_next(&q);
        if (c > 0xFFFF) {
            *wider = c;
            break;
        }
        *o++ = (Py_UCS2)c;
        p = q;
    }
    *used = o - data;
    return p;
}

size_t utf8_decode(int kind, void *data, Py_ssize_t *used, Py_UCS4 limit, const unsigned char *p,
                   size_t n, Py_UCS4 *wider) {
    const unsigned char *const start = p;
    const unsigned char *const end = p + n;
    switch (kind) {
        case PyUnicode_1BYTE_KIND:
            p = put_ucs1((Py_UCS1 *)data, used, limit, p, end, wider);
            break;
        case PyUnicode_2BYTE_KIND:
            p = put_ucs2((Py_UCS2 *)data, used, p, end, wider);
            break;
        default:
            p = put_ucs4((Py_UCS4 *)data, used, p, end);
            break;
    }
    return (size_t)(p - start);
}

void utf8_measure(const unsigned char *p, size_t n, size_t *chars, unsigned *top) {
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

Py_UCS4 utf8_limit_for(Py_UCS4 c) {
    return c < 0x80 ? 0x7F : c < 0x100 ? 0xFF : c < 0x10000 ? 0xFFFF : 0x10FFFF;
}

Py_UCS4 utf8_limit_of_top(unsigned top) {
    return top < 0x80 ? 0x7F : top < 0xC4 ? 0xFF : top < 0xF0 ? 0xFFFF : 0x10FFFF;
}
