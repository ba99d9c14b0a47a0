// The encoder's SSSE3 path: three-byte characters five at a time from blocks of
// 16 bytes, and the four-byte characters between them. Compiled with -mssse3;
// run only when the processor has SSSE3.
#include "kernels/encode_paths.h"

#if defined(CONVERTBIG5_SSSE3)
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/encode_runs.h"

namespace {

// A byte of a vector constant, written as the signed value the set functions take.
constexpr char b(int v) { return static_cast<char>(v); }

// Converts blocks of five three-byte characters (15 bytes of the 16 read) while
// all five are three-byte forms, none overlong, each with a code; a block that
// stops at a four-byte character with a code writes it and the blocks go on.
// The code points of three-byte characters are assembled in 16-bit lanes; the
// table is read one code at a time.
struct Ssse3Blocks {
    static void run(const EncodeTable& table, const EncByte*& p, const EncByte* end, char*& out) {
        const std::uint16_t* const codes = table.codes;
        // Lead bytes 1110xxxx at 0, 3, 6, 9, 12, 10xxxxxx between; byte 15 is
        // the next block's.
        const __m128i formMask =
            _mm_setr_epi8(b(-16), b(-64), b(-64), b(-16), b(-64), b(-64), b(-16), b(-64), b(-64),
                          b(-16), b(-64), b(-64), b(-16), b(-64), b(-64), 0);
        const __m128i formBits =
            _mm_setr_epi8(b(-32), b(-128), b(-128), b(-32), b(-128), b(-128), b(-32), b(-128),
                          b(-128), b(-32), b(-128), b(-128), b(-32), b(-128), b(-128), 0);
        // Lane i: the second byte of character i high, its third low; and its lead.
        const __m128i tails = _mm_setr_epi8(2, 1, 5, 4, 8, 7, 11, 10, 14, 13, b(-1), b(-1), b(-1),
                                            b(-1), b(-1), b(-1));
        const __m128i leads = _mm_setr_epi8(0, b(-1), 3, b(-1), 6, b(-1), 9, b(-1), 12, b(-1),
                                            b(-1), b(-1), b(-1), b(-1), b(-1), b(-1));
        const __m128i low6 = _mm_set1_epi16(0x3F);
        const __m128i mid6 = _mm_set1_epi16(0xFC0);
        const __m128i overlong = _mm_set1_epi16(static_cast<short>(0xF800));
        const __m128i zero = _mm_setzero_si128();
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i form = _mm_cmpeq_epi8(_mm_and_si128(v, formMask), formBits);
            const __m128i t = _mm_shuffle_epi8(v, tails);
            const __m128i c = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(t, low6), _mm_and_si128(_mm_srli_epi16(t, 2), mid6)),
                _mm_slli_epi16(_mm_shuffle_epi8(v, leads), 12));
            // Below U+0800: an overlong form (lanes 5..7 are 0 too).
            const auto shortForms = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(c, overlong), zero)));
            const auto x = static_cast<std::uint64_t>(_mm_cvtsi128_si64(c));
            const std::uint64_t k0 = codes[x & 0xFFFFu];
            const std::uint64_t k1 = codes[x >> 16 & 0xFFFFu];
            const std::uint64_t k2 = codes[x >> 32 & 0xFFFFu];
            const std::uint64_t k3 = codes[x >> 48];
            const unsigned k4 = codes[_mm_extract_epi16(c, 4)];
            encPutCode(encPutCodes4(out, k0, k1, k2, k3), k4);
            const auto forms = static_cast<unsigned>(_mm_movemask_epi8(form));
            const std::uint64_t k = k0 | k1 << 16 | k2 << 32 | k3 << 48;
            const bool full =
                forms == 0xFFFFu && (shortForms & 0x3FFu) == 0 && !encAnyZero16(k) && k4 != 0;
            // The usual case first, so that the loop keeps its registers.
            if (__builtin_expect(static_cast<long>(full), 1L) != 0) {
                p += 15;  // a constant step, so that the next block need not wait for the table
                out += 10;
                continue;
            }
            // The characters before the first that is not a whole three-byte
            // form, is overlong or has no code are written; the run ends there.
            const unsigned whole = static_cast<unsigned>(__builtin_ctz(~forms)) / 3;
            const unsigned fine = static_cast<unsigned>(__builtin_ctz(shortForms | 0x400u)) / 2;
            const std::uint64_t lanes = 0x7FFF7FFF7FFF7FFFu;
            const std::uint64_t codeless = ~(((k & lanes) + lanes) | k) & ~lanes;
            const unsigned coded =
                codeless != 0 ? static_cast<unsigned>(__builtin_ctzll(codeless)) / 16 : 4u;
            const std::size_t n =
                whole < fine ? (whole < coded ? whole : coded) : (fine < coded ? fine : coded);
            p += 3 * n;
            out += 2 * n;
            // A four-byte character (one in six or seven in Big5-HKSCS text):
            // the blocks go on after it.
            if (end - p >= 4 && encFourByteChar(table, p, out)) {
                continue;
            }
            return;
        }
    }

    // The other forms as the portable path takes them.
    static void run16(const EncodeTable& /*table*/, const std::uint16_t*& /*p*/,
                      const std::uint16_t* /*end*/, char*& /*out*/) {}
    static void run32(const EncodeTable& /*table*/, const std::uint32_t*& /*p*/,
                      const std::uint32_t* /*end*/, char*& /*out*/) {}
};

EncodeRunsResult ssse3Runs(const EncodeTable& t, const EncByte* p, const EncByte* end, char* out) {
    return encodeRuns<Ssse3Blocks>(t, p, end, out);
}

EncodeRunsResult ssse3RunsLatin1(const EncodeTable& t, const EncByte* p, const EncByte* end,
                                 char* out) {
    return encodeRunsLatin1(t, p, end, out);
}

EncodeRuns16Result ssse3Runs16(const EncodeTable& t, const std::uint16_t* p,
                               const std::uint16_t* end, char* out) {
    return encodeRuns16<Ssse3Blocks>(t, p, end, out);
}

EncodeRuns32Result ssse3Runs32(const EncodeTable& t, const std::uint32_t* p,
                               const std::uint32_t* end, char* out) {
    return encodeRuns32<Ssse3Blocks>(t, p, end, out);
}

}  // namespace

const EncodePath kSsse3EncodePath = {"ssse3", ssse3Runs, ssse3RunsLatin1, ssse3Runs16, ssse3Runs32};
#endif
