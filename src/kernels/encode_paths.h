// The encoder's paths: the loops of runs (kernels/encode_runs.h) compiled for each
// instruction set (kernels/encode_portable.cpp, encode_ssse3.cpp,
// encode_avx512.cpp), one for each form of text the encoder reads, and the one
// the encoder uses, chosen with the decoder's kernel (kernels/select.cpp).
#ifndef CONVERTBIG5_KERNELS_ENCODE_PATHS_H
#define CONVERTBIG5_KERNELS_ENCODE_PATHS_H

#include <cstdint>

#include "kernels/kernels.h"
#include "tables/encode_table.h"

// Where a path's runs stopped: the first byte not converted and the end of what
// was written.
struct EncodeRunsResult {
    const unsigned char* in;
    char* out;
};

// Converts runs of ASCII and of characters with codes in table (three- and
// four-byte ones; a path may take two-byte ones too, never the first of a pair
// of the table) from in (before end, reading nothing at or past it), and stops
// at end or in front of any other unit, which the caller takes. Writes no more bytes
// than it reads, and may store past what it wrote within the room that the
// input not yet read gives (one byte each).
using EncodeRunsFn = EncodeRunsResult (*)(const EncodeTable& table, const unsigned char* in,
                                          const unsigned char* end, char* out);

// Where a path's runs of 16- or 32-bit units stopped, as EncodeRunsResult.
struct EncodeRuns16Result {
    const std::uint16_t* in;
    char* out;
};
struct EncodeRuns32Result {
    const std::uint32_t* in;
    char* out;
};

// The runs of the forms of one unit a character (Latin-1, UCS-2, UCS-4) and of
// UTF-16: ASCII and characters with codes in table, each unit a code point (a
// surrogate has no code, so the runs stop in front of both halves of a
// UTF-16 pair and leave it to the caller), never the first of a pair of the
// table (a path may stop in front of any character below U+0800 of such a
// table), from in (before end, reading nothing at or past it); they stop at
// end or in front of any other unit, which the caller takes. Each unit writes
// one or two bytes, and a path may store past what it wrote within the room
// that the units not yet read give (two bytes each). The Latin-1 runs take the
// firsts of pairs, which no Latin-1 character completes.
using EncodeRunsLatin1Fn = EncodeRunsResult (*)(const EncodeTable& table, const unsigned char* in,
                                                const unsigned char* end, char* out);
using EncodeRuns16Fn = EncodeRuns16Result (*)(const EncodeTable& table, const std::uint16_t* in,
                                              const std::uint16_t* end, char* out);
using EncodeRuns32Fn = EncodeRuns32Result (*)(const EncodeTable& table, const std::uint32_t* in,
                                              const std::uint32_t* end, char* out);

// A path: its runs for UTF-8 (runs), Latin-1, 16-bit units (UTF-16 and UCS-2)
// and 32-bit units (UCS-4).
struct EncodePath {
    const char* name;
    EncodeRunsFn runs;
    EncodeRunsLatin1Fn runsLatin1;
    EncodeRuns16Fn runs16;
    EncodeRuns32Fn runs32;
};

// Words of eight bytes (SSE2 blocks of ASCII on x86) and three-byte characters
// two at a time; blocks of eight 16-bit units and four 32-bit ones.
extern const EncodePath kPortableEncodePath;
#if defined(CONVERTBIG5_SSSE3)
// Three-byte characters five at a time from blocks of 16 bytes; the other forms
// as the portable path takes them.
extern const EncodePath kSsse3EncodePath;
#endif
#if defined(CONVERTBIG5_AVX512)
// Sixteen characters of any length at a time from blocks of 64 bytes, or
// ASCII with up to sixteen three-byte characters between it, their codes
// gathered from the table; 32 16-bit units and 16 32-bit ones at a time the
// same way.
extern const EncodePath kAvx512EncodePath;
#endif

// The paths of this build that this processor runs, the one the encoder
// chooses last.
struct EncodePathList {
    const EncodePath* paths[3];
    int count;
};
EncodePathList availableEncodePaths();

// The path the encoder uses, chosen when the program starts together with the
// decoder's kernel (activeKernel, kernels/kernels.h): the best path of the
// instruction set whose kernel CONVERTBIG5_KERNEL names (portable for "none",
// "portable" and "sse2", ssse3 for "ssse3" and "avx2", avx512 for "avx512"),
// or the last of availableEncodePaths(); then as useEncodePath chose.
const EncodePath& activeEncodePath();

// For the tests and benchmarks: encodes with path from now on (one of
// availableEncodePaths()). Not to be called while another thread encodes.
void useEncodePath(const EncodePath& path);

#endif
