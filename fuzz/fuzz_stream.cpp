// Fuzz target: convert_to_utf8_stream fed the same text in pieces of sizes the
// fuzzer chooses, each call given exactly the bytes it may read and exactly the
// room its contract asks, must give what the reference converter gives for the
// text in one piece, with each kernel.
//
// The filter's threaded conversion (convertBig5Parallel) on three threads,
// with reads of those sizes and pieces of the first size, must give the same,
// reading in turn and reading at offsets.
//
// Input layout: byte 0 holds the number k (0..7, its low three bits) of size
// bytes that follow, and in its high five bits the number of bytes of the text
// that the threaded conversion takes as held before its first read; size byte
// s means a piece of s + 1 bytes, and the sizes repeat from the first one when
// they run out (k = 0: the whole text in one piece). The rest of the input is
// the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert_helpers.h"
#include "fuzz_report.h"
#include "reference.h"

namespace {

// The most a stream call may leave unconverted: a lead byte and 64 bytes of
// colour sequences waiting for its trail byte. The filter's buffer is sized by it.
constexpr std::size_t kMaxHeld = 65;

// One stream call on buf, as the filter makes it; appends the output to out and
// returns the number of bytes converted.
std::size_t streamOnce(const std::string& buf, const std::string& text, std::string& out) {
    // No NUL and no slack after the bytes: the stream call must read none past them.
    const std::unique_ptr<char[]> src(new char[buf.size() == 0 ? 1 : buf.size()]);
    std::memcpy(src.get(), buf.data(), buf.size());
    const std::size_t room = contractRoom(buf);
    const std::unique_ptr<char[]> dst(new char[room]);
    auto srcLen = static_cast<std::int32_t>(buf.size());
    std::int32_t dstLen = -1;
    const int status =
        converter().convert_to_utf8_stream(src.get(), &srcLen, dst.get(), &dstLen, ' ');
    if (status != 0 || dstLen < 0 || static_cast<std::size_t>(dstLen) >= room ||
        dst[static_cast<std::size_t>(dstLen)] != '\0') {
        fuzz::fail("convert_to_utf8_stream: bad status, length or terminator", text);
    }
    if (srcLen < 0 || static_cast<std::size_t>(srcLen) > buf.size()) {
        fuzz::fail("convert_to_utf8_stream: converted count out of range", text);
    }
    if (buf.size() - static_cast<std::size_t>(srcLen) > kMaxHeld) {
        fuzz::fail("convert_to_utf8_stream: held back more than 65 bytes", text);
    }
    out.append(dst.get(), static_cast<std::size_t>(dstLen));
    return static_cast<std::size_t>(srcLen);
}

// The checks with the kernel in use.
void check(const std::uint8_t* data, std::size_t size) {
    const std::size_t k = std::min<std::size_t>(data[0] % 8, size - 1);
    std::vector<std::size_t> sizes;
    const std::string text = fuzz::piecesAndText(data, size, k, sizes);

    std::string out;
    std::string carry;
    std::size_t pos = 0;
    for (std::size_t piece = 0; pos < text.size(); ++piece) {
        const std::size_t n = std::min(sizes[piece % sizes.size()], text.size() - pos);
        const std::string buf = carry + text.substr(pos, n);
        pos += n;
        carry = buf.substr(streamOnce(buf, text, out));
    }

    // End of input: what is held has nothing more to wait for.
    const std::unique_ptr<char[]> src(new char[carry.size() + 1]);
    std::memcpy(src.get(), carry.data(), carry.size());
    src[carry.size()] = '\0';
    const std::size_t room = contractRoom(carry);
    const std::unique_ptr<char[]> dst(new char[room]);
    const auto srcLen = static_cast<std::int32_t>(carry.size());
    std::int32_t dstLen = -1;
    converter().convert_to_utf8(src.get(), &srcLen, dst.get(), &dstLen, ' ');
    if (dstLen < 0 || static_cast<std::size_t>(dstLen) >= room) {
        fuzz::fail("convert_to_utf8 after the stream: bad length", text);
    }
    out.append(dst.get(), static_cast<std::size_t>(dstLen));

    fuzz::expectUtf8("stream in pieces", text, out);
    fuzz::expectEqual("stream in pieces", text, out, reference::convert(text));

    // The library's stream form with each program's table, in pieces of those
    // sizes, and the threaded conversion.
    const std::size_t held = data[0] >> 3;
    for (const reference::Table table : reference::kTables) {
        const std::string want = reference::convertWith(text, table, " ");
        const std::string got = convertTextPieces(table, text, sizes);
        fuzz::expectUtf8(reference::tableName(table), text, got);
        fuzz::expectEqual(reference::tableName(table), text, got, want);
        for (const bool atOffsets : {false, true}) {
            const ThreadsRun threads =
                convertTextThreads(table, text, static_cast<std::int32_t>(sizes[0]), 3, sizes, held,
                                   " ", std::string::npos, 0, atOffsets);
            if (threads.status != 0) {
                fuzz::fail("convertBig5Parallel: a read error where there was none", text);
            }
            fuzz::expectEqual(atOffsets ? "threads reading at offsets" : "threads", text,
                              threads.out, want);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > fuzz::kMaxInput) {
        return 0;
    }
    for (const Kernel* kernel : kernelsToTest()) {
        const KernelScope use(*kernel);
        check(data, size);
    }
    return 0;
}
