// The detector: each pair of a lead byte and the byte after it is looked up
// once in a table of kinds (what each program's table reads it as: no
// character, a rare character, or a character of one of the common sets, and
// which tables read it alike) and counted; the answer comes from the counts.
#include "detect/detect.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "detect/common_sets.h"
#include "system/isa.h"
#include "tables/table.h"
#include "variants/variants.h"
#if defined(CONVERTBIG5_SSE2)
#include <emmintrin.h>
#endif

namespace {

// What a table reads a pair as: no character, a character in none of the
// common sets, or one of the sets (kDetectTraditional .. kDetectPunctuation).
constexpr unsigned kNone = 0;
constexpr unsigned kRare = 1;
constexpr unsigned kFirstSet = 2;
constexpr int kSets = 6;

// One kind of pair: what each table (plain, UAO, HKSCS) reads and whether
// two tables read the same character. Kind 0, most pairs of any Big5 text,
// is a character of common text that all three read alike (whichever set).
struct KindInfo {
    std::uint8_t read[3];
    bool same[3][3];
};

// The kind of every pair at slot trail << 8 | lead (the two bytes as one
// little-endian 16-bit load gives it) for lead 81..FF and trail 40..FF (the
// other slots are never looked up), and what each kind is.
struct KindTable {
    std::uint8_t kind[256 * 256];
    KindInfo info[kDetectKinds];
};

// The class of every slot value: kNone for 0, a set's class for the
// characters of the common sets, kRare for the others and for the specials
// D800..DFFF (a character beyond U+FFFF or two characters: in none of the sets).
struct Classes {
    std::uint8_t of[0x10000];
};

void fillClasses(Classes& c) {
    std::memset(c.of, kRare, sizeof c.of);
    c.of[0] = kNone;
    const std::uint16_t* const sets[kSets][2] = {
        {std::begin(kDetectTraditional), std::end(kDetectTraditional)},
        {std::begin(kDetectSimplified), std::end(kDetectSimplified)},
        {std::begin(kDetectKanji), std::end(kDetectKanji)},
        {std::begin(kDetectHanja), std::end(kDetectHanja)},
        {std::begin(kDetectKana), std::end(kDetectKana)},
        {std::begin(kDetectPunctuation), std::end(kDetectPunctuation)},
    };
    for (unsigned s = 0; s < kSets; ++s) {
        for (const std::uint16_t* v = sets[s][0]; v != sets[s][1]; ++v) {
            c.of[*v] = static_cast<std::uint8_t>(kFirstSet + s);
        }
    }
    for (unsigned v = kSpecialBase; v < kSpecialBase + kMaxSpecials; ++v) {
        c.of[v] = kRare;
    }
}

// A character's identity under a table: the slot's value, or for a special
// its four UTF-8 bytes (above every slot value).
std::uint64_t identity(const Big5Table& t, unsigned value) {
    if (t.specials == nullptr || (value & 0xF800u) != kSpecialBase) {
        return value;
    }
    std::uint32_t form = 0;
    std::memcpy(&form, t.specials + std::size_t{4} * (value - kSpecialBase), 4);
    return std::uint64_t{form} + 0x10000u;
}

KindTable buildKinds() {
    KindTable k{};
    static Classes classes;  // once, with the table
    fillClasses(classes);
    // The tables told apart: the variants' first three rows, numbered as the
    // answers are (Big5, Uao, Hkscs).
    static_assert(static_cast<int>(DetectAnswer::Hkscs) == 2, "three tables, the answers 0..2");
    const Big5Table tables[3] = {kVariants[0].table(), kVariants[1].table(), kVariants[2].table()};
    KindInfo& alike = k.info[0];
    for (int a = 0; a < 3; ++a) {
        alike.read[a] = kFirstSet;
        for (bool& same : alike.same[a]) {
            same = true;
        }
    }
    int count = 1;
    int last = 0;  // the kind of the slot before: most often this one's too
    for (unsigned lead = 0x81; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFF; ++trail) {
            KindInfo info{};
            std::uint64_t id[3];
            for (int t = 0; t < 3; ++t) {
                const unsigned slot = (lead - 0x81) << 8 | trail;
                const unsigned v = lead < 0xFF ? tables[t].slots[slot] : 0;
                info.read[t] = classes.of[v];
                id[t] = identity(tables[t], v);
            }
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    info.same[a][b] = id[a] == id[b];
                }
            }
            if (info.same[0][1] && info.same[1][2] && info.read[0] >= kFirstSet) {
                info = alike;
            }
            int n = last;
            if (std::memcmp(&k.info[n], &info, sizeof info) != 0) {
                n = 0;
                while (n < count && std::memcmp(&k.info[n], &info, sizeof info) != 0) {
                    ++n;
                }
            }
            if (n == count) {
                if (count == kDetectKinds) {
                    std::abort();  // more kinds than kDetectKinds: every test stops here
                }
                k.info[count++] = info;
            }
            last = n;
            k.kind[trail << 8 | lead] = static_cast<std::uint8_t>(n);
        }
    }
    return k;
}

