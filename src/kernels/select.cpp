// The decoder's kernels and the encoder's paths of this build, and the ones the
// conversions use: chosen together, once, when the program starts, from what
// the processor has (system/isa.h), or as CONVERTBIG5_KERNEL says.
#include <cstdlib>
#include <cstring>

#include "kernels/count.h"
#include "kernels/encode_paths.h"
#include "kernels/kernels.h"
#include "system/isa.h"

namespace {

KernelResult convertNothing(const std::uint16_t* /*slots*/, const unsigned char* in,
                            const unsigned char* /*end*/, char* out, KernelState* /*state*/) {
    return {in, out, KernelStop::Finished};
}

template <typename Unit>
FormKernelResult<Unit> convertNoUnits(const std::uint16_t* /*slots*/, const unsigned char* in,
                                      const unsigned char* /*end*/, Unit* out,
                                      KernelState* /*state*/) {
    return {in, out, KernelStop::Finished};
}

}  // namespace

const Kernel kNoKernel = {
    "none",
    convertNothing,
    convertNothing,
    convertNothing,
    {convertNoUnits<std::uint8_t>, convertNoUnits<std::uint16_t>, convertNoUnits<std::uint32_t>},
    countUnitsBy<PortableMasks>};

namespace {

// The fast paths of one instruction set, both directions: a row for each
// kernel, with the encoder's best path of the same set, best last.
struct FastPaths {
    Isa isa;
    const Kernel* kernel;
    const EncodePath* encodePath;
};

const FastPaths kFastPaths[] = {
    {Isa::Portable, &kNoKernel, &kPortableEncodePath},
    {Isa::Portable, &kPortableKernel, &kPortableEncodePath},
#if defined(CONVERTBIG5_SSE2)
    {Isa::Sse2, &kSse2Kernel, &kPortableEncodePath},
#endif
#if defined(CONVERTBIG5_SSSE3)
    {Isa::Ssse3, &kSsse3Kernel, &kSsse3EncodePath},
#endif
#if defined(CONVERTBIG5_AVX2)
    {Isa::Avx2, &kAvx2Kernel, &kSsse3EncodePath},
#endif
#if defined(CONVERTBIG5_AVX512)
    {Isa::Avx512, &kAvx512Kernel, &kAvx512EncodePath},
#endif
};

// The row whose kernel CONVERTBIG5_KERNEL names, when the processor runs it;
// the best one otherwise (the variable unset, a name that is no kernel's, or a
// kernel this build or this processor lacks). Throws nothing; noexcept would
// make the filters link the C++ runtime for its terminate handler.
const FastPaths& chosenPaths() {
    const char* const want = std::getenv("CONVERTBIG5_KERNEL");
    const FastPaths* best = &kFastPaths[0];
    for (const FastPaths& row : kFastPaths) {
        if (!processorRuns(row.isa)) {
            break;
        }
        best = &row;
        if (want != nullptr && std::strcmp(row.kernel->name, want) == 0) {
            return row;
        }
    }
    return *best;
}

// Written before main, and afterwards only by useKernel and useEncodePath.
const FastPaths& chosen = chosenPaths();           // NOLINT(cert-err58-cpp)
const Kernel* active = chosen.kernel;              // NOLINT(cert-err58-cpp)
const EncodePath* activePath = chosen.encodePath;  // NOLINT(cert-err58-cpp)

}  // namespace

KernelList availableKernels() {
    KernelList list = {{}, 0};
    for (const FastPaths& row : kFastPaths) {
        if (processorRuns(row.isa)) {
            list.kernels[list.count++] = row.kernel;
        }
    }
    return list;
}

EncodePathList availableEncodePaths() {
    EncodePathList list = {{}, 0};
    for (const FastPaths& row : kFastPaths) {
        if (processorRuns(row.isa) &&
            (list.count == 0 || list.paths[list.count - 1] != row.encodePath)) {
            list.paths[list.count++] = row.encodePath;
        }
    }
    return list;
}

const Kernel& activeKernel() { return *active; }

void useKernel(const Kernel& kernel) { active = &kernel; }

const EncodePath& activeEncodePath() { return *activePath; }

void useEncodePath(const EncodePath& path) { activePath = &path; }
