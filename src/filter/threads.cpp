#include "filter/threads.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/ascii.h"
#include "kernels/kernels.h"
#if defined(CONVERTBIG5_SSE2)
#include <emmintrin.h>
#endif

namespace {

// How far back from the end of a piece a cut is looked for after a piece that
// had none.
constexpr std::int32_t kShortLook = 4096;
// Where in an input buffer each read goes: the carried bytes go just in front
// of it. Reads of whole pages into whole cache lines are copied fastest.
constexpr std::int32_t kReadAt = 128;
static_assert(kReadAt >= kBig5HeldMax && kReadAt % 64 == 0, "room for the carried bytes");
// A write that takes longer than this (nanoseconds: to a file or a pipe, not to
// /dev/null) is worth giving the turn to read on for, even when the next
// thread has to be woken: it reads and converts meanwhile.
constexpr std::int64_t kSlowWrite = 20000;
// How long a thread waiting for a turn keeps checking before it sleeps
// (nanoseconds), while reads fill their pieces and writes are fast (a file
// to /dev/null). Waking a sleeping thread takes tens of microseconds, as long
// as reading a piece; every piece passes both turns, so threads that slept at
// each would hold up all that come after them. Slow reads and writes (pipes,
// files) are waited for asleep, leaving the processors to the programs at the
// other ends.
constexpr std::int64_t kSpin = 200000;

// What the threads share. The turn to read (readLock) also guards the bytes
// carried from one piece to the next and the end of the input; the turn to
// write goes from piece to piece in the order they were read. Reading at
// offsets, the turn to read only hands out the pieces (and is held for a long
// line), and the turn to carry (carryTurn) guards the carried bytes and the
// end of the input.
struct Shared {
    PieceConverter converter;
    Big5Io io;
    std::int32_t pieceSize;  // bytes asked of each read

    pthread_mutex_t readLock;
    char carried[kBig5HeldMax];  // what the last piece's stream conversion left
    std::int32_t carryLength;
    std::uint64_t nextPiece;
    std::atomic<bool> lastHadCut;  // whether the last piece read was cut
    std::atomic<bool> slowWrites;  // whether the last write took longer than kSlowWrite
    std::atomic<bool> fullReads;   // whether the last read filled its piece
    bool ended;
    int readError;
    bool atStart;  // nothing converted yet: the next conversion begins the input

    // Reading at offsets: piece k (nextPiece) is pieceSize bytes at start +
    // k * pieceSize; expected (in the turn to carry) is where the bytes of the
    // pieces before end.
    std::int64_t start;
    std::int64_t expected;
    std::atomic<std::uint64_t> carryTurn;

    pthread_mutex_t turnLock;
    pthread_cond_t turnChanged;
    std::atomic<std::uint64_t> turn;  // the piece whose output is written next
    int sleepers;                     // threads waiting on turnChanged