// The kinds, built at the first use, once for the process: the thread that
// moves kindState from 0 to 1 builds them and sets it to 2; the others wait for
// that (well under a millisecond). Atomics of the compiler, no static local:
// the C library links no C++ runtime, whose guards a static local calls.
KindTable kindTable;
int kindState = 0;

const KindTable& kinds() {
    if (__atomic_load_n(&kindState, __ATOMIC_ACQUIRE) != 2) {
        int expected = 0;
        if (__atomic_compare_exchange_n(&kindState, &expected, 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            kindTable = buildKinds();
            __atomic_store_n(&kindState, 2, __ATOMIC_RELEASE);
        }
        while (__atomic_load_n(&kindState, __ATOMIC_ACQUIRE) != 2) {
        }
    }
    return kindTable;
}

// The states of the colour sequences after a lead byte (Big5Detector.colour),
// as the converter reads them (kernels/units.h, colourRun): ESC, '[',
// parameters 30..3F, intermediates 20..2F, a final byte 40..7E, the whole run
// at most kMaxRun bytes; the byte after it completes the pair.
enum : std::uint32_t {
    kNoRun = 0,
    kAfterEsc = 1,
    kParameters = 2,
    kIntermediates = 3,
    kAfterFinal = 4
};
constexpr std::uint32_t kMaxRun = 64;

// A byte after a lead byte, or in the colour sequences after one. Returns
// true when the byte is not taken (the lead byte was a unit alone) and must be
// read as a byte of its own.
bool afterLead(Big5Detector& d, const KindTable& k, unsigned b) {
    const auto pair = [&d, &k](unsigned trail) {
        ++d.kinds[k.kind[trail << 8 | d.lead]];
        d.trail40 += trail <= 0x7E ? 1 : 0;
        d.lead = 0;
        d.colour = kNoRun;
    };
    const auto alone = [&d] {
        ++d.lone;
        d.lead = 0;
        d.colour = kNoRun;
        return true;
    };
    const std::uint32_t at = d.colourLength++;  // the byte's place in the run
    switch (d.colour) {
        case kNoRun:
            if (b >= 0x40) {
                pair(b);
                return false;
            }
            if (b != 0x1B) {
                return alone();
            }
            d.colour = kAfterEsc;
            d.colourLength = 1;
            return false;
        case kAfterEsc:
            if (b != '[' || at + 1 >= kMaxRun) {
                return alone();
            }
            d.colour = kParameters;
            return false;
        case kParameters:
        case kIntermediates:
            if (at >= kMaxRun) {
                return alone();
            }
            if (b >= 0x30 && b <= 0x3F && d.colour == kParameters) {
                return false;
            }
            if (b >= 0x20 && b <= 0x2F) {
                d.colour = kIntermediates;
                return false;
            }
            if (b >= 0x40 && b <= 0x7E) {
                d.colour = kAfterFinal;
                return false;
            }
            return alone();
        default:  // kAfterFinal
            if (b == 0x1B) {
                if (at + 1 >= kMaxRun) {
                    return alone();
                }
                d.colour = kAfterEsc;
                return false;
            }
            pair(b);
            return false;
    }
}

// A byte read alone: ASCII, a lone 80, or a lead byte that waits.
void single(Big5Detector& d, unsigned b) {
    if (b == 0x80) {
        ++d.lone;
    } else if (b > 0x80) {
        d.lead = b;
        d.colour = kNoRun;
        d.colourLength = 0;
    }
}

// Checks src[0, n) as UTF-8 after what d has checked; sets notUtf8 at the
// first byte that cannot continue it.
void checkUtf8(Big5Detector& d, const unsigned char* p, std::size_t n) {
    std::uint32_t need = d.utf8Need;
    std::uint32_t low = d.utf8Low;
    std::uint32_t high = d.utf8High;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned b = p[i];
        if (need > 0) {
            if (b < low || b > high) {
                d.notUtf8 = 1;
                return;
            }
            low = 0x80;
            high = 0xBF;
            if (--need == 0) {
                ++d.utf8Characters;
            }
            continue;
        }
        if (b < 0x80) {
            continue;
        }
        // The first byte decides the count and the range of the second byte
        // (no overlong form, no surrogate, nothing past U+10FFFF).
        low = 0x80;
        high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            d.notUtf8 = 1;
            return;
        }
    }
    d.utf8Need = need;
    d.utf8Low = low;
    d.utf8High = high;
}

