// The SSSE3 kernel: the SSE2 paths, and the layouts (kernels/layouts.h) for text
// that changes between ASCII and pairs every few bytes. Compiled with -mssse3;
// run only when the processor has SSSE3.
#include "kernels/kernels.h"

#if defined(CONVERTBIG5_SSSE3)
#include <cstdint>

#include "kernels/count.h"
#include "kernels/forms.h"
#include "kernels/layouts.h"
#include "kernels/units.h"
#include "kernels/x86_blocks.h"

constexpr LayoutTable kLayoutTable = makeLayoutTable();

namespace {

struct Sse2PairBlocks {
    template <unsigned FirstLead, bool Specials>
    CONVERTBIG5_INLINE static void run(const std::uint16_t* slots, const Byte*& p, const Byte* end,
                                       char*& out) {
        convertPairBlocks<FirstLead, Specials>(slots, p, end, out);
    }
};

template <unsigned FirstLead, bool Specials>
KernelResult convertSsse3(const std::uint16_t* slots, const Byte* p, const Byte* end, char* out,
                          KernelState* state) {
    return convertWithLayouts<FirstLead, Specials, Sse2PairBlocks>(slots, p, end, out, state);
}

}  // namespace

const Kernel kSsse3Kernel = {"ssse3",
                             convertSsse3<0xA1, false>,
                             convertSsse3<0x81, false>,
                             convertSsse3<0x81, true>,
                             {convertUnitsSse2<std::uint8_t>, convertUnitsSse2<std::uint16_t>,
                              convertUnitsSse2<std::uint32_t>},
                             countUnitsBy<Sse2Masks>};
#endif
