// What a fuzz target does when the converter breaks its contract: print what
// went wrong and the input, then abort, which libFuzzer records as a crash and
// the replay program as a failed test.
#ifndef CONVERTBIG5_FUZZ_FUZZ_REPORT_H
#define CONVERTBIG5_FUZZ_FUZZ_REPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "utf8_valid.h"

namespace fuzz {

// Inputs longer than this are skipped: lengths cross the converter as 32-bit
// counts, and a fuzzer finds nothing more in a megabyte than in a few kilobytes.
constexpr std::size_t kMaxInput = 1 << 20;

// Prints up to the first 256 bytes of s in hex, with a label, to stderr.
inline void dump(const char* label, const std::string& s) {
    std::fprintf(stderr, "%s (%zu bytes):", label, s.size());
    for (std::size_t i = 0; i < s.size() && i < 256; ++i) {
        std::fprintf(stderr, " %02X", static_cast<unsigned>(static_cast<unsigned char>(s[i])));
    }
    std::fprintf(stderr, "%s\n", s.size() > 256 ? " ..." : "");
}

// Prints what, the kernel in use and the input to stderr and aborts.
[[noreturn]] inline void fail(const char* what, const std::string& input) {
    std::fprintf(stderr, "FAIL %s (kernel %s)\n", what, activeKernel().name);
    dump("input", input);
    std::abort();
}

// Aborts when got is not well-formed UTF-8, whatever the input was.
inline void expectUtf8(const char* what, const std::string& input, const std::string& got) {
    if (!isValidUtf8(got)) {
        std::fprintf(stderr, "FAIL %s: output is not UTF-8\n", what);
        dump("output", got);
        fail(what, input);
    }
}

// Aborts with both outputs shown from their first difference when got is not
// want; returns otherwise.
inline void expectEqual(const char* what, const std::string& input, const std::string& got,
                        const std::string& want) {
    if (got == want) {
        return;
    }
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    std::fprintf(stderr, "FAIL %s: output differs from the reference at byte %zu\n", what, at);
    dump("got from there", got.substr(at));
    dump("want from there", want.substr(at));
    fail(what, input);
}

// An input of the form: k piece sizes (each byte + 1), then the text. Sets
// sizes to them, or to one piece of the whole text when k is 0, and returns the
// text. data[0, size) holds at least k + 1 bytes, the first being the caller's.
inline std::string piecesAndText(const std::uint8_t* data, std::size_t size, std::size_t k,
                                 std::vector<std::size_t>& sizes) {
    sizes.clear();
    for (std::size_t j = 0; j < k; ++j) {
        sizes.push_back(std::size_t{data[1 + j]} + 1);
    }
    std::string text(reinterpret_cast<const char*>(data) + 1 + k, size - 1 - k);
    if (sizes.empty()) {
        sizes.push_back(text.empty() ? 1 : text.size());
    }
    return text;
}

}  // namespace fuzz

#endif