// The name of answer a: a table's program, "utf-8" or "unknown".
const char* nameOf(int a) {
    return a < 3                                       ? kVariants[a].program
           : a == static_cast<int>(DetectAnswer::Utf8) ? "utf-8"
                                                       : "unknown";
}
const char* const kSetNames[kSets] = {
    "traditional Chinese", "simplified Chinese", "kanji", "hanja", "kana", "CJK punctuation"};

// What a pair read as a class is worth to its table: a character of common
// text 1, a rare one 0, none -2.
int worth(unsigned c) { return c == kNone ? -2 : c == kRare ? 0 : 1; }

// "s" after a count other than 1.
const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

#if !defined(CONVERTBIG5_SSE2)
// The bytes 80..FF of the eight bytes w (the first lowest) as bits 0..7, and
// of those the bytes 80.
unsigned highBytes(std::uint64_t w) {
    return static_cast<unsigned>(((w & 0x8080808080808080u) >> 7) * 0x0102040810204080u >> 56);
}
unsigned bytes80(std::uint64_t w) {
    const std::uint64_t v = w ^ 0x8080808080808080u;  // 0 where a byte is 80
    const std::uint64_t nonzero = ((v & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | v;
    return highBytes(~nonzero);
}
#endif

// A 16-bit load of two bytes as the first byte low.
std::uint16_t littleEndian(std::uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<std::uint16_t>(v >> 8 | v << 8);
#else
    return v;
#endif
}

// Where the processor has POPCNT (chosen once, see countPairsOf), the block
// loop is compiled a second time for it.
#if defined(CONVERTBIG5_SSE2)
#define CONVERTBIG5_DETECT_POPCNT 1
#endif

// The bits set in v: with Popcnt the instruction, otherwise a few shifts and
// adds (the compiler's own fallback is a call into its library).
template <bool Popcnt>
inline __attribute__((always_inline)) unsigned bitCount(std::uint64_t v) {
    if (Popcnt) {
        return static_cast<unsigned>(__builtin_popcountll(v));
    }
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((v * 0x0101010101010101u) >> 56);
}

constexpr std::uint64_t kEvenBits = 0x5555555555555555u;
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;  // byte 63 of a block

// The lead bytes among the bytes 80..FF high (bit j: byte j) of a block
// whose byte 0 begins a unit: in a run of such bytes the pairs begin at its
// first byte and every second one after it (their second bytes are 80..FF
// too); a byte 80, alone or the second of a pair, ends a run (is80). A run
// that begins at an even place is the bits that adding its first bit clears.
std::uint64_t leadsOf(std::uint64_t high, std::uint64_t is80) {
    const std::uint64_t x = high & ~is80;
    const std::uint64_t firsts = x & ~(x << 1);
    const std::uint64_t evenRuns = x & ~(x + (firsts & kEvenBits));
    return (evenRuns & kEvenBits) | (x & ~evenRuns & ~kEvenBits);
}

// Counts the pairs of p[0, n) in four tables of counts taken in turn, so
// that the pairs of one kind in a row (most of any text) need not each wait
// for the count before it to be stored; adds them to d. n is at most
// kFeedBlock, so that no count goes past 32 bits. Returns where the pairs
// end: p[n - 1] may be left to the caller (a byte that may begin a pair),
// or a lead byte may wait in d.
constexpr std::size_t kFeedBlock = std::size_t{1} << 30;

template <bool Popcnt>
inline __attribute__((always_inline)) std::size_t countPairs(Big5Detector& d, const KindTable& k,
                                                             const unsigned char* p,
                                                             std::size_t n) {
    std::uint32_t counts[4][kDetectKinds] = {};
    std::uint64_t alike = 0;  // pairs of Big5's level 1 that the masks show (kind 0)
    std::uint64_t trail40 = 0;
    std::uint64_t lone = 0;
    std::size_t i = 0;
    // Blocks of 64 bytes and the byte after them, with no branch on a byte
    // but a second byte below 40; a lead byte before ESC (colour sequences)
    // goes to the rules below.
    bool trailFirst = false;  // byte 0 is the second byte of the last block's pair
    while (i + 65 <= n) {
        std::uint64_t high = 0;
        std::uint64_t is80 = 0;
        std::uint64_t low = 0;  // bytes below 40, or 80..FF
        std::uint64_t mid = 0;  // bytes 40..7E
#if defined(CONVERTBIG5_SSE2)
        // Bytes A1..FE, and A4..C5: a pair of a lead byte A4..C5 and a second
        // byte 40..7E or A1..FE is a character of Big5's level 1, which the
        // three tables read alike (kind 0), and needs no look-up. (The
        // portable masks look every pair up.)
        std::uint64_t upper = 0;
        std::uint64_t levelOne = 0;
        const __m128i bA0 = _mm_set1_epi8(static_cast<char>(0xA0));
        const __m128i bFF = _mm_set1_epi8(static_cast<char>(0xFF));
        const __m128i bA3 = _mm_set1_epi8(static_cast<char>(0xA3));
        const __m128i bC6 = _mm_set1_epi8(static_cast<char>(0xC6));
        const __m128i b80 = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i b40 = _mm_set1_epi8(0x40);
        const __m128i b7f = _mm_set1_epi8(0x7F);
        for (unsigned v = 0; v < 4; ++v) {
            const __m128i x =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + std::size_t{16} * v));
            high |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(x))} << (16 * v);
            is80 |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, b80)))}
                    << (16 * v);
            const __m128i below40 = _mm_cmplt_epi8(x, b40);
            low |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(below40))} << (16 * v);
            const __m128i inMid = _mm_andnot_si128(below40, _mm_cmplt_epi8(x, b7f));
            mid |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(inMid))} << (16 * v);
            // Signed, A1..FE is above A0 and below FF, A4..C5 above A3 and below C6.
            const __m128i inUpper = _mm_and_si128(_mm_cmpgt_epi8(x, bA0), _mm_cmplt_epi8(x, bFF));
            const __m128i inLevelOne =
                _mm_and_si128(_mm_cmpgt_epi8(x, bA3), _mm_cmplt_epi8(x, bC6));
            upper |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(inUpper))} << (16 * v);
            levelOne |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(inLevelOne))}
                        << (16 * v);
        }
