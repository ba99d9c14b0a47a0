// The processor features of each instruction set (system/isa.h).
#include "system/isa.h"

namespace {

// The newest set this build has code for.
constexpr Isa kNewestBuilt =
#if defined(CONVERTBIG5_AVX512)
    Isa::Avx512;
#elif defined(CONVERTBIG5_AVX2)
    Isa::Avx2;
#elif defined(CONVERTBIG5_SSSE3)
    Isa::Ssse3;
#elif defined(CONVERTBIG5_SSE2)
    Isa::Sse2;
#else
    Isa::Portable;
#endif

// Whether the processor has the features that isa adds to the set before it.
// Its files are compiled with those features (src/sources.txt) and the ones
// of every set before it. Only asked for a set the build has.
bool hasOwnFeatures(Isa isa) {
#if defined(CONVERTBIG5_SSSE3)
    switch (isa) {
        case Isa::Ssse3:
            return __builtin_cpu_supports("ssse3");
        case Isa::Avx2:
            return __builtin_cpu_supports("avx2");
        case Isa::Avx512:
            // -mavx512f -mavx512bw -mavx512cd -mavx512vl -mavx512vbmi
            // -mavx512vbmi2 -mbmi2 -mpopcnt
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                   __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
        default:
            return true;  // the portable code, and SSE2, which every x86-64 processor has
    }
#else
    return isa == Isa::Portable || isa == Isa::Sse2;
#endif
}

}  // namespace

bool processorRuns(Isa isa) {
    if (isa > kNewestBuilt) {
        return false;
    }
#if defined(CONVERTBIG5_SSE2)
    // Words that the C runtime fills in (no guard, no library beyond libc);
    // __builtin_cpu_init fills them now if this runs before it has.
    __builtin_cpu_init();
#endif
    for (auto k = static_cast<int>(Isa::Portable); k <= static_cast<int>(isa); ++k) {
        if (!hasOwnFeatures(static_cast<Isa>(k))) {
            return false;
        }
    }
    return true;
}
