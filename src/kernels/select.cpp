// The kernels of this build, and the one the conversion uses: chosen once, when
// the program starts, from what the processor has, or as CONVERTBIG5_KERNEL
// says.
#include "kernels/kernels.h"
#include "system/choose.h"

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

// The kernel that CONVERTBIG5_KERNEL names, when the processor runs it; the
// best one otherwise (the variable unset, a name that is no kernel's, or a
// kernel this build or this processor lacks).
const Kernel& chosenKernel() {
    const KernelList list = availableKernels();
    return chooseByName(list.kernels, list.count, "CONVERTBIG5_KERNEL");
}

// Written before main, and afterwards only by useKernel. chosenKernel throws
// nothing; noexcept would make the filters link the C++ runtime for its
// terminate handler.
const Kernel* active = &chosenKernel();  // NOLINT(cert-err58-cpp)

}  // namespace

const Kernel kNoKernel = {
    "none",
    convertNothing,
    convertNothing,
    convertNothing,
    {convertNoUnits<std::uint8_t>, convertNoUnits<std::uint16_t>, convertNoUnits<std::uint32_t>}};

KernelList availableKernels() {
    KernelList list = {{&kNoKernel, &kPortableKernel}, 2};
#if defined(CONVERTBIG5_SSE2)
    list.kernels[list.count++] = &kSse2Kernel;
    // Words that the C runtime fills in (no guard, no library beyond libc);
    // __builtin_cpu_init fills them now if this runs before it has.
    __builtin_cpu_init();
#endif
#if defined(CONVERTBIG5_SSSE3)
    if (__builtin_cpu_supports("ssse3")) {
        list.kernels[list.count++] = &kSsse3Kernel;
    }
#endif
#if defined(CONVERTBIG5_AVX2)
    if (__builtin_cpu_supports("avx2")) {
        list.kernels[list.count++] = &kAvx2Kernel;
    }
#endif
#if defined(CONVERTBIG5_AVX512)
    // The sets kernels/avx512.cpp is compiled with (src/sources.txt).
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
        __builtin_cpu_supports("popcnt")) {
        list.kernels[list.count++] = &kAvx512Kernel;
    }
#endif
    return list;
}

const Kernel& activeKernel() { return *active; }

void useKernel(const Kernel& kernel) { active = &kernel; }