#else
        for (unsigned w = 0; w < 8; ++w) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i + std::size_t{8} * w, 8);
            high |= std::uint64_t{highBytes(word)} << (8 * w);
            is80 |= std::uint64_t{bytes80(word)} << (8 * w);
            const unsigned lowHere = highBytes(~word << 1) | highBytes(word);
            low |= std::uint64_t{lowHere} << (8 * w);
            // 40..7E: not low, not 7F.
            const std::uint64_t is7F = word ^ 0x7F7F7F7F7F7F7F7Fu;
            const unsigned not7F =
                highBytes(((is7F & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | is7F);
            mid |= std::uint64_t{~lowHere & not7F & 0xFFu} << (8 * w);
        }
#endif
        const std::uint64_t first = trailFirst ? 1 : 0;
        const std::uint64_t leads = leadsOf(high & ~first, is80 & ~first);
        // The byte after the block, loaded once, as byte 63 of the masks of
        // the lead bytes before a byte below 40 (low less high) and 40..7E.
        const unsigned after = p[i + 64];
        const std::uint64_t afterLow = after < 0x40 ? kTop : 0;
        const std::uint64_t afterMid = after >= 0x40 && after <= 0x7E ? kTop : 0;
        const std::uint64_t beforeLow = ((low & ~high) >> 1) | afterLow;
        const std::uint64_t beforeMid = mid >> 1 | afterMid;
        const std::uint64_t trails = leads << 1 | first;
        bool stopped = false;  // at a lead byte that ESC follows
        unsigned stopAt = 0;
        std::uint64_t known = 0;  // the pairs of kind 0 that the masks show
#if defined(CONVERTBIG5_SSE2)
        const std::uint64_t afterUpper = after >= 0xA1 && after <= 0xFE ? kTop : 0;
        known = leads & levelOne & (beforeMid | upper >> 1 | afterUpper);
#endif
        if ((leads & beforeLow) == 0) {
            // Every lead byte has its second byte: no test in the loop.
            alike += bitCount<Popcnt>(known);
            for (std::uint64_t l = leads & ~known; l != 0; l &= l - 1) {
                const auto j = static_cast<unsigned>(__builtin_ctzll(l));
                std::uint16_t pair = 0;
                std::memcpy(&pair, p + i + j, 2);
                ++counts[(j >> 1) & 3][k.kind[littleEndian(pair)]];
            }
        }
        for (std::uint64_t l = (leads & beforeLow) == 0 ? 0 : leads; l != 0; l &= l - 1) {
            const auto j = static_cast<unsigned>(__builtin_ctzll(l));
            const unsigned t = p[i + j + 1];
            if (t < 0x40) {
                if (t == 0x1B) {
                    stopped = true;
                    stopAt = j;
                    break;
                }
                ++lone;  // a lead byte alone before an ASCII byte
                continue;
            }
            std::uint16_t pair = 0;
            std::memcpy(&pair, p + i + j, 2);
            ++counts[(j >> 1) & 3][k.kind[littleEndian(pair)]];
        }
        const std::uint64_t counted =
            stopped ? (std::uint64_t{1} << stopAt) - 1 : ~std::uint64_t{0};
        lone += bitCount<Popcnt>(is80 & ~trails & counted);
        trail40 += bitCount<Popcnt>(leads & beforeMid & counted);
        if (stopped) {
            // The lead byte, its colour sequences and the byte after them.
            i += stopAt;
            single(d, p[i++]);
            while (i < n && d.lead != 0) {
                const unsigned c = p[i++];
                if (afterLead(d, k, c)) {
                    single(d, c);
                }
            }
            trailFirst = false;
            continue;
        }
        trailFirst = (leads >> 63) != 0;
        i += 64;
    }
    i += trailFirst ? 1 : 0;
    while (i + 1 < n) {
        const unsigned b = p[i];
        if (b < 0x80) {
            // ASCII: on to the next byte 80..FF, eight bytes at a time.
            ++i;
            if (i + 8 <= n) {
                std::uint64_t w = 0;
                std::memcpy(&w, p + i, 8);
                const std::uint64_t high = w & 0x8080808080808080u;
                i += high == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(high)) >> 3;
            }
            continue;
        }
        const unsigned t = p[i + 1];
        if (b != 0x80 && t >= 0x40) {
            ++counts[i & 3][k.kind[t << 8 | b]];
            trail40 += t <= 0x7E ? 1 : 0;
            i += 2;
            continue;
        }
        ++i;
        single(d, b);
        while (i < n && d.lead != 0) {
            const unsigned c = p[i++];
            if (afterLead(d, k, c)) {
                single(d, c);
            }
        }
    }
    d.lone += lone;
    d.trail40 += trail40;
    d.kinds[0] += alike;
    for (int kind = 0; kind < kDetectKinds; ++kind) {
        const std::uint64_t sum =
            std::uint64_t{counts[0][kind]} + counts[1][kind] + counts[2][kind] + counts[3][kind];
        d.kinds[kind] += sum;
    }
    return i;
}

