// The instruction sets the fast paths are built for, and whether this processor
// runs them: the one place where the sets and the processor features that each
// takes are named. The decoder's kernels and the encoder's paths (kernels/),
// the filter's and the detector's blocks all ask here.
#ifndef CONVERTBIG5_SYSTEM_ISA_H
#define CONVERTBIG5_SYSTEM_ISA_H

#include <cstdint>

// Which sets the build has. On x86 SSE2 is always there; the SSSE3, AVX2 and
// AVX-512 files are compiled with those sets (src/sources.txt) and run when the
// processor has them. -DCONVERTBIG5_NO_AVX512 leaves out the AVX-512 files,
// -DCONVERTBIG5_NO_AVX2 them and the AVX2 one, -DCONVERTBIG5_NO_SSSE3 all three
// (the AVX2 kernel uses the SSSE3 layouts), and -DCONVERTBIG5_NO_SIMD all but
// the portable code, so that CI can test each.
#if defined(__SSE2__) && defined(__GNUC__) && !defined(CONVERTBIG5_NO_SIMD)
#define CONVERTBIG5_SSE2 1
#if !defined(CONVERTBIG5_NO_SSSE3)
#define CONVERTBIG5_SSSE3 1
#if !defined(CONVERTBIG5_NO_AVX2)
#define CONVERTBIG5_AVX2 1
#if !defined(CONVERTBIG5_NO_AVX512)
#define CONVERTBIG5_AVX512 1
#endif
#endif
#endif
#endif

// An instruction set of the fast paths, each one containing the ones before it.
enum class Isa : std::uint8_t { Portable, Sse2, Ssse3, Avx2, Avx512 };

// Whether this build has code for isa and this processor runs it: every
// feature the files of that set are compiled with (their x86: flags in
// src/sources.txt). Portable: always. May be called before main.
bool processorRuns(Isa isa);

#endif
