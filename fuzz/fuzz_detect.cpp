// Fuzz target: the detector (detect/detect.h) fed the text in pieces of a size
// the fuzzer chooses must count exactly what it counts fed the whole text in
// one piece, which goes through its blocks of 64 bytes, and fed a byte at a
// time, which goes through its rules alone; the line of the answer fits the
// programs' buffer.
//
// Input layout: byte 0 is the piece size less one (1..256), the rest the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "detect/detect.h"
#include "fuzz_report.h"

namespace {

// The detection of text fed in pieces of piece bytes (0: the whole at once).
Detection detectIn(const std::string& text, std::size_t piece) {
    Big5Detector d;
    detectStart(d);
    const std::size_t step = piece == 0 ? text.size() : piece;
    for (std::size_t at = 0; at < text.size(); at += step) {
        const std::size_t n = text.size() - at < step ? text.size() - at : step;
        // A copy of exactly n bytes: the detector must read none past them.
        const std::string part = text.substr(at, n);
        detectFeed(d, part.data(), part.size());
    }
    return detectResult(d);
}

bool same(const Detection& a, const Detection& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > fuzz::kMaxInput) {
        return 0;
    }
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Detection whole = detectIn(text, 0);
    if (!same(whole, detectIn(text, 1))) {
        fuzz::fail("detector: the blocks count otherwise than a byte at a time", text);
    }
    if (!same(whole, detectIn(text, piece))) {
        fuzz::fail("detector: pieces count otherwise than the whole", text);
    }
    char line[512];
    const std::size_t n = detectText(whole, line, sizeof line);
    if (n >= sizeof line - 1 || std::strlen(line) != n) {
        fuzz::fail("detector: the line does not fit", text);
    }
    return 0;
}
