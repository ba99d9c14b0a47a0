// The portable kernel: plain C++ for any processor. ASCII is copied in words of
// eight bytes, pairs with three-byte forms one at a time.
#include <cstdint>

#include "kernels/count.h"
#include "kernels/forms.h"
#include "kernels/kernels.h"
#include "kernels/units.h"

namespace {

template <unsigned FirstLead, bool Specials>
KernelResult convertPortable(const std::uint16_t* slots, const Byte* p, const Byte* end, char* out,
                             KernelState* /*state*/) {
    for (;;) {
        copyAsciiWords(p, end, out);
        convertPairRun<FirstLead, Specials>(slots, p, end, out);
        if (KernelResult r{}; kernelStops(p, end, out, r)) {
            return r;
        }
    }
}

}  // namespace

const Kernel kPortableKernel = {
    "portable",
    convertPortable<0xA1, false>,
    convertPortable<0x81, false>,
    convertPortable<0x81, true>,
    {convertUnitsPortable<std::uint8_t>, convertUnitsPortable<std::uint16_t>,
     convertUnitsPortable<std::uint32_t>},
    countUnitsBy<PortableMasks>};
