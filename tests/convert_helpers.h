// Runs the converter on std::string inputs with destinations exactly as large as
// convert_to_utf8's contract asks, so a sanitizer build catches any write past.
#ifndef CONVERTBIG5_TESTS_CONVERT_HELPERS_H
#define CONVERTBIG5_TESTS_CONVERT_HELPERS_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "big5.h"
#include "decode/convert.h"
#include "filter/threads.h"
#include "kernels/kernels.h"
#include "reference.h"
#include "utf8_valid.h"
#include "variants/variants.h"

// The kernels this processor runs: the tests run each in turn, kNoKernel (the
// rules alone) first.
inline std::vector<const Kernel*> kernelsToTest() {
    const KernelList list = availableKernels();
    return {list.kernels, list.kernels + list.count};
}

// Converts with kernel while it lives, then with the one used before (the
// programs' choice, which CONVERTBIG5_KERNEL may force).
class KernelScope {
public:
    explicit KernelScope(const Kernel& kernel) : previous_(activeKernel()) { useKernel(kernel); }
    ~KernelScope() { useKernel(previous_); }
    KernelScope(const KernelScope&) = delete;
    KernelScope& operator=(const KernelScope&) = delete;

private:
    const Kernel& previous_;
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

// Feeds in to streamOnce in pieces of the given sizes (the last size repeats),
// each after the bytes the call before left unconverted; streamOnce(buf)
// converts what it can of buf, appends its output and returns how many bytes
// it converted. Returns what is left at the end.
template <class StreamOnce>
std::string feedPieces(const std::string& in, const std::vector<std::size_t>& sizes,
                       StreamOnce streamOnce) {
    std::string carry;
    std::size_t pos = 0;
    std::size_t k = 0;
    while (pos < in.size()) {
        std::size_t n = sizes[k < sizes.size() ? k : sizes.size() - 1];
        ++k;
        n = std::min(n == 0 ? 1 : n, in.size() - pos);
        const std::string buf = carry + in.substr(pos, n);
        pos += n;
        carry = buf.substr(streamOnce(buf));
    }
    return carry;
}

// Feeds in as a stream in pieces of the given sizes (the last size repeats),
// carrying unconverted bytes into the next call, and converts what is left at
// the end with convert_to_utf8.
inline std::string convertPieces(const std::string& in, const std::vector<std::size_t>& sizes,
                                 char substitute = ' ') {
    std::string out;
    const std::string carry = feedPieces(in, sizes, [&](const std::string& buf) {
        // No NUL after the bytes: the stream call must not read past them.
        std::vector<char> src(buf.begin(), buf.end());
        std::vector<char> dst(contractRoom(buf), '\x55');
        auto srcLen = static_cast<std::int32_t>(buf.size());
        std::int32_t dstLen = -1;
        converter().convert_to_utf8_stream(src.data(), &srcLen, dst.data(), &dstLen, substitute);
        out.append(dst.data(), static_cast<std::size_t>(dstLen));
        return static_cast<std::size_t>(srcLen);
    });
    return out + convertWhole(carry, substitute);
}

// The converter's view of each table the reference knows.
inline Big5Table tableOf(reference::Table t) {
    return t == reference::Table::Big5  ? big5PlainTable()
           : t == reference::Table::Uao ? variantOf("convertBig5UAO").table()
                                        : variantOf("convertBig5HKSCS").table();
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
    const std::string carry = feedPieces(in, sizes, [&](const std::string& buf) {
        return static_cast<std::size_t>(convertTextOnce(table, buf, true, substitute, out).read);
    });
    convertTextOnce(table, carry, false, substitute, out);
    return out;
}

// What convertTextThreads gives: the output, convertBig5Parallel's result
// and, reading at offsets, where it left the offset.
struct ThreadsRun {
    std::string out;
    int status;
    std::int64_t offset;
};

// The input and output of convertTextThreads: in from pos on, in reads of the
// given sizes (the last size repeats, each at most what the read asks for);
// every third read is interrupted (EINTR) first, and reads fail with EIO once
// failAt bytes have been given. With slowEvery k > 0, every k-th write takes
// a while (as to a file or a pipe), every other one returns at once. readAt
// gives the bytes at an offset in the same way (the sizes as they come), for
// several threads at once.
struct StringIo {
    const std::string* in;
    std::size_t pos;
    const std::vector<std::size_t>* sizes;
    std::size_t calls;
    std::size_t reads;  // that gave bytes
    std::size_t failAt;
    std::size_t slowEvery;
    std::size_t writes;
    std::string out;
    std::mutex readLock;  // for readAt