std::size_t countPairsPlain(Big5Detector& d, const KindTable& k, const unsigned char* p,
                            std::size_t n) {
    return countPairs<false>(d, k, p, n);
}

#if defined(CONVERTBIG5_DETECT_POPCNT)
__attribute__((target("popcnt"))) std::size_t countPairsPopcnt(Big5Detector& d, const KindTable& k,
                                                               const unsigned char* p,
                                                               std::size_t n) {
    return countPairs<true>(d, k, p, n);
}
#endif

#if defined(CONVERTBIG5_DETECT_POPCNT)
// Whether the processor has POPCNT: read before main, as the kernels are
// chosen (no guard, no library beyond libc).
bool processorHasPopcnt() {
    __builtin_cpu_init();
    bool has = false;
    if (__builtin_cpu_supports("popcnt")) {
        has = true;
    }
    return has;
}
const bool hasPopcnt = processorHasPopcnt();  // NOLINT(cert-err58-cpp)
#endif

// countPairs as this processor runs it fastest: with POPCNT where it has it
// (the three counts of each block took a fifth of the time without it).
std::size_t countPairsOf(Big5Detector& d, const KindTable& k, const unsigned char* p,
                         std::size_t n) {
#if defined(CONVERTBIG5_DETECT_POPCNT)
    if (hasPopcnt) {
        return countPairsPopcnt(d, k, p, n);
    }
#endif
    return countPairsPlain(d, k, p, n);
}

}  // namespace

