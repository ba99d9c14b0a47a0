// The decoder's forms on a file of real text: UTF-8, UTF-16, UCS-2, UCS-4 and
// a str built as a binding builds it (Latin-1 while the text holds, then the
// next wider form from where it stopped). Run by hand, pinned to one CPU:
//   taskset -c 13 ./build/bench/bench_forms FILE [BYTES...] [--table big5|uao|hkscs]
// For each size (the start of the file, cut after a line end; the whole file
// by default) it prints the input MB/s (10^6 bytes a second) of each form,
// the best of 7 rounds of at least 0.2 s each, into buffers made once (the
// pages already there), with the kernel the library chose (CONVERTBIG5_KERNEL
// forces one).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/convert.h"
#include "kernels/kernels.h"
#include "tables/table.h"
#include "variants/variants.h"

namespace {

const Big5Substitute kReplace = {{'\xEF', '\xBF', '\xBD'}, 3};

// The buffers of one size, made once.
struct Buffers {
    std::vector<char> utf8;
    std::vector<std::uint8_t> latin1;
    std::vector<std::uint16_t> ucs2;
    std::vector<std::uint32_t> ucs4;
};

// A str as a binding builds it: Latin-1, and where that stops the units
// written widened into the next form and the rest converted in it. Returns
// the str's kind (1, 2 or 4).
int decodeStr(const Big5Table& t, const std::string& in, Buffers& b) {
    const auto len = static_cast<std::int32_t>(in.size());
    Big5Progress p = convertBig5Latin1(t, in.data(), len, b.latin1.data(), false, kReplace);
    if (p.stop != ConvertStop::Wider) {
        return 1;
    }
    std::int32_t at = p.read;
    std::int32_t used = p.written;
    for (std::int32_t k = 0; k < used; ++k) {
        b.ucs2[static_cast<std::size_t>(k)] = b.latin1[static_cast<std::size_t>(k)];
    }
    p = convertBig5Ucs2(t, in.data() + at, len - at, b.ucs2.data() + used, false, kReplace);
    if (p.stop != ConvertStop::Wider) {
        return 2;
    }
    at += p.read;
    used += p.written;
    for (std::int32_t k = 0; k < used; ++k) {
        b.ucs4[static_cast<std::size_t>(k)] = b.ucs2[static_cast<std::size_t>(k)];
    }
    convertBig5Ucs4(t, in.data() + at, len - at, b.ucs4.data() + used, false, kReplace);
    return 4;
}

// The best MB/s of 7 rounds of convert() on n bytes.
template <class Convert>
double megabytesPerSecond(std::size_t n, Convert convert) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    for (int round = 0; round < 7; ++round) {
        const Clock::time_point start = Clock::now();
        double seconds = 0;
        std::size_t calls = 0;
        while (seconds < 0.2) {
            convert();
            ++calls;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        const double rate = static_cast<double>(n) * static_cast<double>(calls) / seconds / 1e6;
        best = rate > best ? rate : best;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_forms FILE [BYTES...] [--table big5|uao|hkscs]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Big5Table table = big5PlainTable();
    std::vector<std::size_t> sizes;
    for (int k = 2; k < argc; ++k) {
        if (std::strcmp(argv[k], "--table") == 0 && k + 1 < argc) {
            const std::string name = argv[++k];
            table = name == "uao"     ? variantOf("convertBig5UAO").table()
                    : name == "hkscs" ? variantOf("convertBig5HKSCS").table()
                                      : table;
        } else {
            sizes.push_back(std::strtoull(argv[k], nullptr, 10));
        }
    }
    if (sizes.empty()) {
        sizes.push_back(all.size());
    }
    std::printf("kernel %s\n", activeKernel().name);
    for (const std::size_t size : sizes) {
        std::string in = all.substr(0, size);
        in.resize(in.rfind('\n') + 1);
        const auto len = static_cast<std::int32_t>(in.size());
        Buffers b{std::vector<char>(static_cast<std::size_t>(big5Room(len, 3))),
                  std::vector<std::uint8_t>(in.size()), std::vector<std::uint16_t>(in.size()),
                  std::vector<std::uint32_t>(in.size())};
        const int kind = decodeStr(table, in, b);
        std::printf("%zu bytes (a str of kind %d):\n", in.size(), kind);
        std::printf("  utf8  %8.0f MB/s\n", megabytesPerSecond(in.size(), [&] {
                        convertBig5Text(table, in.data(), len, b.utf8.data(), false, kReplace);
                    }));
        std::printf("  utf16 %8.0f MB/s\n", megabytesPerSecond(in.size(), [&] {
                        convertBig5Utf16(table, in.data(), len, b.ucs2.data(), false, kReplace);
                    }));
        std::printf("  ucs2  %8.0f MB/s\n", megabytesPerSecond(in.size(), [&] {
                        convertBig5Ucs2(table, in.data(), len, b.ucs2.data(), false, kReplace);
                    }));
        std::printf("  ucs4  %8.0f MB/s\n", megabytesPerSecond(in.size(), [&] {
                        convertBig5Ucs4(table, in.data(), len, b.ucs4.data(), false, kReplace);
                    }));
        std::printf("  str   %8.0f MB/s\n",
                    megabytesPerSecond(in.size(), [&] { decodeStr(table, in, b); }));
    }
    return 0;
}
