// The SSE2 kernel, which every x86-64 processor runs: ASCII in blocks of 16 and
// 64 bytes, runs of pairs in blocks of eight, and pairs one at a time between.
#include "kernels/kernels.h"

#if defined(CONVERTBIG5_SSE2)
#include <cstdint>

#include "kernels/count.h"
#include "kernels/forms.h"
#include "kernels/units.h"
#include "kernels/x86_blocks.h"

namespace {

template <unsigned FirstLead, bool Specials>
KernelResult convertSse2(const std::uint16_t* slots, const Byte* p, const Byte* end, char* out,
                         KernelState* /*state*/) {
    for (;;) {
        copyAscii(p, end, out);
        convertPairBlocks<FirstLead, Specials>(slots, p, end, out);
        convertPairRun<FirstLead, Specials>(slots, p, end, out);
        if (KernelResult r{}; kernelStops(p, end, out, r)) {
            return r;
        }
    }
}

}  // namespace

const Kernel kSse2Kernel = {"sse2",
                            convertSse2<0xA1, false>,
                            convertSse2<0x81, false>,
                            convertSse2<0x81, true>,
                            {convertUnitsSse2<std::uint8_t>, convertUnitsSse2<std::uint16_t>,
                             convertUnitsSse2<std::uint32_t>},
                            countUnitsBy<Sse2Masks>};
#endif