void detectStart(Big5Detector& d) {
    d = Big5Detector{};
    d.utf8Low = 0x80;
    d.utf8High = 0xBF;
    (void)kinds();  // built before the first piece
}

void detectFeed(Big5Detector& d, const char* src, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(src);
    if (d.notUtf8 == 0) {
        checkUtf8(d, p, n);
    }
    const KindTable& k = kinds();
    std::size_t i = 0;
    while (i < n) {
        // A lead byte waiting (from the last piece or block), perhaps colour
        // sequences after it.
        while (i < n && d.lead != 0) {
            const unsigned b = p[i++];
            if (afterLead(d, k, b)) {
                single(d, b);
            }
        }
        if (n - i <= 1) {
            if (i < n) {
                single(d, p[i]);
            }
            break;
        }
        i += countPairsOf(d, k, p + i, std::min(n - i, kFeedBlock));
    }
}

Detection detectResult(const Big5Detector& d) {
    const KindTable& k = kinds();
    Detection r{};
    r.utf8Characters = d.utf8Characters;
    r.trail40 = d.trail40;
    std::uint64_t lone = d.lone + (d.lead != 0 ? 1 : 0);
    std::int64_t score[3] = {};
    for (int n = 0; n < kDetectKinds; ++n) {
        const std::uint64_t c = d.kinds[n];
        const KindInfo& info = k.info[n];
        r.pairs += c;
        for (int t = 0; t < 3; ++t) {
            r.noCharacter[t] += info.read[t] == kNone ? c : 0;
            r.common[t] += info.read[t] >= kFirstSet ? c : 0;
            score[t] += worth(info.read[t]) * static_cast<std::int64_t>(c);
        }
    }
    for (std::uint64_t& bad : r.noCharacter) {
        // cppcheck-suppress useStlAlgorithm
        bad += lone;
    }
    // The best score wins. Between tables that score alike and read some pair
    // otherwise, a reading that only one of them gives had to be chosen: the
    // plain table gives way (its kana and punctuation differ from the ETen
    // and Windows ones that Big5 text is made with), and UAO to HKSCS (the
    // codes of Hong Kong text read as rare characters under either).
    const auto readsOtherwise = [&d, &k](int a, int b) {
        for (int n = 0; n < kDetectKinds; ++n) {
            if (d.kinds[n] != 0 && !k.info[n].same[a][b]) {
                return true;
            }
        }
        return false;
    };
    int best = 0;
    for (int t = 1; t < 3; ++t) {
        if (score[t] > score[best] || (score[t] == score[best] && readsOtherwise(best, t))) {
            best = t;
        }
    }
    for (int n = 0; n < kDetectKinds; ++n) {
        const KindInfo& info = k.info[n];
        const unsigned mine = info.read[best];
        bool only = false;
        bool differs = false;
        for (int t = 0; t < 3; ++t) {
            if (t != best && !info.same[best][t]) {
                differs = true;
                only = only || (mine >= kFirstSet && info.read[t] < kFirstSet);
            }
        }
        r.differ += differs ? d.kinds[n] : 0;
        if (only) {
            r.onlyCommon += d.kinds[n];
            r.onlyKinds[mine - kFirstSet] += d.kinds[n];
        }
    }
    const std::uint64_t units = r.pairs + lone;
    if (r.pairs == 0 && lone == 0) {
        r.answer = DetectAnswer::Big5;
    } else if (d.notUtf8 == 0 && d.utf8Characters > 0) {
        r.answer = DetectAnswer::Utf8;
    } else {
        // Big5 text has almost no units without a character under its table,
        // reads mostly as common text, and has a second byte 40..7E in about
        // 4 pairs of 10, which EUC text never has.
        const bool fewBad = r.noCharacter[best] * 50 <= units;
        const bool common = r.common[best] * 10 >= r.pairs * 7;
        const bool shape = r.trail40 * 10 >= r.pairs || r.pairs < 4;
        r.answer =
            fewBad && common && shape ? static_cast<DetectAnswer>(best) : DetectAnswer::Unknown;
    }
    return r;
}

