// Runs the converter on std::string inputs with destinations exactly as large as
// convert_to_utf8's contract asks, so a sanitizer build catches any write past.
#ifndef CONVERTBIG5_TESTS_CONVERT_HELPERS_H
#define CONVERTBIG5_TESTS_CONVERT_HELPERS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "big5.h"
#include "convert.h"
#include "kernels.h"
#include "reference.h"
#include "utf8_valid.h"

// The kernels this processor runs: the tests run each in turn, kNoKernel (the
// rules alone) first.
inline std::vector<const Kernel*> kernelsToTest() {
    const KernelList list = availableKernels();
    return {list.kernels, list.kernels + list.count};
}

// Converts with kernel while it lives, then with the one the programs use.
class KernelScope {
public:
    explicit KernelScope(const Kernel& kernel) { useKernel(kernel); }
    ~KernelScope() { useKernel(*kernelsToTest().back()); }
    KernelScope(const KernelScope&) = delete;
    KernelScope& operator=(const KernelScope&) = delete;
};

// The room convert_to_utf8 may need for in: three bytes for a lead byte and the
// byte after it (or for a last lone lead byte), one for any other byte, and one
// for the NUL.
inline std::size_t contractRoom(const std::string& in) {
    std::size_t room = 1;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (static_cast<unsigned char>(in[i]) > 0x80) {
            room += 3;
            ++i;
        } else {
            room += 1;
        }
    }
    return room;
}

inline const Big5ToUnicode& converter() {
    static Big5ToUnicode c;
    static const bool filled = (c.CreateCodePoints(), true);
    (void)filled;
    return c;
}

// Converts in whole, with a NUL after it as the driver gives.
inline std::string convertWhole(const std::string& in, char substitute = ' ') {
    std::vector<char> src(in.begin(), in.end());
    src.push_back('\0');
    std::vector<char> dst(contractRoom(in), '\x55');
    const auto srcLen = static_cast<std::int32_t>(in.size());
    std::int32_t dstLen = -1;
    const int status =
        converter().convert_to_utf8(src.data(), &srcLen, dst.data(), &dstLen, substitute);
    if (status != 0 || dstLen < 0 || dst[static_cast<std::size_t>(dstLen)] != '\0') {
        return "<bad status, length or terminator>";
    }
    return std::string(dst.data(), static_cast<std::size_t>(dstLen));
}

// Feeds in as a stream in pieces of the given sizes (the last size repeats),
// carrying unconverted bytes into the next call, and converts what is left at
// the end with convert_to_utf8.
inline std::string convertPieces(const std::string& in, const std::vector<std::size_t>& sizes,
                                 char substitute = ' ') {
    std::string out;
    std::string carry;
    std::size_t pos = 0;
    std::size_t k = 0;
    while (pos < in.size()) {
        std::size_t n = sizes[k < sizes.size() ? k : sizes.size() - 1];
        ++k;
        n = std::min(n == 0 ? 1 : n, in.size() - pos);
        const std::string buf = carry + in.substr(pos, n);
        pos += n;
        // No NUL after the bytes: the stream call must not read past them.
        std::vector<char> src(buf.begin(), buf.end());
        std::vector<char> dst(contractRoom(buf), '\x55');
        auto srcLen = static_cast<std::int32_t>(buf.size());
        std::int32_t dstLen = -1;
        converter().convert_to_utf8_stream(src.data(), &srcLen, dst.data(), &dstLen, substitute);
        out.append(dst.data(), static_cast<std::size_t>(dstLen));
        carry = buf.substr(static_cast<std::size_t>(srcLen));
    }
    return out + convertWhole(carry, substitute);
}

// The converter's view of each table the reference knows.
inline Big5Table tableOf(reference::Table t) {
    return t == reference::Table::Big5  ? big5PlainTable()
           : t == reference::Table::Uao ? big5UaoTable()
                                        : big5HkscsTable();
}

inline Big5Substitute substituteOf(const std::string& s) {
    Big5Substitute sub = {{0, 0, 0}, static_cast<std::int32_t>(s.size())};
    for (std::size_t k = 0; k < s.size() && k < 3; ++k) {
        sub.bytes[k] = s[k];
    }
    return sub;
}

// One call of convertBig5Text on exactly the bytes of in (a heap block of
// their size, so that a sanitizer build stops any read past them) with exactly
// the room big5Room gives; appends to out and returns
// the progress.
inline Big5Progress convertTextOnce(reference::Table table, const std::string& in, bool stream,
                                    const std::string& substitute, std::string& out) {
    const std::unique_ptr<char[]> src(new char[in.empty() ? 1 : in.size()]);
    std::memcpy(src.get(), in.data(), in.size());
    const auto room = static_cast<std::size_t>(big5Room(
        static_cast<std::int64_t>(in.size()), static_cast<std::int32_t>(substitute.size())));
    const std::unique_ptr<char[]> dst(new char[room == 0 ? 1 : room]);
    const Big5Progress p =
        convertBig5Text(tableOf(table), src.get(), static_cast<std::int32_t>(in.size()), dst.get(),
                        stream, substituteOf(substitute));
    out.append(dst.get(), static_cast<std::size_t>(p.written));
    return p;
}

// Converts in whole with table.
inline std::string convertText(reference::Table table, const std::string& in,
                               const std::string& substitute = " ") {
    std::string out;
    convertTextOnce(table, in, false, substitute, out);
    return out;
}

// Feeds in to the stream form of convertBig5Text in pieces of the given sizes
// (the last size repeats), as the filter does, then converts what is held.
inline std::string convertTextPieces(reference::Table table, const std::string& in,
                                     const std::vector<std::size_t>& sizes,
                                     const std::string& substitute = " ") {
    std::string out;
    std::string carry;
    std::size_t pos = 0;
    std::size_t k = 0;
    while (pos < in.size()) {
        std::size_t n = sizes[k < sizes.size() ? k : sizes.size() - 1];
        ++k;
        n = std::min(n == 0 ? 1 : n, in.size() - pos);
        const std::string buf = carry + in.substr(pos, n);
        pos += n;
        const Big5Progress p = convertTextOnce(table, buf, true, substitute, out);
        carry = buf.substr(static_cast<std::size_t>(p.read));
    }
    convertTextOnce(table, carry, false, substitute, out);
    return out;
}

#endif