    static ssize_t read(void* context, char* dst, std::int32_t n) {
        auto& s = *static_cast<StringIo*>(context);
        if (++s.calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        if (s.pos >= s.failAt) {
            errno = EIO;
            return -1;
        }
        const std::size_t size = (*s.sizes)[std::min(s.reads++, s.sizes->size() - 1)];
        const std::size_t m = std::min({static_cast<std::size_t>(n), std::max<std::size_t>(size, 1),
                                        s.in->size() - s.pos, s.failAt - s.pos});
        std::memcpy(dst, s.in->data() + s.pos, m);
        s.pos += m;
        return static_cast<ssize_t>(m);
    }

    static ssize_t readAt(void* context, char* dst, std::int32_t n, std::int64_t offset) {
        auto& s = *static_cast<StringIo*>(context);
        const std::lock_guard<std::mutex> hold(s.readLock);
        if (++s.calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        const auto at = static_cast<std::size_t>(offset);
        if (at >= s.failAt) {
            errno = EIO;
            return -1;
        }
        if (at >= s.in->size()) {
            return 0;
        }
        const std::size_t size = (*s.sizes)[std::min(s.reads++, s.sizes->size() - 1)];
        const std::size_t m = std::min({static_cast<std::size_t>(n), std::max<std::size_t>(size, 1),
                                        s.in->size() - at, s.failAt - at});
        std::memcpy(dst, s.in->data() + at, m);
        return static_cast<ssize_t>(m);
    }

    static void write(void* context, const char* src, std::int32_t n) {
        auto& s = *static_cast<StringIo*>(context);
        if (s.slowEvery != 0 && ++s.writes % s.slowEvery == 0) {
            const timespec pause = {0, 50000};
            nanosleep(&pause, nullptr);
        }
        s.out.append(src, static_cast<std::size_t>(n));
    }
};

// The filter's threaded conversion from Big5 with table and substitute
// (convertPiecesParallel on the converter the programs use), no tally.
inline int convertBig5Parallel(const Big5Table& table, const Big5Substitute& substitute,
                               std::int32_t pieceSize, const char* held, std::int32_t heldLength,
                               Big5Io& io, int threads) {
    const Big5Forward forward = {table, substitute};
    SubstituteTally none = kNoSubstitutes;
    return convertPiecesParallel(big5ForwardConverter(forward), pieceSize, held, heldLength, false,
                                 io, threads, none, nullptr);
}

// Runs convertBig5Parallel with table on threads threads and pieces of
// pieceSize bytes: the first heldLength bytes of in (at most CB5_MAX_HELD) are
// given as held, the rest through reads as StringIo gives them (failing at
// failAt bytes of in, when that is less than its size; every slowEvery-th
// write slow), or with atOffsets through readAt.
inline ThreadsRun convertTextThreads(reference::Table table, const std::string& in,
                                     std::int32_t pieceSize, int threads,
                                     const std::vector<std::size_t>& readSizes,
                                     std::size_t heldLength = 0,
                                     const std::string& substitute = " ",
                                     std::size_t failAt = std::string::npos,
                                     std::size_t slowEvery = 0, bool atOffsets = false) {
    heldLength = std::min({heldLength, in.size(), static_cast<std::size_t>(CB5_MAX_HELD)});
    const std::string held = in.substr(0, heldLength);
    StringIo io = {&in,       heldLength, &readSizes, 0, 0, std::max(failAt, heldLength),
                   slowEvery, 0,          {},         {}};
    Big5Io callbacks = {StringIo::read,
                        StringIo::write,
                        &io,
                        atOffsets ? StringIo::readAt : nullptr,
                        static_cast<std::int64_t>(heldLength),
                        nullptr};
    const int status =
        convertBig5Parallel(tableOf(table), substituteOf(substitute), pieceSize, held.data(),
                            static_cast<std::int32_t>(heldLength), callbacks, threads);
    return {io.out, status, callbacks.offset};
}

#endif