std::size_t detectText(const Detection& r, char* dst, std::size_t room) {
    char line[512];
    std::size_t n = 0;
    const auto put = [&line, &n](const char* format, auto... args) {
        const int w = std::snprintf(line + n, sizeof line - n, format, args...);
        n = std::min(sizeof line - 1, n + static_cast<std::size_t>(w > 0 ? w : 0));
    };
    const auto a = static_cast<int>(r.answer);
    put("%s (", nameOf(a));
    const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    if (r.answer == DetectAnswer::Utf8) {
        put("%llu UTF-8 character%s, every byte 80..FF in one)", u(r.utf8Characters),
            plural(r.utf8Characters));
    } else if (r.pairs == 0 && r.noCharacter[0] == 0) {
        put("%s", "ASCII only, which the three programs read alike)");
    } else if (r.answer == DetectAnswer::Unknown) {
        int best = 0;
        for (int t = 1; t < 3; ++t) {
            best = r.noCharacter[t] < r.noCharacter[best] ? t : best;
        }
        put("not Big5: %llu unit%s without a character, the fewest, under %s; %llu of %llu pairs "
            "read as common text; %llu with a second byte 40..7E, which about 4 in 10 pairs of "
            "Big5 text have)",
            u(r.noCharacter[best]), plural(r.noCharacter[best]), nameOf(best), u(r.common[best]),
            u(r.pairs), u(r.trail40));
    } else {
        if (r.differ == 0) {
            put("the three programs read all %llu code%s alike", u(r.pairs), plural(r.pairs));
        } else if (r.onlyCommon > 0) {
            put("%llu code%s only %s reads as common text:", u(r.onlyCommon), plural(r.onlyCommon),
                nameOf(a));
            const char* sep = " ";
            for (int s = 0; s < kSets; ++s) {
                if (r.onlyKinds[s] > 0) {
                    put("%s%s", sep, kSetNames[s]);
                    sep = ", ";
                }
            }
        } else {
            put("%llu code%s read otherwise by another program, as rare characters", u(r.differ),
                plural(r.differ));
        }
        put("; %llu unit%s without a character", u(r.noCharacter[a]), plural(r.noCharacter[a]));
        for (int t = 0; t < 3; ++t) {
            if (t != a && r.noCharacter[t] != r.noCharacter[a]) {
                put(", %llu under %s", u(r.noCharacter[t]), nameOf(t));
            }
        }
        put("%s", ")");
    }
    if (room > 0) {
        const std::size_t c = std::min(n, room - 1);
        std::memcpy(dst, line, c);
        dst[c] = '\0';
    }
    return n;
}
