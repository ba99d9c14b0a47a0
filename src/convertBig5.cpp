// convertBig5: reads Big5 text on standard input and writes it as UTF-8 on
// standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "big5.h"

namespace {

// Bytes asked of one read. Whatever a read returns is converted and written
// before the next read, so a line shows as soon as it has come in.
constexpr std::int32_t kReadSize = 128 * 1024;
// Unconverted bytes kept from one read for the next: a lead byte waiting for
// its trail byte, with at most 64 bytes of colour sequences between them.
constexpr std::int32_t kCarryMax = 65;
constexpr std::int32_t kInputSize = kCarryMax + kReadSize + 1;  // + NUL
constexpr int kPipeSize = 1024 * 1024;
// Three bytes per two input bytes at most, one per other byte, and the NUL.
constexpr std::int32_t kOutputSize = (kCarryMax + kReadSize + 1) / 2 * 3 + 1;

[[noreturn]] void fail(const char* what, int error) {
    std::fprintf(stderr, "convertBig5: %s: %s\n", what, std::strerror(error));
    std::exit(1);
}

void writeAll(const char* p, std::int32_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, static_cast<std::size_t>(n));
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write error", errno);
        }
        p += w;
        n -= static_cast<std::int32_t>(w);
    }
}

// A pipe holds 64 KiB by default, less than one converted read, so each write
// would wait for the reader and the reader for the next conversion. With room
// for several reads the two run side by side. Failing to enlarge it is harmless.
void enlargePipe(int fd) {
#if defined(F_SETPIPE_SZ)
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        (void)::fcntl(fd, F_SETPIPE_SZ, kPipeSize);
    }
#else
    (void)fd;
#endif
}

}  // namespace

int main() {
    enlargePipe(STDIN_FILENO);
    enlargePipe(STDOUT_FILENO);
    Big5ToUnicode converter;
    converter.CreateCodePoints();

    char input[kInputSize];
    char output[kOutputSize];
    std::int32_t held = 0;  // bytes carried at the start of input
    int readError = 0;
    for (;;) {
        const ssize_t r = ::read(STDIN_FILENO, input + held, kReadSize);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            readError = r < 0 ? errno : 0;
            break;
        }
        std::int32_t length = held + static_cast<std::int32_t>(r);
        // A read of nothing but ASCII would be copied unchanged: write it as it is.
        if (asciiPrefixLength(input, length) == length) {
            writeAll(input, length);
            held = 0;
            continue;
        }
        std::int32_t converted = length;
        std::int32_t outLength = 0;
        converter.convert_to_utf8_stream(input, &converted, output, &outLength, ' ');
        writeAll(output, outLength);
        held = length - converted;
        std::memmove(input, input + converted, static_cast<std::size_t>(held));
    }

    // End of input (or a read error): what is still held has no more bytes to
    // wait for. The NUL after it makes a lone lead byte write the substitute.
    input[held] = '\0';
    std::int32_t outLength = 0;
    converter.convert_to_utf8(input, &held, output, &outLength, ' ');
    writeAll(output, outLength);
    if (readError != 0) {
        fail("read error", readError);
    }
    return 0;
}