    // With converter.tally, the substitutes of the pieces written so far (in
    // the turn to write); found: it has the first, so no later piece needs
    // its lines and columns counted.
    SubstituteTally tally;
    std::atomic<bool> found;
    // With converter.strict: a piece written in turn stopped, so no later
    // piece is written and no more is read.
    std::atomic<bool> stopped;
    InputCheck* check;  // when not null, reads each piece's new bytes in order
};

struct Worker {
    Shared* shared;
    char* in;   // kReadAt + pieceSize bytes
    char* out;  // room for the conversion of kBig5HeldMax + pieceSize bytes
    pthread_t thread;
};

// What a piece adds to the tally: with the converter's tally, its substitutes
// (and, while no first one is known, its lines and columns), taken before the
// turn to write while the other threads work.
struct PieceCount {
    bool counted;
    PieceTally tally;
};

// The count of text[0, len), which a conversion with progress p read.
PieceCount countPiece(const Shared& s, const char* text, std::int32_t len,
                      const Big5EncodeProgress& p, bool textStart) {
    if (!s.converter.tally) {
        return {false, {}};
    }
    return {true, tallyPiece(text, len, p, textStart, !s.found.load(std::memory_order_relaxed),
                             s.converter.big5Text)};
}

// The progress of text passed on as it is (ASCII): no substitutes.
Big5EncodeProgress copied(std::int32_t len) { return encodeProgressOf(len); }

// Has s.check read text[0, n), the bytes a read just brought (in the turn that
// orders the reads); ascii: they are all ASCII.
void checkRead(Shared& s, const char* text, std::int32_t n, bool ascii) {
    if (s.check != nullptr) {
        checkInput(*s.check, text, n, ascii);
    }
}

std::int64_t nanoseconds() {
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Checks done() for up to kSpin nanoseconds when fast is true; returns whether
// it came true.
template <class Done>
bool spinUntil(bool fast, Done done) {
    if (!fast) {
        return false;
    }
    const std::int64_t start = nanoseconds();
    for (;;) {
        for (int k = 0; k < 64; ++k) {
            if (done()) {
                return true;
            }
#if defined(CONVERTBIG5_SSE2)
            _mm_pause();
#endif
        }
        if (nanoseconds() - start > kSpin) {
            return false;
        }
    }
}

// Takes the turn to read; while reads fill their pieces, checks for it before
// sleeping.
void lockReading(Shared& s) {
    if (!spinUntil(s.fullReads, [&s]() { return pthread_mutex_trylock(&s.readLock) == 0; })) {
        pthread_mutex_lock(&s.readLock);
    }
}

// Waits until turn is piece's (the turn to write, or to carry). While fast,
// it checks for the turn before it sleeps, and again when it wakes up next in
// line, so that the next in line is awake even when the turns before take
// longer than it checks (a long line converted in the turn to carry).
void waitTurn(Shared& s, const std::atomic<std::uint64_t>& turn, std::uint64_t piece, bool fast) {
    const auto mine = [&turn, piece]() { return turn.load(std::memory_order_acquire) == piece; };
    if (spinUntil(fast, mine)) {
        return;
    }
    std::uint64_t checked = piece;  // the turn after which it checked last
    pthread_mutex_lock(&s.turnLock);
    for (;;) {
        const std::uint64_t now = turn.load(std::memory_order_relaxed);
        if (now == piece) {
            break;
        }
        if (fast && now + 1 == piece && checked != now) {
            checked = now;
            pthread_mutex_unlock(&s.turnLock);
            if (spinUntil(fast, mine)) {
                return;
            }
            pthread_mutex_lock(&s.turnLock);
            continue;
        }
        ++s.sleepers;
        pthread_cond_wait(&s.turnChanged, &s.turnLock);
        --s.sleepers;
    }
    pthread_mutex_unlock(&s.turnLock);
}

// Gives turn to the next piece.
void passTurn(Shared& s, std::atomic<std::uint64_t>& turn) {
    pthread_mutex_lock(&s.turnLock);
    turn.fetch_add(1, std::memory_order_release);
    if (s.sleepers > 0) {
        pthread_cond_broadcast(&s.turnChanged);
    }
    pthread_mutex_unlock(&s.turnLock);
}

// Writes text[0, n) in the turn of piece, adds its count to the tally and
// gives the turn on; returns whether the write took longer than kSlowWrite.
bool writeInTurn(Shared& s, std::uint64_t piece, const char* text, std::int32_t n,
                 const PieceCount& count) {
    waitTurn(s, s.turn, piece, !s.slowWrites);
    if (s.stopped.load(std::memory_order_relaxed)) {
        passTurn(s, s.turn);  // after the unit a strict conversion stopped at
        return false;
    }
    if (count.counted) {
        addPiece(s.tally, count.tally);
        if (s.tally.firstKind != EncodeSubstituteKind::None) {
            s.found.store(true, std::memory_order_relaxed);
            // Strict, the piece's output ends in front of it.
            s.stopped.store(s.converter.strict, std::memory_order_relaxed);
        }
    }
    const std::int64_t start = nanoseconds();
    if (n > 0) {
        s.io.write(s.io.context, text, n);
    }
    const bool slow = nanoseconds() - start > kSlowWrite;
    passTurn(s, s.turn);
    return slow;
}

// The same for a piece converted with the turn to read held; the turn is
// given on for the write when writes are slow, and held again after it.
void writeHolding(Shared& s, std::uint64_t piece, const char* text, std::int32_t n,
                  const PieceCount& count) {
    const bool handOn = s.slowWrites;
    if (handOn) {
        pthread_mutex_unlock(&s.readLock);
    }
    const bool slow = writeInTurn(s, piece, text, n, count);
    if (handOn) {
        lockReading(s);
    }
    s.slowWrites = slow;
}

// The tail of a piece in[0, length): where it is cut (0: nowhere), and the
// stream conversion of the text after the cut, at w.out + at (in front of it
// room for the conversion up to the cut); the bytes that conversion leaves
// are carried to the next piece. Looking for a cut in text with none (one
// long line) would take longer than the reads: after a piece with no cut,
// only the last bytes of the next are looked at, until a cut shows again.
// textStart: the piece begins the input (its first conversion is told so).
struct Tail {
    std::int32_t cut;
    std::int32_t at;
    bool textStart;
    Big5EncodeProgress converted;
};

Tail convertTail(Shared& s, const Worker& w, const char* in, std::int32_t length) {
    const std::int32_t from =
        s.lastHadCut || length < 2 * kShortLook ? length / 2 : length - kShortLook;
    std::int32_t cut = big5CutEnd(in + from, length - from);
    cut = cut == 0 ? 0 : from + cut;
    s.lastHadCut = cut != 0;
    const std::int32_t at = cut * s.converter.roomPerByte;
    const bool start = s.atStart;
    const PieceConverter& c = s.converter;
    const Big5EncodeProgress tail =
        c.convert(c.context, in + cut, length - cut, w.out + at, true, start && cut == 0);
    // The text up to a cut has a byte at least; otherwise the tail begins the piece.
    s.atStart = start && cut == 0 && tail.read == 0;
    return {cut, at, start, tail};
}

// Puts the carried bytes in front of the piece read at data; returns where
// the text starts.
char* takeCarried(Shared& s, char* data) {
    char* const in = data - s.carryLength;
    std::memcpy(in, s.carried, static_cast<std::size_t>(s.carryLength));
    return in;
}

// Carries what the conversion of the tail t of in left to the next piece. A
// strict conversion that stopped there ends the input: nothing after it is read.
void carryTail(Shared& s, const char* in, std::int32_t length, const Tail& t) {
    if (t.converted.stopped) {
        s.carryLength = 0;
        s.ended = true;
        return;
    }
    s.carryLength = length - t.cut - t.converted.read;
    std::memcpy(s.carried, in + t.cut + t.converted.read, static_cast<std::size_t>(s.carryLength));
}

// The end of the input: in[0, length), what was carried, has nothing more to
// wait for; converts it and writes it in the turn of piece.
void convertLastAndWrite(Shared& s, const Worker& w, std::uint64_t piece, const char* in,
                         std::int32_t length, bool textStart) {
    const PieceConverter& c = s.converter;
    const Big5EncodeProgress p = c.convert(c.context, in, length, w.out, false, textStart);
    writeInTurn(s, piece, w.out, p.written, countPiece(s, in, length, p, textStart));
}

// The count of a piece in[0, ...) with no cut, converted as a stream by t:
// what that conversion read.
PieceCount countTail(const Shared& s, const char* in, const Tail& t) {
    return countPiece(s, in, t.converted.read, t.converted, t.textStart);
}

// Converts in[0, t.cut) whole, puts the tail's output after it and writes it
// all in the turn of piece; returns whether the write was slow. The
// conversion up to the cut writes no further than its room, in front of the
// tail's output.
bool convertHeadAndWrite(Shared& s, const Worker& w, std::uint64_t piece, const char* in,
                         const Tail& t) {
    const PieceConverter& c = s.converter;
    const Big5EncodeProgress p = c.convert(c.context, in, t.cut, w.out, false, t.textStart);
    if (p.stopped) {
        // Strict: the output ends in front of the unit, and the tail's is not written.
        return writeInTurn(s, piece, w.out, p.written, countPiece(s, in, p.read, p, t.textStart));
    }
    std::memmove(w.out + p.written, w.out + t.at, static_cast<std::size_t>(t.converted.written));
    const PieceCount count = c.tally ? countPiece(s, in, t.cut + t.converted.read,
                                                  joinProgress(p, t.converted, t.cut), t.textStart)
                                     : PieceCount{false, {}};
    return writeInTurn(s, piece, w.out, p.written + t.converted.written, count);
}

// One thread's loop. With the turn to read, it reads after the bytes carried
// from the piece before and looks for a cut in the second half of the piece.
// The text after the cut is converted at once as a stream (it may go on in
// the next read) and what that leaves is carried; the text up to the cut is
// converted whole after the turn to read is given on, while the next thread
// reads. A piece with no cut (one long line) is converted as a stream with
// the turn held, and so is ASCII, which is written as it is: one thread at a
// time converts such text, as one thread would.
void work(Worker& w) {
    Shared& s = *w.shared;
    lockReading(s);
    for (;;) {
        if (s.ended || s.stopped.load(std::memory_order_relaxed)) {
            pthread_mutex_unlock(&s.readLock);
            return;
        }
        const std::uint64_t piece = s.nextPiece++;
        char* const in = takeCarried(s, w.in + kReadAt);
        std::int32_t length = s.carryLength;
        ssize_t r = 0;
        do {
            r = s.io.read(s.io.context, w.in + kReadAt, s.pieceSize);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) {
            s.ended = true;
            s.readError = r < 0 ? errno : 0;
            convertLastAndWrite(s, w, piece, in, length, s.atStart);
            continue;
        }
        length += static_cast<std::int32_t>(r);
        s.fullReads = r == s.pieceSize;
        s.carryLength = 0;
        const bool ascii = asciiPrefixLength(in, length) == length;
        checkRead(s, w.in + kReadAt, static_cast<std::int32_t>(r), ascii);
        if (ascii) {
            s.atStart = false;
            writeHolding(s, piece, in, length, countPiece(s, in, length, copied(length), false));
            continue;
        }
        const Tail t = convertTail(s, w, in, length);
        carryTail(s, in, length, t);
        if (t.cut == 0) {
            writeHolding(s, piece, w.out, t.converted.written, countTail(s, in, t));
            continue;
        }
        pthread_mutex_unlock(&s.readLock);
        const bool slow = convertHeadAndWrite(s, w, piece, in, t);
        lockReading(s);
        s.slowWrites = slow;
    }
}

// Reads up to a piece at offset with readAt; returns what it returns, with
// *error the errno of a failure.
ssize_t readPieceAt(const Shared& s, char* dst, std::int64_t offset, int* error) {
    ssize_t r = 0;
    do {
        r = s.io.readAt(s.io.context, dst, s.pieceSize, offset);
    } while (r < 0 && errno == EINTR);
    *error = r < 0 ? errno : 0;
    return r;
}

// Writes a piece converted in the turn to carry; holding the turn to read
// (alone), it keeps it, and gives it on for the write only when writes are
// slow, as work does.
void writeAlone(Shared& s, std::uint64_t piece, const char* text, std::int32_t n, bool alone,
                const PieceCount& count) {
    if (alone) {
        writeHolding(s, piece, text, n, count);
    } else {
        s.slowWrites = writeInTurn(s, piece, text, n, count);
    }
}

// One thread's loop when reading at offsets. With the turn to read it takes
// the next piece; in text with cuts it gives the turn on at once and reads the
// piece while the other threads read theirs. Then, in the turn to carry, it
// puts the bytes carried from the piece before in front of it (after a short
// read before, it reads the piece again from where that read ended), cuts it
// and converts the tail as work does, and gives the turn on before it
// converts up to the cut and writes in the turn to write. After a piece with
// no cut (one long line), converted as a stream in the turn to carry, the
// next is read and converted holding the turn to read as well, and the thread
// keeps it while the text has no cut: such text goes on one thread, as it
// would without threads, and no thread waits for one that sleeps.
void workAt(Worker& w) {
    Shared& s = *w.shared;
    char* const data = w.in + kReadAt;
    bool holding = false;  // the turn to read
    for (;;) {
        if (!holding) {
            lockReading(s);
        }
        const std::uint64_t piece = s.nextPiece++;
        const std::int64_t offset = s.start + static_cast<std::int64_t>(piece) * s.pieceSize;
        const bool alone = !s.lastHadCut;
        holding = alone;
        if (!alone) {
            pthread_mutex_unlock(&s.readLock);
        }
        // Gives the turn to carry on, and the turn to read when held.
        const auto passTurns = [&s, alone]() {
            passTurn(s, s.carryTurn);
            if (alone) {
                pthread_mutex_unlock(&s.readLock);
            }
        };
        int error = 0;
        // Whether the piece read is all ASCII, found before the turn.
        const auto allAscii = [data](ssize_t n) {
            return n > 0 && asciiPrefixLength(data, static_cast<std::int32_t>(n)) == n;
        };
        ssize_t r = readPieceAt(s, data, offset, &error);
        bool ascii = allAscii(r);
        waitTurn(s, s.carryTurn, piece, s.fullReads && !s.slowWrites);
        if (s.ended || s.stopped.load(std::memory_order_relaxed)) {
            passTurns();
            return;
        }
        if (offset != s.expected) {
            r = readPieceAt(s, data, s.expected, &error);
            ascii = allAscii(r);
        }
        const std::int32_t carried = s.carryLength;
        char* const in = takeCarried(s, data);
        std::int32_t length = carried;
        s.carryLength = 0;
        if (r <= 0) {
            s.ended = true;
            s.readError = error;
            const bool start = s.atStart;
            passTurns();
            convertLastAndWrite(s, w, piece, in, length, start);
            return;
        }
        s.expected += r;
        length += static_cast<std::int32_t>(r);
        s.fullReads = r == s.pieceSize;
        checkRead(s, data, static_cast<std::int32_t>(r), ascii);
        if (ascii && asciiPrefixLength(in, carried) == carried) {
            s.atStart = false;
            passTurn(s, s.carryTurn);
            writeAlone(s, piece, in, length, alone,
                       countPiece(s, in, length, copied(length), false));
            continue;
        }
        const Tail t = convertTail(s, w, in, length);
        carryTail(s, in, length, t);
        passTurn(s, s.carryTurn);
        if (t.cut == 0) {
            writeAlone(s, piece, w.out, t.converted.written, alone, countTail(s, in, t));
            continue;
        }
        if (alone) {
            pthread_mutex_unlock(&s.readLock);
            holding = false;
        }
        s.slowWrites = convertHeadAndWrite(s, w, piece, in, t);
    }
}

// n rounded up to whole cache lines.
std::size_t wholeLines(std::int64_t n) { return static_cast<std::size_t>((n + 63) & ~63); }

void* run(void* worker) {
    auto& w = *static_cast<Worker*>(worker);
    if (w.shared->io.readAt != nullptr) {
        workAt(w);
    } else {
        work(w);
    }
    return nullptr;
}

}  // namespace

PieceConverter big5ForwardConverter(const Big5Forward& forward) {
    const auto convert = [](const void* context, const char* src, std::int32_t len, char* dst,
                            bool stream, bool /*textStart*/) {
        const auto& f = *static_cast<const Big5Forward*>(context);
        const Big5Progress p = convertBig5Text(f.table, src, len, dst, stream, f.substitute);
        // The unit stopped in front of, or the first written as the
        // substitute; a lead byte alone is shown with the byte after it.
        const std::int32_t at = p.stopped ? p.read : p.firstSubstituted;
        const std::int32_t unit = p.stopped ? p.badLength : p.firstLength;
        const bool lone = unit == 1 && at + 1 < len && static_cast<unsigned char>(src[at]) != 0x80;
        Big5EncodeProgress e = encodeProgressOf(0);
        e.read = p.read;
        e.written = p.written;
        e.stopped = p.stopped;
        e.notUtf8 = p.substituted;
        e.firstOffset = at;
        e.firstLength = lone ? 2 : unit;
        e.firstKind = at >= 0 ? EncodeSubstituteKind::NotUtf8 : EncodeSubstituteKind::None;
        return e;
    };
    return {convert,
            &forward,
            static_cast<std::int32_t>(big5Room(1, forward.substitute.length)),
            false,
            forward.substitute.length == 0,
            true};
}

PieceConverter big5ReverseConverter(const EncodeTable& table, bool strict) {
    const auto convert = [](const void* context, const char* src, std::int32_t len, char* dst,
                            bool stream, bool textStart) {
        const EncodeMode mode = {stream, false, textStart};
        return encodeUtf8Text(*static_cast<const EncodeTable*>(context), src, len, dst, mode);
    };
    const auto convertStrict = [](const void* context, const char* src, std::int32_t len, char* dst,
                                  bool stream, bool textStart) {
        const EncodeMode mode = {stream, true, textStart};
        return encodeUtf8Text(*static_cast<const EncodeTable*>(context), src, len, dst, mode);
    };
    return {strict ? +convertStrict : +convert,
            &table,
            static_cast<std::int32_t>(encodeRoom(1)),
            true,
            strict,
            false};
}

int convertBig5Parallel(const Big5Table& table, const Big5Substitute& substitute,
                        std::int32_t pieceSize, const char* held, std::int32_t heldLength,
                        Big5Io& io, int threads) {
    const Big5Forward forward = {table, substitute};
    SubstituteTally none = kNoSubstitutes;
    return convertPiecesParallel(big5ForwardConverter(forward), pieceSize, held, heldLength, false,
                                 io, threads, none, nullptr);
}

int convertPiecesParallel(const PieceConverter& converter, std::int32_t pieceSize, const char* held,
                          std::int32_t heldLength, bool heldStartsText, Big5Io& io, int threads,
                          SubstituteTally& tally, InputCheck* check) {
    threads = threads < 1 ? 1 : threads;
    // Each buffer starts on a cache line.
    const std::size_t inSize = wholeLines(std::int64_t{kReadAt} + pieceSize);
    // cppcheck takes the next line for a second assignment of inSize.
    // cppcheck-suppress redundantAssignment
    const std::size_t each =
        inSize + wholeLines(std::int64_t{kBig5HeldMax + pieceSize} * converter.roomPerByte);
    const auto count = static_cast<std::size_t>(threads);
    auto* const workers = static_cast<Worker*>(std::calloc(count, sizeof(Worker)));
    auto* const buffers = static_cast<char*>(std::aligned_alloc(64, count * each));
    if (workers == nullptr || buffers == nullptr) {
        std::free(workers);
        std::free(buffers);
        return -1;
    }
    Shared s = {};
    s.converter = converter;
    s.atStart = heldStartsText;
    s.tally = tally;
    s.found = tally.firstKind != EncodeSubstituteKind::None;
    s.check = check;
    s.io = io;
    s.pieceSize = pieceSize;
    s.carryLength = heldLength;
    if (heldLength > 0) {
        std::memcpy(s.carried, held, static_cast<std::size_t>(heldLength));
    }
    s.start = io.offset;
    s.expected = io.offset;
    s.lastHadCut = true;
    pthread_mutex_init(&s.readLock, nullptr);
    pthread_mutex_init(&s.turnLock, nullptr);
    pthread_cond_init(&s.turnChanged, nullptr);
    for (std::size_t k = 0; k < count; ++k) {
        workers[k].shared = &s;
        workers[k].in = buffers + k * each;
        workers[k].out = workers[k].in + inSize;
    }
    // The others start first; the calling thread is the first worker. With
    // fewer threads than asked (none can be started) the work is the same.
    std::size_t started = 1;
    while (started < count &&
           pthread_create(&workers[started].thread, nullptr, run, &workers[started]) == 0) {
        ++started;
    }
    run(&workers[0]);
    for (std::size_t k = 1; k < started; ++k) {
        pthread_join(workers[k].thread, nullptr);
    }
    pthread_cond_destroy(&s.turnChanged);
    pthread_mutex_destroy(&s.turnLock);
    pthread_mutex_destroy(&s.readLock);
    std::free(buffers);
    std::free(workers);
    if (io.readAt != nullptr) {
        io.offset = s.expected;
    }
    tally = s.tally;
    return s.readError;
}
