#include "filter/filter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode/ascii.h"
#include "decode/convert.h"
#include "detect/detect.h"
#include "filter/looks.h"
#include "filter/tally.h"
#include "filter/threads.h"
#include "system/cpus.h"

#ifndef CONVERTBIG5_VERSION
#define CONVERTBIG5_VERSION "unknown"
#endif

namespace {

// Bytes asked of one read. Whatever a read returns is converted and written
// before the next read, so a line shows as soon as it has come in.
constexpr std::int32_t kReadSize = 128 * 1024;
// Unconverted bytes kept from one read for the next: a lead byte waiting for
// its trail byte, with at most 64 bytes of colour sequences between them (or,
// from UTF-8, an unfinished sequence or a character a pair may begin with).
constexpr std::int32_t kCarryMax = kBig5HeldMax;
static_assert(kEncodeMaxHeld <= kCarryMax, "room for what the encoder holds");
constexpr std::int32_t kInputSize = kCarryMax + kReadSize;
constexpr int kPipeSize = 1024 * 1024;
constexpr Big5Substitute kSpace = {{' ', 0, 0}, 1};
constexpr auto kOutputSize = static_cast<std::int32_t>(big5Room(kInputSize, kSpace.length));
static_assert(encodeRoom(kInputSize) <= kOutputSize, "room for the reverse direction");
// When a read fills the buffer, more input is waiting than one thread converts
// as fast as it comes: from then on the threads read pieces of this size, side
// by side from a regular file, convert them, and write them in order
// (convertPiecesParallel), with about 4.5 times as many bytes of buffers for
// each piece in flight (twice as many as threads). On 15 CPUs (8 threads),
// 256 MiB of prose to /dev/null: pieces of 256 KiB with threads + 1 in flight
// took 1.28 times as long as the threads before, 128 KiB with twice as many
// in flight as threads 0.84-1.13 times, at 6.9 MiB of maximum RSS (192 KiB:
// 0.87 times, 9.5 MiB).
constexpr std::int32_t kPieceSize = 128 * 1024;
// Into a regular file, where each write takes the page cache's time, pieces
// four times as large measured faster (fewer writes, each one longer): 256 MiB
// on 15 CPUs (4 threads), against the threads before, prose 1.03 times the
// time, BBS 1.04, -r 0.94 (pieces of 256 KiB: 1.10, 1.20 and 1.05), at 14.4
// MiB of maximum RSS (7.9 MiB).
constexpr std::int32_t kPieceSizeIntoFile = 512 * 1024;
// The most threads --threads and CONVERTBIG5_THREADS may ask for.
constexpr int kThreadsAsked = 64;
// Beyond this many threads the reads and writes, which take turns, and the
// memory's bandwidth limit the speed more than the conversion.
constexpr int kMaxThreads = 8;

const char* programName = "convertBig5";

[[noreturn]] void fail(const char* what, int error) {
    if (error != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", programName, what, std::strerror(error));
    } else {
        std::fprintf(stderr, "%s: %s\n", programName, what);
    }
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

// Into a file or a pipe, whose writes take the page cache's or the reader's
// time, more than this many threads measured slower (prose to a file: 0.12 s
// on 4 CPUs, 0.17 s on 8 for 256 MiB).
constexpr int kMaxThreadsWriting = 4;

// How the threads are used: how many (the CPUs the program may run on, which
// taskset limits, at most kMaxThreads, or kMaxThreadsWriting when standard
// output is a file or a pipe) and the size of their pieces (kPieceSizeIntoFile
// when it is a regular file, kPieceSize otherwise).
struct ThreadUse {
    int threads;
    std::int32_t pieceSize;
};

// asked: the threads --threads or CONVERTBIG5_THREADS asked for, 0 for the
// program's choice.
ThreadUse threadUse(int asked) {
    struct stat out;
    const bool known = ::fstat(STDOUT_FILENO, &out) == 0;
    const bool file = known && S_ISREG(out.st_mode);
    const int most = file || (known && S_ISFIFO(out.st_mode)) ? kMaxThreadsWriting : kMaxThreads;
    const int n = convertbig5_cpus();
    return {asked > 0 ? asked : n > most ? most : n, file ? kPieceSizeIntoFile : kPieceSize};
}

// The number of threads text asks for: 0..kThreadsAsked in decimal, nothing
// else; -1 for anything else.
int threadsOf(const char* text) {
    long n = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9' && n <= kThreadsAsked; ++p) {
        n = n * 10 + (*p - '0');
    }
    return p == text || *p != '\0' || n > kThreadsAsked ? -1 : static_cast<int>(n);
}

ssize_t readInput(void* /*context*/, char* dst, std::int32_t n) {
    return ::read(STDIN_FILENO, dst, static_cast<std::size_t>(n));
}

ssize_t readInputAt(void* /*context*/, char* dst, std::int32_t n, std::int64_t offset) {
    return ::pread(STDIN_FILENO, dst, static_cast<std::size_t>(n), static_cast<off_t>(offset));
}

// Whether standard input has bytes to read at once (a pipe or a terminal).
bool inputWaiting(void* /*context*/) {
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    return ::poll(&in, 1, 0) > 0;
}

void writeOutput(void* /*context*/, const char* src, std::int32_t n) { writeAll(src, n); }

// The threads read a regular file side by side at offsets, from where its
// position is; otherwise they take turns with read. Returns the offset, or -1.
std::int64_t inputOffset() {
    struct stat in;
    if (::fstat(STDIN_FILENO, &in) != 0 || !S_ISREG(in.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(::lseek(STDIN_FILENO, 0, SEEK_CUR));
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

// Reading the file that is being written would never end (what is written is
// read again), so the filter refuses, as cat does.
bool inputIsOutput() {
    struct stat in;
    struct stat out;
    return ::fstat(STDIN_FILENO, &in) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// What the arguments ask for: the exit status when the program ends here (-1
// when it goes on to convert), whether it converts UTF-8 back to Big5, stops
// at the first unit with no character (strict), reports the substitutes, and
// lists each of them (--report=all).
struct Arguments {
    int status;
    bool reverse;
    bool strict;
    bool report;
    bool listAll;
    int threads;  // asked for; 0: the program chooses
    bool detect;  // --detect: say which Big5 the input is, convert nothing
};

const char* const kUsage = "[-r] [--strict] [--report[=all]] [--threads N] <IN >OUT";
const char* const kDetectUsage = "--detect <IN";

void printHelp(const FilterProgram& program) {
    std::printf(
        "Usage: %s %s\n"
        "  or:  %s %s\n"
        "Convert Big5 text (Traditional Chinese) on standard input to UTF-8 on\n"
        "standard output.\n"
        "%s\n"
        "Example: %s < in.big5 > out.txt\n"
        "\n"
        "  -r, --reverse  convert UTF-8 to %s instead; a character with no code\n"
        "                 and bytes that are not UTF-8 are written as '?'\n"
        "      --strict   stop at the first bytes with no character (with -r: no code,\n"
        "                 a code that reads back as another character, or not UTF-8),\n"
        "                 having written all before them, and say where\n"
        "      --report   after converting, say how many bytes had no character and\n"
        "                 where the first was (with -r, it always does)\n"
        "      --report=all  also list each of them, one line each, as LINE:COLUMN:\n"
        "      --threads N  convert on N threads (1: this one alone; 0: as many as\n"
        "                 the CPUs it may use, at most 8, 4 into a file or a pipe);\n"
        "                 the environment variable CONVERTBIG5_THREADS says the same\n"
        "      --detect   say which Big5 the input is and convert nothing: one line,\n"
        "                 convertBig5, convertBig5UAO or convertBig5HKSCS (the same\n"
        "                 answer from each program), utf-8 or unknown, then why\n"
        "  -h, --help     display this help and exit\n"
        "      --version  output version information and exit\n"
        "Options go in any order; --strict wins over --report; -h, --help and\n"
        "--version are taken alone. Input that looks like UTF-8 already (with -r:\n"
        "like Big5) is converted all the same, with a warning on standard error.\n"
        "\n"
        "Exit status: 0 when all was converted and reads back as it was, 1 after a\n"
        "read or write error or when the input file is the output file, 2 for a\n"
        "wrong argument, 3 when --strict stopped, --report found bytes with no\n"
        "character, or -r wrote '?' or a code that reads back as another character\n"
        "(standard error tells how many and where the first was). --detect: 0 for\n"
        "a program's name, 3 for utf-8 and unknown, 1 after a read error, 2 when\n"
        "given with another option than --threads.\n"
        "Full documentation: man %s\n",
        program.name, kUsage, program.name, kDetectUsage, program.description, program.name,
        program.variant, program.name);
}

// Handles the arguments. -r, --reverse, --strict, --report and --report=all go
// in any order (--report with --strict is --strict); -h, --help and --version
// are taken alone. Any other argument, or one with -h, --help or --version, is
// refused before anything is read.
Arguments handleArguments(const FilterProgram& program, int argc, char** argv) {
    Arguments a = {-1, false, false, false, false, 0, false};
    // A wrong number of threads: one line, and the status of a wrong argument.
    const auto badThreads = [&program](const char* what, const char* value) {
        std::fprintf(stderr, "%s: invalid %s: '%s' (a number of threads, 0 to %d)\n", program.name,
                     what, value, kThreadsAsked);
        return Arguments{2, false, false, false, false, 0, false};
    };
    const char* const fromEnvironment = std::getenv("CONVERTBIG5_THREADS");
    const auto is = [](const char* arg, const char* name) { return std::strcmp(arg, name) == 0; };
    const char* unexpected = nullptr;
    bool threadsGiven = false;
    for (int k = 1; k < argc && unexpected == nullptr; ++k) {
        const char* const arg = argv[k];
        const bool help = is(arg, "--help") || is(arg, "-h");
        if (help || is(arg, "--version")) {
            if (argc != 2) {
                // Named is the argument after it, or itself after others.
                unexpected = k == 1 ? argv[2] : arg;
            } else if (help) {
                printHelp(program);
                return {std::fflush(stdout) == 0 ? 0 : 1, false, false, false, false, 0, false};
            } else {
                std::printf("%s %s\n", program.name, CONVERTBIG5_VERSION);
                return {std::fflush(stdout) == 0 ? 0 : 1, false, false, false, false, 0, false};
            }
        } else if (is(arg, "-r") || is(arg, "--reverse")) {
            a.reverse = true;
        } else if (is(arg, "--strict")) {
            a.strict = true;
        } else if (is(arg, "--detect")) {
            a.detect = true;
        } else if (is(arg, "--report")) {
            a.report = true;
        } else if (is(arg, "--report=all")) {
            a.report = true;
            a.listAll = true;
        } else if (is(arg, "--threads") || std::strncmp(arg, "--threads=", 10) == 0) {
            const char* const value = arg[9] == '=' ? arg + 10 : k + 1 < argc ? argv[++k] : nullptr;
            if (value == nullptr) {
                unexpected = arg;  // no number after it
                break;
            }
            a.threads = threadsOf(value);
            if (a.threads < 0) {
                return badThreads("--threads", value);
            }
            threadsGiven = true;
        } else {
            unexpected = arg;
        }
    }
    if (unexpected == nullptr && a.detect && (a.reverse || a.strict || a.report)) {
        // --detect converts nothing: the options of a conversion make no sense with it.
        std::fprintf(stderr,
                     "%s: --detect takes no other option than --threads\n"
                     "Usage: %s %s\n"
                     "Try '%s --help' for more information.\n",
                     program.name, program.name, kDetectUsage, program.name);
        return {2, false, false, false, false, 0, false};
    }
    if (unexpected == nullptr) {
        a.listAll = a.listAll && !a.strict;
        if (!threadsGiven && fromEnvironment != nullptr && *fromEnvironment != '\0') {
            a.threads = threadsOf(fromEnvironment);
            if (a.threads < 0) {
                return badThreads("CONVERTBIG5_THREADS", fromEnvironment);
            }
        }
        return a;
    }
    std::fprintf(stderr,
                 "%s: unexpected argument '%s'\n"
                 "Usage: %s %s\n"
                 "Try '%s --help' for more information.\n",
                 program.name, unexpected, program.name, kUsage, program.name);
    return {2, false, false, false, false, 0, false};
}

// Lists the units that --report=all names: each one a strict conversion
// stopped in front of is told on standard error with its place, written as the
// substitute (a space, '?', or a changed character's code), counted in the
// tally, and the conversion goes on after it.
struct UnitList {
    MessageContext message;
    bool reverse;
    SubstituteTally place;  // the end of the text so far, as tallied; never a first
};

// The bytes of the unit that a strict conversion with progress p stopped in
// front of, at text + p.read: from Big5 a lead byte alone is shown with the
// ASCII byte after it, which is not part of it.
std::int32_t stoppedLength(const char* text, const Big5EncodeProgress& p, bool reverse) {
    if (!reverse && p.firstLength == 2 && static_cast<unsigned char>(text[p.read + 1]) < 0x80) {
        return 1;
    }
    return p.firstLength;
}

// Converts standard input to standard output with converter until the end of
// the input, read by read, and on several threads once a read fills the
// buffer (not while list lists units); with converter.tally, adds the
// substitutes to tally; check reads all the input in order. With
// converter.strict, ends at the first unit with no character, all before it
// written, unless list goes on after each. Returns 0, or the errno of a failed
// read after converting and writing all before it.
int convertInput(const PieceConverter& converter, SubstituteTally& tally, InputCheck& check,
                 UnitList* list, int asked) {
    static char input[kInputSize];
    static char output[kOutputSize];
    const ThreadUse use = threadUse(asked);
    int threads = list != nullptr ? 1 : use.threads;
    std::int32_t held = 0;  // bytes carried at the start of input
    bool atStart = true;    // nothing converted yet: input begins the text
    int readError = 0;
    // Adds text[0, len), which a conversion with progress p read, to the tally
    // (and to the list's place).
    const auto count = [&converter, &tally, list](const char* text, std::int32_t len,
                                                  const Big5EncodeProgress& p, bool textStart) {
        if (!converter.tally) {
            return;
        }
        const bool measure = list != nullptr || tally.firstKind == EncodeSubstituteKind::None;
        const PieceTally piece = tallyPiece(text, len, p, textStart, measure, converter.big5Text);
        addPiece(tally, piece);
        if (list != nullptr) {
            addPiece(list->place, piece);
        }
    };
    // Converts src[0, len) and writes it; a list goes on after each unit the
    // conversion stops in front of. Returns the progress of the last
    // conversion, read counted from src.
    const auto convert = [&](const char* src, std::int32_t len, bool stream) {
        std::int32_t at = 0;
        for (;;) {
            Big5EncodeProgress p =
                converter.convert(converter.context, src + at, len - at, output, stream, atStart);
            count(src + at, p.read, p, atStart);
            atStart = atStart && p.read == 0;
            writeAll(output, p.written);
            p.read += at;
            if (!p.stopped || list == nullptr) {
                return p;
            }
            SubstituteTally& u = list->place;
            printUnit(stderr, list->message, u, list->reverse);
            const std::int32_t n = stoppedLength(src, p, list->reverse);
            const char code[2] = {static_cast<char>(u.firstCode >> 8),
                                  static_cast<char>(u.firstCode & 0xFFu)};
            if (u.firstKind == EncodeSubstituteKind::Changed) {
                writeAll(code, 2);
                ++tally.changed;
            } else {
                writeAll(list->reverse ? "?" : " ", 1);
                ++(u.firstKind == EncodeSubstituteKind::NoCode ? tally.noCode : tally.notUtf8);
            }
            u.firstKind = EncodeSubstituteKind::None;
            addPiece(u, tallyPiece(src + p.read, n, encodeProgressOf(n), false, true,
                                   converter.big5Text));
            atStart = false;
            at = p.read + n;
        }
    };
    for (;;) {
        const ssize_t r = ::read(STDIN_FILENO, input + held, kReadSize);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            readError = r < 0 ? errno : 0;
            break;
        }
        const std::int32_t length = held + static_cast<std::int32_t>(r);
        const bool ascii = asciiPrefixLength(input, length) == length;
        checkInput(check, input + held, static_cast<std::int32_t>(r), ascii);
        // A read of nothing but ASCII would be copied unchanged: write it as it is.
        if (ascii) {
            count(input, length, encodeProgressOf(length), false);
            writeAll(input, length);
            held = 0;
            atStart = false;
        } else {
            const Big5EncodeProgress p = convert(input, length, true);
            if (p.stopped) {
                return 0;  // strict: nothing after the unit
            }
            held = length - p.read;
            std::memmove(input, input + p.read, static_cast<std::size_t>(held));
        }
        if (r == kReadSize && threads > 1) {
            const std::int64_t offset = inputOffset();
            Big5Io io = {readInput, writeOutput,
                         nullptr,   offset >= 0 ? readInputAt : nullptr,
                         offset,    offset >= 0 ? nullptr : inputWaiting};
            readError = convertPiecesParallel(converter, use.pieceSize, input, held, atStart, io,
                                              threads, tally, &check);
            if (io.readAt != nullptr) {
                // Where one reader would have left the file's position, for
                // whatever reads the file after this program.
                (void)::lseek(STDIN_FILENO, static_cast<off_t>(io.offset), SEEK_SET);
            }
            if (readError >= 0) {
                return readError;  // all converted and written, to the end of the input
            }
            readError = 0;  // no memory for the pieces: this thread goes on alone
            threads = 1;
        }
    }

    // End of input (or a read error): what is still held has no more bytes to
    // wait for; a lone lead byte writes the substitute, an unfinished UTF-8
    // sequence '?'.
    convert(input, held, false);
    return readError;
}

// --detect: reads standard input to its end, counting it (one thread: the
// counting is faster than the reads), and prints the answer and its evidence
// on one line. Returns the exit status: 0 for a program, 3 for utf-8 and
// unknown; a read error ends the program with status 1.
int detectInput() {
    static char input[kReadSize];
    Big5Detector d;
    detectStart(d);
    for (;;) {
        const ssize_t r = ::read(STDIN_FILENO, input, kReadSize);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            fail("read error", errno);
        }
        if (r == 0) {
            break;
        }
        detectFeed(d, input, static_cast<std::size_t>(r));
    }
    const Detection result = detectResult(d);
    char line[512];
    const std::size_t n = std::min(detectText(result, line, sizeof line - 1), sizeof line - 2);
    line[n] = '\n';
    writeAll(line, static_cast<std::int32_t>(n + 1));
    return result.answer == DetectAnswer::Utf8 || result.answer == DetectAnswer::Unknown ? 3 : 0;
}

}  // namespace

int runFilter(const FilterProgram& program, const Big5Table& table, int argc, char** argv) {
    programName = program.name;
    const Arguments arguments = handleArguments(program, argc, argv);
    if (arguments.status >= 0) {
        return arguments.status;
    }
    if (arguments.detect) {
        return detectInput();
    }
    if (inputIsOutput()) {
        fail("input file is output file", 0);
    }
    enlargePipe(STDIN_FILENO);
    enlargePipe(STDOUT_FILENO);

    // Strict, a unit with no character writes nothing and the conversion stops
    // there; a list of the units stops at each and goes on after it.
    const bool stops = arguments.strict || arguments.listAll;
    const Big5Forward forward = {table, stops ? Big5Substitute{{0, 0, 0}, 0} : kSpace};
    PieceConverter converter = arguments.reverse ? big5ReverseConverter(program.encodeTable, stops)
                                                 : big5ForwardConverter(forward);
    converter.tally = converter.tally || arguments.report || arguments.strict;
    InputCheck check = arguments.reverse ? big5Check(table) : utf8Check();
    SubstituteTally tally = kNoSubstitutes;
    const MessageContext message = {program.name, program.variant, &table};
    UnitList list = {message, arguments.reverse, kNoSubstitutes};
    const int readError = convertInput(converter, tally, check, arguments.listAll ? &list : nullptr,
                                       arguments.threads);
    if (readError != 0) {
        fail("read error", readError);
    }
    if (tally.firstKind != EncodeSubstituteKind::None && arguments.strict) {
        printStop(stderr, message, tally, arguments.reverse, looksSoFar(check));
        return 3;
    }
    const bool lost = tally.firstKind != EncodeSubstituteKind::None;
    if (lost) {
        printSubstitutes(stderr, message, tally, arguments.reverse);
    }
    // Text of the other kind: from UTF-8, it must also hold bytes that are not
    // UTF-8 (which the encoder counted).
    if (looksLikeIt(check) && (!arguments.reverse || tally.notUtf8 > 0)) {
        printLooksLike(stderr, program.name, !arguments.reverse);
    }
    return lost ? 3 : 0;
}
