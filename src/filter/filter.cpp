#include "filter/filter.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "decode/ascii.h"
#include "decode/convert.h"
#include "detect/detect.h"
#include "filter/inplace.h"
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
// CB5_MAX_HELD bytes (threads.h).
constexpr std::int32_t kInputSize = CB5_MAX_HELD + kReadSize;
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

// Where one text is read from and its conversion written to, with the buffers
// of the thread that converts it (kInputSize and kOutputSize bytes). Into a
// file converted in place (keep), a write error is kept in writeError and the
// rest of the output dropped; otherwise it ends the program.
struct Stream {
    int in;
    int out;
    bool keep;
    int writeError;
    char* input;
    char* output;
};

void writeAll(Stream& s, const char* p, std::int32_t n) {
    while (n > 0 && s.writeError == 0) {
        const ssize_t w = ::write(s.out, p, static_cast<std::size_t>(n));
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (!s.keep) {
                fail("write error", errno);
            }
            s.writeError = errno;
            return;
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
// program's choice; s: where the output goes.
ThreadUse threadUse(int asked, const Stream& s) {
    struct stat out;
    const bool known = ::fstat(s.out, &out) == 0;
    const bool file = known && S_ISREG(out.st_mode);
    const int most = file || (known && S_ISFIFO(out.st_mode)) ? kMaxThreadsWriting : kMaxThreads;
    const int n = asked > 0 ? asked : convertbig5_cpus();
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

// The threads' reads and writes; context: the Stream.
ssize_t readInput(void* context, char* dst, std::int32_t n) {
    return ::read(static_cast<Stream*>(context)->in, dst, static_cast<std::size_t>(n));
}

ssize_t readInputAt(void* context, char* dst, std::int32_t n, std::int64_t offset) {
    return ::pread(static_cast<Stream*>(context)->in, dst, static_cast<std::size_t>(n),
                   static_cast<off_t>(offset));
}

// Whether the input has bytes to read at once (a pipe or a terminal).
bool inputWaiting(void* context) {
    pollfd in = {static_cast<Stream*>(context)->in, POLLIN, 0};
    return ::poll(&in, 1, 0) > 0;
}

void writeOutput(void* context, const char* src, std::int32_t n) {
    writeAll(*static_cast<Stream*>(context), src, n);
}

// The threads read a regular file side by side at offsets, from where its
// position is; otherwise they take turns with read. Returns the offset, or -1.
std::int64_t inputOffset(int fd) {
    struct stat in;
    if (::fstat(fd, &in) != 0 || !S_ISREG(in.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(::lseek(fd, 0, SEEK_CUR));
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
bool inputIsOutput(int fd) {
    struct stat in;
    struct stat out;
    return ::fstat(fd, &in) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(in.st_mode) &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// What the arguments ask for: the exit status when the program ends here (-1
// when it goes on to convert), whether it converts UTF-8 back to Big5, stops
// at the first unit with no character (strict), reports the substitutes, and
// lists each of them (--report=all); the files to convert (none: standard
// input), and whether in place.
struct Arguments {
    int status;
    bool reverse;
    bool strict;
    bool report;
    bool listAll;
    int threads;  // asked for; 0: the program chooses
    bool inPlace;
    const char* suffix;  // --in-place=SUFFIX: the old text kept as FILE + SUFFIX
    char** files;
    int fileCount;
    bool detect;  // --detect: say which Big5 each text is, convert nothing
};

// The Arguments of a program that ends with status before converting.
Arguments endWith(int status) {
    Arguments a = {};
    a.status = status;
    return a;
}

const char* const kUsage = "[-ri] [--strict|--report[=all]] [--threads N] [FILE...]";
const char* const kDetectUsage = "--detect [FILE...]";

void printHelp(const FilterProgram& program) {
    std::printf(
        "Usage: %s %s\n"
        "  or:  %s %s\n"
        "Convert Big5 text (Traditional Chinese) in each FILE (none or -: standard\n"
        "input) to UTF-8 on standard output, each file a text of its own.\n"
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
        "  -i, --in-place[=SUFFIX]  convert each FILE into itself (with SUFFIX, keep\n"
        "                 the old text as FILE+SUFFIX), only when the conversion is\n"
        "                 exact and FILE does not look converted already; otherwise\n"
        "                 leave it as it was and say why\n"
        "      --detect   say which Big5 each text is and convert nothing: one line,\n"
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
        "(standard error tells how many and where the first was), or -i left a\n"
        "file as it was; 1 wins over 3. --detect: 0 for a program's name, 3 for\n"
        "utf-8 or unknown, 1 after a read error, 2 with another option than\n"
        "--threads.\n"
        "Full documentation: man %s\n",
        program.name, kUsage, program.name, kDetectUsage, program.description, program.name,
        program.variant, program.name);
}

// Handles the arguments. -r, --reverse, --strict, --report, --report=all, -i
// and --in-place[=SUFFIX] go in any order (--report with --strict is
// --strict), and among them the files ("-" is one; after "--" all are);
// -h, --help and --version are taken alone. Any other argument, or one with
// -h, --help or --version, is refused before anything is read, and so is -i
// without files or with "-". The files' names are moved to the front of argv
// (after argv[0]), in order.
Arguments handleArguments(const FilterProgram& program, int argc, char** argv) {
    Arguments a = endWith(-1);
    a.files = argv + 1;
    bool optionsOver = false;  // after "--"
    // A wrong number of threads: one line, and the status of a wrong argument.
    const auto badThreads = [&program](const char* what, const char* value) {
        std::fprintf(stderr, "%s: invalid %s: '%s' (a number of threads, 0 to %d)\n", program.name,
                     what, value, kThreadsAsked);
        return endWith(2);
    };
    const char* const fromEnvironment = std::getenv("CONVERTBIG5_THREADS");
    const auto is = [](const char* arg, const char* name) { return std::strcmp(arg, name) == 0; };
    const char* unexpected = nullptr;
    bool threadsGiven = false;
    for (int k = 1; k < argc && unexpected == nullptr; ++k) {
        const char* const arg = argv[k];
        const bool help = is(arg, "--help") || is(arg, "-h");
        if (optionsOver || (arg[0] != '-' && arg[0] != '\0') || is(arg, "-")) {
            a.files[a.fileCount++] = argv[k];  // never past argv[k]
        } else if (is(arg, "--")) {
            optionsOver = true;
        } else if (help || is(arg, "--version")) {
            if (argc != 2) {
                // Named is the argument after it, or itself after others.
                unexpected = k == 1 ? argv[2] : arg;
            } else if (help) {
                printHelp(program);
                return endWith(std::fflush(stdout) == 0 ? 0 : 1);
            } else {
                std::printf("%s %s\n", program.name, CONVERTBIG5_VERSION);
                return endWith(std::fflush(stdout) == 0 ? 0 : 1);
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
        } else if (is(arg, "-i") || is(arg, "--in-place")) {
            a.inPlace = true;
        } else if (is(arg, "-ri") || is(arg, "-ir")) {
            a.reverse = true;
            a.inPlace = true;
        } else if (std::strncmp(arg, "--in-place=", 11) == 0) {
            a.inPlace = true;
            a.suffix = arg[11] != '\0' ? arg + 11 : nullptr;
        } else {
            unexpected = arg;
        }
    }
    if (unexpected == nullptr && a.detect &&
        (a.reverse || a.strict || a.report || a.listAll || a.inPlace)) {
        // --detect converts nothing: the options of a conversion make no sense with it.
        std::fprintf(stderr,
                     "%s: --detect takes no other option than --threads\n"
                     "Usage: %s %s\n"
                     "Try '%s --help' for more information.\n",
                     program.name, program.name, kDetectUsage, program.name);
        return endWith(2);
    }
    if (unexpected == nullptr && a.inPlace) {
        bool standardInput = a.fileCount == 0;
        for (int k = 0; k < a.fileCount; ++k) {
            standardInput = standardInput || is(a.files[k], "-");
        }
        if (standardInput) {
            std::fprintf(stderr,
                         "%s: -i (--in-place) needs the names of files, not standard input\n",
                         program.name);
            return endWith(2);
        }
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
    return endWith(2);
}

// Lists the units that --report=all names: each one a strict conversion
// stopped in front of is told on standard error with its place, written as the
// substitute (a space, '?', or a changed character's code), counted in the
// tally, and the conversion goes on after it.
struct UnitList {
    MessageContext message;
    bool reverse;
    SubstituteTally place;  // the end of the text so far, as tallied; never a first
    std::FILE* messages;    // where the units are told
};

// Converts s.in to s.out with converter until the end of the input, read by
// read, and on threads once a read fills the buffer (not while list lists
// units); with converter.tally, adds the substitutes to tally; check reads all
// the input in order. With converter.strict, ends at the first unit with no
// character, all before it written, unless list goes on after each. Returns 0,
// or the errno of a failed read after converting and writing all before it.
int convertInput(Stream& s, const PieceConverter& converter, SubstituteTally& tally,
                 InputCheck& check, UnitList* list, const ThreadUse& use) {
    char* const input = s.input;
    char* const output = s.output;
    int threads = list != nullptr ? 1 : use.threads;
    std::int32_t held = 0;  // bytes carried at the start of input
    bool atStart = true;    // nothing converted yet: input begins the text
    int readError = 0;
    // Adds text[0, len), which a conversion of text[0, given) with progress p
    // read, to the tally (and to the list's place).
    const auto count = [&converter, &tally, list](const char* text, std::int32_t len,
                                                  const Big5Progress& p, std::int32_t given,
                                                  bool textStart) {
        if (!converter.tally) {
            return;
        }
        const bool measure = list != nullptr || tally.firstKind == SubstituteKind::None;
        const PieceTally piece =
            tallyPiece(text, len, p, given, textStart, measure, converter.big5Text);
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
            Big5Progress p =
                converter.convert(converter.context, src + at, len - at, output, stream, atStart);
            count(src + at, p.read, p, len - at, atStart);
            atStart = atStart && p.read == 0;
            writeAll(s, output, p.written);
            p.read += at;
            if (p.stop != ConvertStop::AtUnit || list == nullptr) {
                return p;
            }
            SubstituteTally& u = list->place;
            printUnit(list->messages, list->message, u, list->reverse);
            const std::int32_t n = p.firstLength;
            const char code[2] = {static_cast<char>(u.firstCode >> 8),
                                  static_cast<char>(u.firstCode & 0xFFu)};
            if (u.firstKind == SubstituteKind::Changed) {
                writeAll(s, code, 2);
                ++tally.changed;
            } else {
                writeAll(s, list->reverse ? "?" : " ", 1);
                ++(u.firstKind == SubstituteKind::NoCode ? tally.noCode : tally.invalid);
            }
            u.firstKind = SubstituteKind::None;
            addPiece(
                u, tallyPiece(src + p.read, n, progressOf(n), n, false, true, converter.big5Text));
            atStart = false;
            at = p.read + n;
        }
    };
    for (;;) {
        const ssize_t r = ::read(s.in, input + held, kReadSize);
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
            count(input, length, progressOf(length), length, false);
            writeAll(s, input, length);
            held = 0;
            atStart = false;
        } else {
            const Big5Progress p = convert(input, length, true);
            if (p.stop == ConvertStop::AtUnit) {
                return 0;  // strict: nothing after the unit
            }
            held = length - p.read;
            std::memmove(input, input + p.read, static_cast<std::size_t>(held));
        }
        if (r == kReadSize && threads > 1) {
            const std::int64_t offset = inputOffset(s.in);
            Big5Io io = {readInput, writeOutput,
                         &s,        offset >= 0 ? readInputAt : nullptr,
                         offset,    offset >= 0 ? nullptr : inputWaiting};
            readError = convertPiecesParallel(converter, use.pieceSize, input, held, atStart, io,
                                              threads, tally, &check);
            if (io.readAt != nullptr) {
                // Where one reader would have left the file's position, for
                // whatever reads the file after this program.
                (void)::lseek(s.in, static_cast<off_t>(io.offset), SEEK_SET);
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

// The conversion every text of a run gets, from the program and its arguments.
struct Setup {
    const FilterProgram* program;
    const Big5Table* table;
    const Arguments* arguments;
    PieceConverter converter;
};

// The end of one text's conversion: the errno of a failed read (0: none),
// what it substituted or stopped in front of, and what the input looked like.
struct TextEnd {
    int readError;
    SubstituteTally tally;
    InputCheck check;
};

// Converts the text of s as setup says, each its own text; the units that
// --report=all lists are told on messages as message names them.
TextEnd convertText(const Setup& setup, Stream& s, const MessageContext& message,
                    std::FILE* messages, const ThreadUse& use) {
    const Arguments& a = *setup.arguments;
    TextEnd end = {0, kNoSubstitutes, a.reverse ? big5Check(*setup.table) : utf8Check()};
    UnitList list = {message, a.reverse, kNoSubstitutes, messages};
    end.readError =
        convertInput(s, setup.converter, end.tally, end.check, a.listAll ? &list : nullptr, use);
    return end;
}

// Tells on standard error what the conversion of a text to standard output
// found, message naming it: returns 3 when a unit was substituted or stopped
// in front of, otherwise 0.
int reportText(const Setup& setup, const TextEnd& end, const MessageContext& message) {
    const bool reverse = setup.arguments->reverse;
    const bool lost = end.tally.firstKind != SubstituteKind::None;
    if (lost && setup.arguments->strict) {
        printStop(stderr, message, end.tally, reverse, looksSoFar(end.check));
        return 3;
    }
    if (lost) {
        printSubstitutes(stderr, message, end.tally, reverse);
    }
    // Text of the other kind: from UTF-8, it must also hold bytes that are not
    // UTF-8 (which the encoder counted).
    if (looksLikeIt(end.check) && (!reverse || end.tally.invalid > 0)) {
        printLooksLike(stderr, message.program, !reverse);
    }
    return lost ? 3 : 0;
}

// The status of a run from those of its files: 1 after an error in any, else
// 3 after one with a loss or left as it was, else 0.
int worse(int a, int b) { return a == 1 || b == 1 ? 1 : a > b ? a : b; }

// Room for a line that names a file: the program's name, the file's and what
// is said of it.
constexpr std::size_t kNamedRoom = PATH_MAX + 256;

// The descriptor of the file an argument names, standard input for "-";
// -1 after one line on standard error that names the file and the error.
int openArgument(const char* name) {
    const int fd = std::strcmp(name, "-") == 0 ? STDIN_FILENO : ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", programName, name, std::strerror(errno));
    }
    return fd;
}

// Converts each file of the arguments to standard output, each its own text
// (a unit cut by the end of one file is not joined to the next: its messages
// and places are the file's), as cat would give them to the filter one after
// another. A file that cannot be read gets one line and the others are still
// converted; --strict ends the run at the first stop. Returns the status.
int convertFiles(const Setup& setup, Stream& s) {
    const Arguments& a = *setup.arguments;
    const char* const program = setup.program->name;
    const ThreadUse use = threadUse(a.threads, s);
    int status = 0;
    for (int k = 0; k < a.fileCount; ++k) {
        const char* const name = a.files[k];
        const bool standard = std::strcmp(name, "-") == 0;
        const int fd = openArgument(name);
        if (fd < 0) {
            status = 1;
            continue;
        }
        char named[kNamedRoom];
        std::snprintf(named, sizeof named, "%s: %s", program, name);
        TextEnd end = {};
        if (inputIsOutput(fd)) {
            std::fprintf(stderr, "%s: input file is output file\n", named);
            end.readError = -1;
        } else {
            enlargePipe(fd);
            s.in = fd;
            end = convertText(setup, s, {named, setup.program->variant, setup.table}, stderr, use);
            if (end.readError > 0) {
                std::fprintf(stderr, "%s: %s\n", named, std::strerror(end.readError));
            }
        }
        if (!standard) {
            (void)::close(fd);
        }
        if (end.readError != 0) {
            status = 1;
            continue;
        }
        const int lost = reportText(setup, end, {named, setup.program->variant, setup.table});
        status = worse(status, lost);
        if (lost != 0 && a.strict) {
            break;  // nothing after the unit it stopped in front of
        }
    }
    return status;
}

// Converts f, which name stands for, into its new file with s's buffers on as
// many threads as threads asks for; with sync, syncs it. Returns 0 when the
// conversion is exact and the text does not look converted already: the new
// file is written and closed, to be renamed over f. Otherwise the new file is
// removed, f is left as it was, one line on messages says why, and the status
// is returned. With old, f's old text stays open on *old when 0 is returned
// (closed once renamed over, so that the rename does not free its blocks).
int convertInPlace(const Setup& setup, InPlaceFile& f, const char* name, Stream& s,
                   std::FILE* messages, int threads, bool sync, int* old) {
    const Arguments& a = *setup.arguments;
    const char* const program = setup.program->name;
    const int in = ::open(f.path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(messages, "%s: %s: %s\n", program, name, std::strerror(errno));
        return 1;
    }
    const int out = createInPlaceTemp(f, program);
    if (out < 0) {
        std::fprintf(messages, "%s: %s: cannot make its new file: %s\n", program, name,
                     std::strerror(errno));
        (void)::close(in);
        return 1;
    }
    s = {in, out, true, 0, s.input, s.output};
    char named[kNamedRoom];
    std::snprintf(named, sizeof named, "%s: %s", program, name);
    char left[kNamedRoom];
    std::snprintf(left, sizeof left, "%s: %s: left as it was", program, name);
    const MessageContext leftAsItWas = {left, setup.program->variant, setup.table};
    const TextEnd end = convertText(setup, s, {named, setup.program->variant, setup.table},
                                    messages, threadUse(threads, s));
    const char* const looks =
        a.reverse ? "it looks like Big5 already" : "it looks like UTF-8 already";
    int status = 3;
    if (end.readError != 0) {
        std::fprintf(messages, "%s: %s\n", named, std::strerror(end.readError));
        status = 1;
    } else if (s.writeError != 0) {
        std::fprintf(messages, "%s: write error: %s\n", named, std::strerror(s.writeError));
        status = 1;
    } else if (end.tally.firstKind != SubstituteKind::None) {
        // Stopped at the first unit (or, listing them, all read); from UTF-8,
        // Big5 text stops at bytes that are not UTF-8.
        const bool other =
            (a.listAll ? looksLikeIt(end.check) : looksSoFar(end.check)) &&
            (!a.reverse || end.tally.invalid > 0 || end.tally.firstKind == SubstituteKind::Invalid);
        if (other) {
            std::fprintf(messages, "%s: %s\n", left, looks);
        } else if (a.listAll) {
            printSubstitutes(messages, leftAsItWas, end.tally, a.reverse);
        } else {
            printStop(messages, leftAsItWas, end.tally, a.reverse, false);
        }
    } else if (!a.reverse && looksLikeIt(end.check)) {
        std::fprintf(messages, "%s: %s\n", left, looks);
    } else if ((sync && ::fsync(out) != 0) || ::close(out) != 0) {
        std::fprintf(messages, "%s: write error: %s\n", named, std::strerror(errno));
        (void)::close(in);
        abandonInPlace(f, -1);
        return 1;
    } else {
        if (old != nullptr) {
            *old = in;
        } else {
            (void)::close(in);
        }
        return 0;
    }
    (void)::close(in);
    abandonInPlace(f, out);
    return status;
}

// A file given to -i: found (its target, or why it is not converted) by the
// thread that tells the messages, in the order of the arguments; converted
// into its new file by a helper, its messages kept; synced with others by
// that thread (a sync of the file system); renamed by a helper or that thread,
// its old text then closed there or by a closer; and told once the files
// before it are told.
struct Job {
    const char* name;
    InPlaceFile file;
    int error;            // finding it failed: the errno
    const char* refusal;  // it is not converted: why
    int status;           // 0: written, to be synced and renamed
    long folder;          // the same number for the files of one folder in a row
    bool claimed;         // by a helper, to convert
    bool done;            // converted
    bool syncing;         // in the sync under way
    bool synced;
    bool renameClaimed;
    bool renamed;
    int writeError;   // the sync failed: its errno
    int renameError;  // the rename failed: its errno, and the step
    const char* renameWhat;
    int old;         // the old text, open until renamed over (-1: none)
    char* messages;  // open_memstream's
    std::size_t length;
};

// Renames job's new file over its file (job is written and synced).
void renameJob(const Setup& setup, Job& job) {
    job.renameError = renameInPlace(job.file, setup.arguments->suffix, &job.renameWhat);
}

// The folders renamed in and not synced since, at most this many: the next
// sync of their file system, for new files, syncs them too (bench/tree.py's
// 10,000 files in 100 folders, ext4: 0.53-0.58 s against 0.58-0.66 s with an
// fsync of each folder, each also a flush of the disk's cache), and the oldest
// is synced on its own to make room.
constexpr int kFoldersWaiting = 16;

// The folders renamed in and not synced since (the same folder once for the
// renames in a row in it), each with its file system.
struct FolderSyncs {
    char* folders[kFoldersWaiting];
    dev_t devices[kFoldersWaiting];
    int count;
    const char* program;
};

// Tells that folder could not be synced. Returns the status.
int folderFailed(const FolderSyncs& w, const char* folder, int error) {
    std::fprintf(stderr, "%s: %s: cannot sync the folder: %s\n", w.program, folder,
                 std::strerror(error));
    return 1;
}

// Drops the folder at k of w, synced with error (0: synced). Returns the
// status.
int folderSynced(FolderSyncs& w, int k, int error) {
    const int status = error != 0 ? folderFailed(w, w.folders[k], error) : 0;
    std::free(w.folders[k]);
    for (int j = k + 1; j < w.count; ++j) {
        w.folders[j - 1] = w.folders[j];
        w.devices[j - 1] = w.devices[j];
    }
    --w.count;
    return status;
}

// Adds f's folder, renamed in, to w (the oldest synced on its own when w is
// full). Returns the status.
int folderRenamed(FolderSyncs& w, const InPlaceFile& f) {
    if (w.count > 0 && std::strcmp(w.folders[w.count - 1], f.folder) == 0) {
        return 0;
    }
    int status = 0;
    if (w.count == kFoldersWaiting) {
        status = folderSynced(w, 0, syncFolder(w.folders[0]));
    }
    char* const copy = strdup(f.folder);
    if (copy == nullptr) {
        const int error = syncFolder(f.folder);  // no room to keep its name
        return error != 0 ? folderFailed(w, f.folder, error) : status;
    }
    w.folders[w.count] = copy;
    w.devices[w.count] = f.st.st_dev;
    ++w.count;
    return status;
}

// A sync of a file system: its device, and its errno (0: synced).
struct FileSystemSync {
    dev_t device;
    int error;
};

// Drops the folders of w on the device of sync, which began after their
// renames. Returns the status.
int foldersSynced(FolderSyncs& w, FileSystemSync sync) {
    int status = 0;
    for (int k = 0; k < w.count;) {
        if (w.devices[k] == sync.device) {
            status = worse(status, folderSynced(w, k, sync.error));
        } else {
            ++k;
        }
    }
    return status;
}

// Syncs the folders of w, each on its own: a sync of their file system would
// write what other programs wrote there too (the tree of bench/tree.py on a
// machine busy with others: 0.59-0.66 s with an fsync of each, 0.55-0.68 s
// with one sync of the file system). Returns the status.
int foldersAtEnd(FolderSyncs& w) {
    int status = 0;
    while (w.count > 0) {
        status = worse(status, folderSynced(w, 0, syncFolder(w.folders[0])));
    }
    return status;
}

// Tells job's messages on standard error, with the failure of its sync or its
// rename, and frees it. Returns its status.
int tellJob(const Setup& setup, Job& job, FolderSyncs& folders) {
    const char* const program = setup.program->name;
    if (job.error != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", program, job.name, std::strerror(job.error));
    } else if (job.refusal != nullptr) {
        std::fprintf(stderr, "%s: %s: left as it was: %s\n", program, job.name, job.refusal);
    } else if (job.messages != nullptr) {
        (void)std::fwrite(job.messages, 1, job.length, stderr);
    }
    if (job.error == 0 && job.refusal == nullptr && job.status == 0) {
        if (job.writeError != 0) {
            abandonInPlace(job.file, -1);
            std::fprintf(stderr, "%s: %s: write error: %s\n", program, job.name,
                         std::strerror(job.writeError));
            job.status = 1;
        } else if (job.renameError != 0) {
            std::fprintf(stderr, "%s: %s: %s: %s\n", program, job.name, job.renameWhat,
                         std::strerror(job.renameError));
            job.status = 1;
        } else {
            job.status = folderRenamed(folders, job.file);
        }
    }
    if (job.old >= 0) {
        (void)::close(job.old);
        job.old = -1;
    }
    std::free(job.messages);
    job.messages = nullptr;
    freeInPlaceFile(job.file);
    return job.status;
}

// Finds the file of job.name; the status is set when it is not to be
// converted.
void findJob(const Setup& setup, Job& job) {
    job.error = findInPlaceFile(job.name, job.file, setup.arguments->suffix, &job.refusal);
    job.status = job.error != 0 ? 1 : job.refusal != nullptr ? 3 : 0;
    job.done = job.status != 0;
}

// A file this large is converted by the thread that tells the messages, on
// all the threads, once the files before it are done; smaller ones are
// converted side by side, one a helper.
constexpr std::int64_t kLargeFile = std::int64_t{8} * kReadSize;
// The files in flight at most, between the one to tell next and the last
// found: the more, the more new files one sync of the file system covers
// (one sync costs about as much as converting 20 files of 5 KiB), and the
// more folders the helpers find files in. Each helper takes a file of a folder
// no other is in, where there is one: the new files made in one folder take
// turns for it (2,000 files of 2-8 KiB in folders of 100 on 7 CPUs: 0.31 s
// with 8 helpers in one folder, 0.13 s in 4 folders). The renames are shared
// out too.
constexpr long kWindow = 1024;

// The most closer threads: closing an old text renamed over frees its blocks,
// which on a file system mounted with discard waits for the disk to discard
// them, and the disk takes many discards at once (10,000 files of 4 KiB
// removed on 7 CPUs: 1.05-1.31 s on one thread, 0.46-0.56 s on 8 or 16). With
// the disk writing the new files too, more in flight went faster: bench/tree.py
// on ext4, 6 rounds in turn, 0.44-0.56 s with 32 closers, 0.52-0.61 s with 16,
// 0.62-0.76 s with 8, 0.50-0.67 s with 64.
constexpr int kClosers = 32;
// A close this long or longer waits for the disk: 2-5 us where it does not.
constexpr std::int64_t kSlowCloseNs = 25000;
// The old texts go to the closers once this many more closes were slow than
// quick (and back to the threads that renamed them once as many more were
// quick), so that a file system whose closes are quick (tmpfs, or without
// discard) wakes no closer.
constexpr int kSlowCloses = 4;
// A closer's stack: it only closes.
constexpr std::size_t kCloserStack = std::size_t{64} * 1024;

// The old texts renamed over and waiting for a closer (a ring), and the closer
// threads, started as the old texts come faster than they close.
struct Closers {
    pthread_mutex_t lock;
    pthread_cond_t work;  // idle closers wait here
    int* fds;
    long room;
    long from;  // the first waiting
    long to;    // after the last
    int started;
    int idle;
    bool closing;
    std::atomic<int> slow;  // slow closes less quick ones, 0..2 * kSlowCloses
    std::atomic<bool> handing;
    pthread_t threads[kClosers];
};

// The helpers that convert files in place side by side, and the window of
// files between the one to tell next and the last found (jobs, a ring).
struct Pool {
    pthread_mutex_t lock;
    pthread_cond_t work;  // helpers wait for a file here
    pthread_cond_t done;  // the telling thread waits for one here
    const Setup* setup;
    Job* jobs;
    long window;
    long told;        // files told
    long taken;       // the files before it are taken by helpers or done
    long renameFrom;  // the files before it need no rename by a helper
    long queued;      // files found
    long* busy;       // the folder each helper is converting a file of (-1: none)
    int helpers;
    bool closing;
    FolderSyncs folders;
    bool hold;  // the old texts are kept open until renamed over
    Closers closers;
};

struct Helper {
    Pool* pool;
    int index;
    Stream stream;
    pthread_t thread;
};

// Converts job's file into its new file with s's buffers, on this thread
// alone, its messages kept for later.
void convertJob(const Pool& p, Job& job, Stream& s) {
    std::FILE* const messages = open_memstream(&job.messages, &job.length);
    job.status =
        convertInPlace(*p.setup, job.file, job.name, s, messages != nullptr ? messages : stderr, 1,
                       false, p.hold ? &job.old : nullptr);
    if (messages != nullptr) {
        (void)std::fclose(messages);
    }
}

// Whether a helper other than h is in folder; p.lock is held.
bool folderBusy(const Pool& p, const Helper& h, long folder) {
    for (int other = 0; other < p.helpers; ++other) {
        if (other != h.index && p.busy[other] == folder) {
            return true;
        }
    }
    return false;
}

// The next file for helper h to convert, of a folder that no other is in
// where there is one; p.lock is held and a file is waiting.
Job& nextJob(Pool& p, const Helper& h) {
    long pick = p.taken;
    for (long k = p.taken; k < p.queued; ++k) {
        const Job& job = p.jobs[k % p.window];
        if (!job.done && !job.claimed && !folderBusy(p, h, job.folder)) {
            pick = k;
            break;
        }
    }
    Job& job = p.jobs[pick % p.window];
    job.claimed = true;
    p.busy[h.index] = job.folder;
    return job;
}

// A synced file for helper h to rename, claimed, of a folder no other helper
// is in where there is one; or null. p.lock is held.
Job* renameWork(Pool& p, const Helper& h) {
    const auto wanted = [](const Job& job) {
        return job.synced && !job.renameClaimed && job.writeError == 0;
    };
    for (; p.renameFrom < p.queued && !wanted(p.jobs[p.renameFrom % p.window]); ++p.renameFrom) {
    }
    Job* pick = nullptr;
    for (long k = p.renameFrom; k < p.queued; ++k) {
        Job& job = p.jobs[k % p.window];
        if (wanted(job) && (pick == nullptr || !folderBusy(p, h, job.folder))) {
            pick = &job;
            if (!folderBusy(p, h, job.folder)) {
                break;
            }
        }
    }
    if (pick != nullptr) {
        pick->renameClaimed = true;
        p.busy[h.index] = pick->folder;
    }
    return pick;
}

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t nowNs() {
    timespec t;
    (void)::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Closes fd and counts the close as slow or quick in c.slow.
void closeTimed(Closers& c, int fd) {
    const std::int64_t start = nowNs();
    (void)::close(fd);
    const int step = nowNs() - start >= kSlowCloseNs ? 1 : -1;
    int was = c.slow.load(std::memory_order_relaxed);
    while (was + step >= 0 && was + step <= 2 * kSlowCloses &&
           !c.slow.compare_exchange_weak(was, was + step, std::memory_order_relaxed)) {
    }
    if (was + step == kSlowCloses || was + step == 0) {
        c.handing.store(was + step != 0, std::memory_order_relaxed);
    }
}

// A closer: closes the old texts handed over until the pool is closing and
// none is left.
void* runCloser(void* context) {
    Closers& c = *static_cast<Closers*>(context);
    pthread_mutex_lock(&c.lock);
    for (;;) {
        if (c.from == c.to) {
            if (c.closing) {
                break;
            }
            ++c.idle;
            pthread_cond_wait(&c.work, &c.lock);
            --c.idle;
            continue;
        }
        const int fd = c.fds[c.from++ % c.room];
        pthread_mutex_unlock(&c.lock);
        closeTimed(c, fd);
        pthread_mutex_lock(&c.lock);
    }
    pthread_mutex_unlock(&c.lock);
    return nullptr;
}

// Closes fd, an old text renamed over: here while closes are quick, otherwise
// by a closer, one more started when none is idle.
void closeOld(Closers& c, int fd) {
    if (!c.handing.load(std::memory_order_relaxed)) {
        closeTimed(c, fd);
        return;
    }
    pthread_mutex_lock(&c.lock);
    if (c.to - c.from == c.room) {
        pthread_mutex_unlock(&c.lock);
        closeTimed(c, fd);  // the closers are behind
        return;
    }
    c.fds[c.to++ % c.room] = fd;
    if (c.idle > 0) {
        pthread_cond_signal(&c.work);
    } else if (c.started < kClosers) {
        pthread_attr_t attr;
        const bool small = pthread_attr_init(&attr) == 0;
        if (small) {
            (void)pthread_attr_setstacksize(&attr, kCloserStack);
        }
        if (pthread_create(&c.threads[c.started], small ? &attr : nullptr, runCloser, &c) == 0) {
            ++c.started;
        }
        if (small) {
            (void)pthread_attr_destroy(&attr);
        }
    }
    pthread_mutex_unlock(&c.lock);
}

// Closes job's old text, renamed over (or not, when the rename failed), with
// closeOld, and marks job renamed: p.lock is not held, and is on return.
void closeRenamed(Pool& p, Job& job) {
    const int fd = job.old;
    job.old = -1;
    if (fd >= 0) {
        closeOld(p.closers, fd);
    }
    pthread_mutex_lock(&p.lock);
    job.renamed = true;
}

void* runHelper(void* context) {
    Helper& h = *static_cast<Helper*>(context);
    Pool& p = *h.pool;
    pthread_mutex_lock(&p.lock);
    for (;;) {
        if (Job* const job = renameWork(p, h)) {
            pthread_mutex_unlock(&p.lock);
            renameJob(*p.setup, *job);
            closeRenamed(p, *job);
            p.busy[h.index] = -1;
            pthread_cond_signal(&p.done);
            continue;
        }
        while (p.taken < p.queued &&
               (p.jobs[p.taken % p.window].done || p.jobs[p.taken % p.window].claimed)) {
            ++p.taken;
        }
        if (p.taken == p.queued) {
            if (p.closing) {
                break;
            }
            pthread_cond_wait(&p.work, &p.lock);
            continue;
        }
        Job& job = nextJob(p, h);
        pthread_mutex_unlock(&p.lock);
        convertJob(p, job, h.stream);
        pthread_mutex_lock(&p.lock);
        job.done = true;
        p.busy[h.index] = -1;
        pthread_cond_signal(&p.done);
    }
    pthread_mutex_unlock(&p.lock);
    return nullptr;
}

// Syncs the file system of job, written and not synced, and with it every
// other file written on it so far that is not, and the folders renamed in so
// far; then the helpers rename the files. p.lock is held, and released during
// the sync. Returns the status of the folders.
int syncFiles(Pool& p, const Job& job) {
    for (long k = p.told; k < p.queued; ++k) {
        Job& other = p.jobs[k % p.window];
        other.syncing = other.done && other.status == 0 && !other.synced &&
                        other.file.st.st_dev == job.file.st.st_dev;
    }
    // The job's strings stay while it is in the window.
    const char* const folder = job.file.folder;
    pthread_mutex_unlock(&p.lock);
    const int error = syncFileSystem(folder);
    pthread_mutex_lock(&p.lock);
    for (long k = p.told; k < p.queued; ++k) {
        Job& other = p.jobs[k % p.window];
        if (other.syncing) {
            other.syncing = false;
            other.synced = true;
            other.writeError = error;
        }
    }
    p.renameFrom = p.told;
    pthread_cond_broadcast(&p.work);
    // The folders were renamed in before the sync: they are told on this
    // thread, as the sync was.
    return foldersSynced(p.folders, {job.file.st.st_dev, error});
}

// Tells the files that are through, in order, while more than keep are in
// the window, waiting for them and syncing them when wait says so (otherwise
// stopping at the first not through or not synced); p.lock is held. Returns
// the status of those told.
int tellJobs(Pool& p, long keep, bool wait) {
    int status = 0;
    while (p.queued - p.told > keep) {
        Job& job = p.jobs[p.told % p.window];
        const bool written = job.done && job.status == 0;
        if (!job.done ||
            (written && job.synced && job.writeError == 0 && !job.renamed && job.renameClaimed)) {
            if (!wait) {
                break;
            }
            pthread_cond_wait(&p.done, &p.lock);
            continue;
        }
        if (written && !job.synced) {
            if (!wait && p.queued - p.told < p.window / 2) {
                break;  // synced with more, once half the window is in flight
            }
            status = worse(status, syncFiles(p, job));
            continue;
        }
        if (written && job.writeError == 0 && !job.renamed) {
            job.renameClaimed = true;  // renamed here, as no helper has taken it
            pthread_mutex_unlock(&p.lock);
            renameJob(*p.setup, job);
            closeRenamed(p, job);
        }
        pthread_mutex_unlock(&p.lock);
        status = worse(status, tellJob(*p.setup, job, p.folders));
        pthread_mutex_lock(&p.lock);
        ++p.told;
    }
    return status;
}

// Whether a file in p's window (told or not) is the file of st; p.lock is held.
bool inWindow(const Pool& p, const struct stat& st) {
    for (long k = p.told; k < p.queued; ++k) {
        const struct stat& other = p.jobs[k % p.window].file.st;
        if (other.st_ino == st.st_ino && other.st_dev == st.st_dev) {
            return true;
        }
    }
    return false;
}

// Whether count descriptors more than this process has open may be held: the
// soft limit of open files raised up to the hard one where it is lower, and
// the table of descriptors grown to them at once, as growing it while threads
// run waits for each of them.
bool roomForDescriptors(long count) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    const rlim_t need = static_cast<rlim_t>(count) + 64;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < need) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < need) {
            return false;
        }
        limit.rlim_cur = need;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return false;
        }
    }
    const int top = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(need) - 1);
    if (top >= 0) {
        (void)::close(top);
    }
    return true;
}

// Converts each file of the arguments in place, with up to helpers threads
// side by side (none: on this thread). With direct, or a file of kLargeFile
// or more, one after another on this thread, each synced on its own, the
// messages told at once (--report=all, whose lines have no bound). The
// messages come in the order of the files; the memory is helpers' buffers and
// the window's names and lines, whatever the number and size of the files.
// Returns the status.
int convertAllInPlace(const Setup& setup, Stream& s, int helpers, bool direct) {
    const Arguments& a = *setup.arguments;
    Pool p = {};
    p.setup = &setup;
    p.window = kWindow > 2L * helpers ? kWindow : 2L * helpers;
    p.folders.program = setup.program->name;
    Helper* const threads =
        static_cast<Helper*>(std::calloc(static_cast<std::size_t>(helpers) + 1, sizeof(Helper)));
    p.jobs = static_cast<Job*>(std::calloc(static_cast<std::size_t>(p.window), sizeof(Job)));
    p.busy = static_cast<long*>(std::calloc(static_cast<std::size_t>(helpers) + 1, sizeof(long)));
    Closers& c = p.closers;
    c.room = p.window;
    c.fds = static_cast<int*>(std::calloc(static_cast<std::size_t>(c.room), sizeof(int)));
    p.helpers = helpers;
    int started = 0;
    const bool pooled = !direct && threads != nullptr && p.jobs != nullptr && p.busy != nullptr;
    if (pooled) {
        for (int k = 0; k < helpers; ++k) {
            p.busy[k] = -1;
        }
        pthread_mutex_init(&p.lock, nullptr);
        pthread_cond_init(&p.work, nullptr);
        pthread_cond_init(&p.done, nullptr);
        pthread_mutex_init(&c.lock, nullptr);
        pthread_cond_init(&c.work, nullptr);
        // Each file in the window, each in the closers' ring and each being
        // closed, at most, besides each helper's two.
        p.hold =
            c.fds != nullptr && roomForDescriptors(p.window + c.room + kClosers + helpers * 2L);
        for (; started < helpers; ++started) {
            Helper& h = threads[started];
            h = {&p,
                 started,
                 {-1, -1, true, 0, static_cast<char*>(std::malloc(kInputSize)),
                  static_cast<char*>(std::malloc(kOutputSize))},
                 {}};
            if (h.stream.input == nullptr || h.stream.output == nullptr ||
                pthread_create(&h.thread, nullptr, runHelper, &h) != 0) {
                std::free(h.stream.input);
                std::free(h.stream.output);
                break;
            }
        }
    }
    int status = 0;
    char* folder = nullptr;  // of the file found before
    long folders = 0;
    for (int k = 0; k < a.fileCount; ++k) {
        Job job = {};
        job.name = a.files[k];
        job.old = -1;
        findJob(setup, job);
        if (job.file.folder != nullptr &&
            (folder == nullptr || std::strcmp(folder, job.file.folder) != 0)) {
            std::free(folder);
            folder = strdup(job.file.folder);
            ++folders;
        }
        job.folder = folders;
        if (pooled && (job.done || job.file.st.st_size < kLargeFile)) {
            pthread_mutex_lock(&p.lock);
            if (!job.done && inWindow(p, job.file.st)) {
                // The same file again (a symlink to it, or its name twice): it
                // is found again once the one before is through with it, as
                // one after another would find it.
                status = worse(status, tellJobs(p, 0, true));
                freeInPlaceFile(job.file);
                findJob(setup, job);
            }
            if (!job.done) {
                // Only now: the new file of the same file, converted just
                // before, is no leftover.
                removeStaleTemps(job.file);
            }
            status = worse(status, tellJobs(p, p.window - 1, true));
            if (started == 0 && !job.done) {
                convertJob(p, job, s);  // no helper: here, synced with others
                job.done = true;
            }
            p.jobs[p.queued++ % p.window] = job;
            pthread_cond_signal(&p.work);
            status = worse(status, tellJobs(p, 0, false));
            pthread_mutex_unlock(&p.lock);
            continue;
        }
        if (pooled) {
            pthread_mutex_lock(&p.lock);
            status = worse(status, tellJobs(p, 0, true));
            pthread_mutex_unlock(&p.lock);
        }
        if (!job.done) {
            removeStaleTemps(job.file);
            job.status =
                convertInPlace(setup, job.file, job.name, s, stderr, a.threads, true, nullptr);
            if (job.status == 0) {
                renameJob(setup, job);
            }
        }
        status = worse(status, tellJob(setup, job, p.folders));
    }
    if (pooled) {
        pthread_mutex_lock(&p.lock);
        status = worse(status, tellJobs(p, 0, true));
        p.closing = true;
        pthread_cond_broadcast(&p.work);
        pthread_mutex_unlock(&p.lock);
        pthread_mutex_lock(&c.lock);
        c.closing = true;
        pthread_cond_broadcast(&c.work);
        pthread_mutex_unlock(&c.lock);
        for (int k = 0; k < c.started; ++k) {
            pthread_join(c.threads[k], nullptr);
        }
        for (int k = 0; k < started; ++k) {
            pthread_join(threads[k].thread, nullptr);
            std::free(threads[k].stream.input);
            std::free(threads[k].stream.output);
        }
    }
    status = worse(status, foldersAtEnd(p.folders));
    std::free(folder);
    std::free(static_cast<void*>(p.busy));
    std::free(static_cast<void*>(c.fds));
    std::free(static_cast<void*>(threads));
    std::free(static_cast<void*>(p.jobs));
    return status;
}

// --detect on the text of fd: reads it to its end, counting it (one thread:
// the counting is faster than the reads), and prints the answer and its
// evidence on one line, after "NAME: " when name is not null. Returns the
// status: 0 for a program, 3 for utf-8 and unknown, 1 after a read error
// (which a line on standard error names).
int detectOne(Stream& s, int fd, const char* name) {
    Big5Detector d;
    detectStart(d);
    for (;;) {
        const ssize_t r = ::read(fd, s.input, kInputSize);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            if (name == nullptr) {
                fail("read error", errno);
            }
            std::fprintf(stderr, "%s: %s: %s\n", programName, name, std::strerror(errno));
            return 1;
        }
        if (r == 0) {
            break;
        }
        detectFeed(d, s.input, static_cast<std::size_t>(r));
    }
    const Detection result = detectResult(d);
    char line[PATH_MAX + 512];
    std::size_t n = 0;
    if (name != nullptr) {
        n = std::min(static_cast<std::size_t>(std::snprintf(line, PATH_MAX, "%s: ", name)),
                     std::size_t{PATH_MAX - 1});
    }
    const std::size_t room = sizeof line - 1 - n;
    n += std::min(detectText(result, line + n, room), room - 1);
    line[n] = '\n';
    writeAll(s, line, static_cast<std::int32_t>(n + 1));
    return result.answer == DetectAnswer::Utf8 || result.answer == DetectAnswer::Unknown ? 3 : 0;
}

// --detect on each file of the arguments, one line each with its name (as
// convertFiles, a file that cannot be opened gets one line on standard error
// and the others are still read), or on standard input. Returns the status.
int detectFiles(const Arguments& a, Stream& s) {
    if (a.fileCount == 0) {
        return detectOne(s, STDIN_FILENO, nullptr);
    }
    int status = 0;
    for (int k = 0; k < a.fileCount; ++k) {
        const char* const name = a.files[k];
        const bool standard = std::strcmp(name, "-") == 0;
        const int fd = openArgument(name);
        if (fd < 0) {
            status = 1;
            continue;
        }
        status = worse(status, detectOne(s, fd, name));
        if (!standard) {
            (void)::close(fd);
        }
    }
    return status;
}

}  // namespace

int runFilter(const FilterProgram& program, const Big5Table& table, int argc, char** argv) {
    // The buffers of this thread, written through the Stream.
    static char input[kInputSize];
    // cppcheck-suppress unassignedVariable
    static char output[kOutputSize];
    programName = program.name;
    const Arguments arguments = handleArguments(program, argc, argv);
    if (arguments.status >= 0) {
        return arguments.status;
    }
    if (arguments.detect) {
        Stream s = {STDIN_FILENO, STDOUT_FILENO, false, 0, input, output};
        return detectFiles(arguments, s);
    }
    // Strict, a unit with no character writes nothing and the conversion stops
    // there; a list of the units stops at each and goes on after it. In place,
    // a file is converted only when exact: the first loss is enough.
    const bool stops = arguments.strict || arguments.listAll || arguments.inPlace;
    const Big5Forward forward = {table, stops ? Big5Substitute{{0, 0, 0}, 0} : kSpace};
    PieceConverter converter = arguments.reverse ? big5ReverseConverter(program.encodeTable, stops)
                                                 : big5ForwardConverter(forward);
    converter.tally = converter.tally || arguments.report || stops;
    const Setup setup = {&program, &table, &arguments, converter};
    Stream s = {STDIN_FILENO, STDOUT_FILENO, false, 0, input, output};
    if (arguments.inPlace) {
        // Side by side on as many threads as a conversion would use, but one
        // after another while --report=all lists units, which fill lines.
        const int cpus = convertbig5_cpus();
        const int threads = arguments.threads > 0 ? arguments.threads
                            : cpus > kMaxThreads  ? kMaxThreads
                                                  : cpus;
        return convertAllInPlace(setup, s, threads < 2 || arguments.listAll ? 0 : threads,
                                 arguments.listAll);
    }
    enlargePipe(STDOUT_FILENO);
    if (arguments.fileCount > 0) {
        return convertFiles(setup, s);
    }
    if (inputIsOutput(STDIN_FILENO)) {
        fail("input file is output file", 0);
    }
    enlargePipe(STDIN_FILENO);
    const MessageContext message = {program.name, program.variant, &table};
    const TextEnd end = convertText(setup, s, message, stderr, threadUse(arguments.threads, s));
    if (end.readError != 0) {
        fail("read error", end.readError);
    }
    return reportText(setup, end, message);
}
