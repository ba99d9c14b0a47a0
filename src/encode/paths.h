// The encoder's paths: the loop of runs (encode/runs.h) compiled for each
// instruction set, and the one the encoder uses, chosen when the program starts
// from what the processor has.
#ifndef CONVERTBIG5_ENCODE_PATHS_H
#define CONVERTBIG5_ENCODE_PATHS_H

#include "encode/encode_table.h"
#include "kernels/kernels.h"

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

struct EncodePath {
    const char* name;
    EncodeRunsFn runs;
};

// Words of eight bytes (SSE2 blocks of ASCII on x86) and three-byte characters
// two at a time.
extern const EncodePath kPortableEncodePath;
#if defined(CONVERTBIG5_SSSE3)
// Three-byte characters five at a time from blocks of 16 bytes.
extern const EncodePath kSsse3EncodePath;
#endif
#if defined(CONVERTBIG5_AVX512)
// Sixteen characters of any length at a time from blocks of 64 bytes, their
// codes gathered from the table.
extern const EncodePath kAvx512EncodePath;
#endif

// The paths of this build that this processor runs, the one the encoder
// chooses last.
struct EncodePathList {
    const EncodePath* paths[3];
    int count;
};
EncodePathList availableEncodePaths();

// The path the encoder uses, chosen when the program starts: the one of
// availableEncodePaths() that the environment variable CONVERTBIG5_ENCODER
// names ("portable", "ssse3", "avx512"; for tests), or the last; then as
// useEncodePath chose.
const EncodePath& activeEncodePath();

// For the tests and benchmarks: encodes with path from now on (one of
// availableEncodePaths()). Not to be called while another thread encodes.
void useEncodePath(const EncodePath& path);

#endif
