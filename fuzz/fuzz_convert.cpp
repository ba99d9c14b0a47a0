// Fuzz target: convert_to_utf8 on the whole input, with a source of exactly the
// counted bytes and the NUL after them and a destination of exactly the room its
// contract asks, checked against the plain reference converter; then the
// library form with each program's table. All of it with each kernel.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "convert_helpers.h"
#include "fuzz_report.h"
#include "reference.h"

namespace {

// The checks with the kernel in use.
void check(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);

    // Heap blocks of exactly these sizes, so that AddressSanitizer stops any
    // read past the NUL or write past the room.
    const std::unique_ptr<char[]> src(new char[size + 1]);
    std::memcpy(src.get(), in.data(), size);
    src[size] = '\0';
    const std::size_t room = contractRoom(in);
    const std::unique_ptr<char[]> dst(new char[room]);

    const auto srcLen = static_cast<std::int32_t>(size);
    std::int32_t dstLen = -1;
    const int status = converter().convert_to_utf8(src.get(), &srcLen, dst.get(), &dstLen, ' ');
    if (status != 0 || dstLen < 0 || static_cast<std::size_t>(dstLen) >= room ||
        dst[static_cast<std::size_t>(dstLen)] != '\0') {
        fuzz::fail("convert_to_utf8: bad status, length or terminator", in);
    }
    if (std::memcmp(src.get(), in.data(), size) != 0) {
        fuzz::fail("convert_to_utf8 changed its source", in);
    }
    const std::string got(dst.get(), static_cast<std::size_t>(dstLen));
    fuzz::expectUtf8("convert_to_utf8", in, got);
    fuzz::expectEqual("convert_to_utf8", in, got, reference::convert(in));

    // The library form with each program's table, and with U+FFFD as the
    // substitute for one of them; sources and rooms exactly as large.
    for (const reference::Table table : reference::kTables) {
        const std::string out = convertText(table, in);
        fuzz::expectUtf8(reference::tableName(table), in, out);
        fuzz::expectEqual(reference::tableName(table), in, out,
                          reference::convertWith(in, table, " "));
    }
    const std::string fffd = "\xEF\xBF\xBD";
    fuzz::expectEqual("hkscs with U+FFFD", in, convertText(reference::Table::Hkscs, in, fffd),
                      reference::convertWith(in, reference::Table::Hkscs, fffd));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > fuzz::kMaxInput) {
        return 0;
    }
    for (const Kernel* kernel : kernelsToTest()) {
        const KernelScope use(*kernel);
        check(data, size);
    }
    return 0;
}
