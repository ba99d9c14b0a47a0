// The encoder's portable path: the runs' loop in plain C++ (SSE2 blocks of
// ASCII on x86), for every processor.
#include <cstdint>

#include "kernels/encode_paths.h"
#include "kernels/encode_runs.h"

namespace {

using Byte = unsigned char;

// No blocks: the runs' loop takes three-byte characters two at a time, units
// eight or four at a time.
struct PortableBlocks {
    static void run(const EncodeTable& /*table*/, const Byte*& /*p*/, const Byte* /*end*/,
                    char*& /*out*/) {}
    static void run16(const EncodeTable& /*table*/, const std::uint16_t*& /*p*/,
                      const std::uint16_t* /*end*/, char*& /*out*/) {}
    static void run32(const EncodeTable& /*table*/, const std::uint32_t*& /*p*/,
                      const std::uint32_t* /*end*/, char*& /*out*/) {}
};

EncodeRunsResult portableRuns(const EncodeTable& t, const Byte* p, const Byte* end, char* out) {
    return encodeRuns<PortableBlocks>(t, p, end, out);
}

EncodeRuns16Result portableRuns16(const EncodeTable& t, const std::uint16_t* p,
                                  const std::uint16_t* end, char* out) {
    return encodeRuns16<PortableBlocks>(t, p, end, out);
}

EncodeRunsResult portableRunsLatin1(const EncodeTable& t, const Byte* p, const Byte* end,
                                    char* out) {
    return encodeRunsLatin1(t, p, end, out);
}

EncodeRuns32Result portableRuns32(const EncodeTable& t, const std::uint32_t* p,
                                  const std::uint32_t* end, char* out) {
    return encodeRuns32<PortableBlocks>(t, p, end, out);
}

}  // namespace

const EncodePath kPortableEncodePath = {"portable", portableRuns, portableRunsLatin1,
                                        portableRuns16, portableRuns32};
