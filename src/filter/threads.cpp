#include "filter/threads.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/ascii.h"
#include "system/isa.h"
#if defined(CONVERTBIG5_SSE2)
#include <emmintrin.h>
#endif

namespace {

// How long a thread with nothing to do keeps looking before it sleeps
// (nanoseconds): a piece is read every few tens of microseconds while input is
// waiting, and waking a sleeper takes about as long. On a machine whose CPUs
// are busy, a thread that found nothing sleeps soon, and leaves the CPU to the
// programs that need it.
constexpr std::int64_t kSpin = 30000;
// The bytes of the pieces in flight, input and output room, that the window
// of pieces stays below when it can (see convertPiecesParallel).
constexpr std::int64_t kFlightBytes = std::int64_t{16} << 20;
// The least time a thread waits, asleep, for another to finish the piece to
// write (or carry) next before it converts (or reads) that piece itself
// (nanoseconds).
constexpr std::int64_t kLeastWait = 50000;

std::int64_t nanoseconds() {
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// n rounded up to whole cache lines.
std::size_t wholeLines(std::int64_t n) { return static_cast<std::size_t>((n + 63) & ~63); }

// What a piece adds to the tally: with the converter's tally, its substitutes
// (and, while no first one is known, its lines and columns), counted by the
// thread that converts it.
struct PieceCount {
    bool counted;
    PieceTally tally;
};

// Where a piece is. A thread reads its bytes (Fetching, then Fetched); the
// reading and writing puts the bytes carried from the piece before in front
// of them, in input order, and makes it Ready (or Done, when it converted it
// there or it is ASCII); a thread that takes it makes it Claimed, then Done. A
// piece another thread converted again, as its own was too slow, is Abandoned:
// it is freed when both are through.
enum class PieceState : std::uint8_t { Free, Fetching, Fetched, Ready, Claimed, Done, Abandoned };

// One piece and its buffers: in holds the bytes carried from the piece before
// and then those read; text[0, length) is converted as a whole input.
struct Piece {
    char* in;
    char* out;
    std::int64_t at;  // reading at offsets: where its bytes were read from
    ssize_t got;      // what the read returned
    int error;        // its errno, when it failed
    const char* text;
    std::int32_t length;
    bool textStart;
    PieceState state;
    int holders;         // threads converting text (two after a take-over)
    std::int64_t since;  // when a thread took it to read or convert
    // The result: output[0, written), stopped (strict), the count.
    const char* output;
    std::int32_t written;
    bool stopped;
    PieceCount count;
};

// What the threads share; the fields below lock are guarded by it, those
// above it by ioTaken (the reading and writing, one thread at a time) or set
// before the threads start. Every thread, the calling one too, reads and
// writes when no other does and there is some to do, and otherwise converts
// the oldest piece read that no thread has taken. A thread the system does
// not run holds up only the piece it took, which another converts again once
// it has waited as long as one conversion takes.
struct Shared {
    PieceConverter converter;
    Big5Io io;
    std::int32_t pieceSize;   // bytes asked of each read
    std::int32_t carryRoom;   // room in front of each read for the carried bytes
    std::int32_t window;      // the most pieces read and not yet written
    Piece* pieces;            // window + threads of them: one is free whenever
    std::int32_t pieceCount;  // fewer than window are in flight
    Piece** order;            // order[k % window]: the piece read k-th
    char* carried;            // what the last piece left after its cut
    std::int32_t carryLength;
    bool atStart;   // nothing converted yet: the next text begins the input
    bool fullRead;  // the last read filled its piece: more may be waiting
    int readError;
    std::int64_t offset;      // reading at offsets: where the bytes carried so far end
    InputCheck* check;        // when not null, reads each piece's new bytes in order
    SubstituteTally tally;    // the substitutes of the pieces written so far
    std::atomic<bool> found;  // tally has its first: no piece needs placing

    pthread_mutex_t lock;
    pthread_cond_t wake;         // threads with nothing to do wait here
    int threads;                 // the threads converting, the calling one too
    bool ended;                  // the end of the input (or a strict stop) was read
    std::uint64_t readCount;     // pieces whose bytes are read or being read
    std::uint64_t carryCount;    // pieces whose carried bytes are in front of them
    std::int64_t nextAt;         // reading at offsets: where the next piece is read
    int fetching;                // pieces being read
    std::uint64_t writeCount;    // pieces written
    int ready;                   // pieces Ready
    int sleeping;                // threads waiting on wake
    bool ioTaken;                // a thread reads and writes
    bool finished;               // all is read and written
    std::int64_t convertTime;    // how long a conversion takes (see convertTaken)
    std::atomic<int> readyHint;  // ready, for threads that look without the lock
};

// The count of text[0, len), which a conversion of text[0, given) with
// progress p read.
PieceCount countPiece(const Shared& s, const char* text, std::int32_t len, const Big5Progress& p,
                      std::int32_t given, bool textStart) {
    if (!s.converter.tally) {
        return {false, {}};
    }
    return {true, tallyPiece(text, len, p, given, textStart,
                             !s.found.load(std::memory_order_relaxed), s.converter.big5Text)};
}

// Converts piece's text whole into out and counts it.
void convertPiece(const Shared& s, Piece& piece, char* out) {
    const PieceConverter& c = s.converter;
    const Big5Progress p =
        c.convert(c.context, piece.text, piece.length, out, false, piece.textStart);
    piece.output = out;
    piece.written = p.written;
    piece.stopped = p.stop == ConvertStop::AtUnit;
    piece.count = countPiece(s, piece.text, p.read, p, piece.length, piece.textStart);
}

// The oldest piece Ready, now Claimed; null when there is none. With the lock.
Piece* claimReady(Shared& s) {
    if (s.ready == 0) {
        return nullptr;
    }
    for (std::uint64_t k = s.writeCount; k < s.readCount; ++k) {
        Piece* const p = s.order[k % static_cast<std::uint64_t>(s.window)];
        if (p->state == PieceState::Ready) {
            p->state = PieceState::Claimed;
            p->since = nanoseconds();
            --s.ready;
            s.readyHint.store(s.ready, std::memory_order_relaxed);
            return p;
        }
    }
    return nullptr;
}

// Whether done() comes true within kSpin nanoseconds of looking.
template <class Done>
bool spinUntil(Done done) {
    const std::int64_t start = nanoseconds();
    do {
        for (int k = 0; k < 64; ++k) {
            if (done()) {
                return true;
            }
#if defined(CONVERTBIG5_SSE2)
            _mm_pause();
#endif
        }
    } while (nanoseconds() - start < kSpin);
    return false;
}

// A piece not in use; there is one while fewer than window are in flight.
// With the lock.
Piece* freePiece(Shared& s) {
    for (std::int32_t k = 0; k < s.pieceCount; ++k) {
        if (s.pieces[k].state == PieceState::Free) {
            return &s.pieces[k];
        }
    }
    return nullptr;
}

// Has s.check read text[0, n), the bytes a read just brought (in input
// order); ascii: they are all ASCII.
void checkRead(Shared& s, const char* text, std::int32_t n, bool ascii) {
    if (s.check != nullptr) {
        checkInput(*s.check, text, n, ascii);
    }
}

// Whether more input is waiting to be read: after a read that filled its
// piece (full), and, where the input can tell, while it has bytes ready.
bool inputWaiting(const Shared& s, bool full) {
    return full && (s.io.waiting == nullptr || s.io.waiting(s.io.context));
}

// Reads up to a piece into p (behind the room for the carried bytes), at
// p.at when reading at offsets, without the lock.
void fetch(const Shared& s, Piece& p) {
    char* const data = p.in + s.carryRoom;
    ssize_t r = 0;
    do {
        r = s.io.readAt != nullptr ? s.io.readAt(s.io.context, data, s.pieceSize, p.at)
                                   : s.io.read(s.io.context, data, s.pieceSize);
    } while (r < 0 && errno == EINTR);
    p.got = r;
    p.error = r < 0 ? errno : 0;
}

// What carrying found: the state the piece is to take, whether the input ended
// (or a strict conversion stopped), whether its read filled its piece.
struct CarryResult {
    PieceState state;
    bool ended;
    bool full;
};

// Puts the bytes carried from the piece before in front of p's, read, without
// the lock, in input order (by the reading and writing). Reading at offsets, a
// piece read where the pieces before did not end (after a short read) is read
// again from there. Text up to the last control byte in the piece's last half
// (big5CutEnd) is left Ready for any thread to convert, the rest carried to the
// next piece. A piece with no such byte (one long line), or read when no more
// input was waiting, is converted here as a stream, and what that leaves is
// carried, as one thread would do; ASCII is passed on as it is; at the end of
// the input the carried bytes are the last piece.
CarryResult carryPiece(Shared& s, Piece& p) {
    if (s.io.readAt != nullptr && p.at != s.offset) {
        p.at = s.offset;
        fetch(s, p);
    }
    char* const data = p.in + s.carryRoom;
    char* const text = data - s.carryLength;
    std::memcpy(text, s.carried, static_cast<std::size_t>(s.carryLength));
    std::int32_t length = s.carryLength;
    s.carryLength = 0;
    p.text = text;
    p.textStart = s.atStart;
    const ssize_t r = p.got;
    if (r <= 0) {
        s.readError = p.error;
        p.length = length;
        return {PieceState::Ready, true, false};
    }
    s.offset += r;
    const bool full = r == s.pieceSize;
    // Input that comes slower than it is converted is converted at once, as a
    // stream, so that all of it but what the stream holds is written before
    // the next read waits for more.
    const bool more = inputWaiting(s, full);
    const bool asciiRead = asciiPrefixLength(data, static_cast<std::int32_t>(r)) == r;
    checkRead(s, data, static_cast<std::int32_t>(r), asciiRead);
    length += static_cast<std::int32_t>(r);
    if (asciiRead && asciiPrefixLength(text, length) == length) {
        s.atStart = false;
        p.length = length;
        p.output = text;
        p.written = length;
        p.stopped = false;
        p.count = countPiece(s, text, length, progressOf(length), length, false);
        return {PieceState::Done, false, full};
    }
    // At most half a piece is carried: the cut is looked for in the last half
    // piece, or the second half of the text.
    const std::int32_t late = length - s.pieceSize / 2;
    const std::int32_t from = late > length / 2 ? late : length / 2;
    const std::int32_t cut = more ? big5CutEnd(text + from, length - from) : 0;
    if (cut != 0) {
        p.length = from + cut;
        s.atStart = false;
        s.carryLength = length - p.length;
        std::memcpy(s.carried, text + p.length, static_cast<std::size_t>(s.carryLength));
        return {PieceState::Ready, false, full};
    }
    const PieceConverter& c = s.converter;
    const Big5Progress e = c.convert(c.context, text, length, p.out, true, s.atStart);
    s.atStart = s.atStart && e.read == 0;
    p.length = e.read;
    p.output = p.out;
    p.written = e.written;
    p.stopped = e.stop == ConvertStop::AtUnit;
    p.count = countPiece(s, text, e.read, e, length, p.textStart);
    if (e.stop == ConvertStop::AtUnit) {
        return {PieceState::Done, true, false};  // strict: nothing after the unit is read
    }
    s.carryLength = length - e.read;
    std::memcpy(s.carried, text + e.read, static_cast<std::size_t>(s.carryLength));
    return {PieceState::Done, false, full};
}

// Writes piece's output and adds its count to the tally, without the lock;
// returns whether a strict conversion stopped in it (then nothing after it is
// written).
bool writePiece(Shared& s, const Piece& piece) {
    if (piece.count.counted) {
        addPiece(s.tally, piece.count.tally);
        if (s.tally.firstKind != SubstituteKind::None) {
            s.found.store(true, std::memory_order_relaxed);
        }
    }
    if (piece.written > 0) {
        s.io.write(s.io.context, piece.output, piece.written);
    }
    return piece.stopped;
}

// After the end of the input (or a strict stop) has been carried: the pieces
// after it, read or being read, are dropped (a thread frees the one it
// holds). With the lock.
void dropAfter(Shared& s, std::uint64_t last) {
    for (std::uint64_t k = last; k < s.readCount; ++k) {
        Piece* const p = s.order[k % static_cast<std::uint64_t>(s.window)];
        if (p->state == PieceState::Ready) {
            --s.ready;
        }
        p->state = p->state == PieceState::Claimed || p->state == PieceState::Fetching
                       ? PieceState::Abandoned
                       : PieceState::Free;
    }
    s.readyHint.store(s.ready, std::memory_order_relaxed);
    s.readCount = last;
    s.carryCount = s.carryCount < last ? s.carryCount : last;
    s.ended = true;
}

// Whether a piece may be read now, with the lock: not after the end, with room
// in the window, and ahead only while the last read filled its piece and the
// threads have few pieces to take (all read so far written otherwise). Pieces
// read at offsets may be read by any thread, side by side; from a pipe or a
// terminal only by the reading and writing.
bool mayRead(const Shared& s) {
    const std::uint64_t inFlight = s.readCount - s.writeCount;
    return !s.ended && inFlight < static_cast<std::uint64_t>(s.window) &&
           (inFlight == 0 || (s.fullRead && s.ready + s.fetching < s.threads));
}

// Takes the next piece to read (Fetching, in order), with the lock.
Piece* takeToRead(Shared& s) {
    Piece* const p = freePiece(s);
    p->state = PieceState::Fetching;
    p->holders = 1;
    p->since = nanoseconds();
    p->at = s.nextAt;
    s.nextAt += s.pieceSize;
    ++s.fetching;
    s.order[s.readCount++ % static_cast<std::uint64_t>(s.window)] = p;
    return p;
}

// Reads the piece taken, with the lock given up while it reads; a piece
// dropped meanwhile (after the end) is freed.
void fetchTaken(Shared& s, Piece& p) {
    pthread_mutex_unlock(&s.lock);
    fetch(s, p);
    pthread_mutex_lock(&s.lock);
    --s.fetching;
    p.state = p.state == PieceState::Abandoned ? PieceState::Free : PieceState::Fetched;
    p.holders = 0;
}

// Whether there is reading or writing to do, seen with the lock: the next
// piece to write is done, the next to carry is read, or (from a pipe) a piece
// may be read.
bool ioToDo(const Shared& s) {
    const auto window = static_cast<std::uint64_t>(s.window);
    if (s.writeCount < s.carryCount && s.order[s.writeCount % window]->state == PieceState::Done) {
        return true;
    }
    if (s.carryCount < s.readCount &&
        s.order[s.carryCount % window]->state == PieceState::Fetched) {
        return true;
    }
    return s.io.readAt == nullptr ? mayRead(s) : s.readCount == s.writeCount && !s.ended;
}

// The reading and writing, by one thread at a time (ioTaken), with the lock,
// given up around each read, carry and write: writes each piece as soon as it
// and all before it are converted, puts the carried bytes in front of each
// piece read in input order, and reads from a pipe (or, with nothing in
// flight, at offsets) when mayRead says so, so that a line that arrives alone
// is written at once, before the next read waits for more.
void readAndWrite(Shared& s) {
    const auto window = static_cast<std::uint64_t>(s.window);
    for (;;) {
        Piece* const next = s.writeCount < s.carryCount ? s.order[s.writeCount % window] : nullptr;
        if (next != nullptr && next->state == PieceState::Done) {
            pthread_mutex_unlock(&s.lock);
            const bool stopped = writePiece(s, *next);
            pthread_mutex_lock(&s.lock);
            next->state = PieceState::Free;
            ++s.writeCount;
            if (stopped) {
                dropAfter(s, s.writeCount);
                pthread_cond_broadcast(&s.wake);
            }
            continue;
        }
        Piece* const read = s.carryCount < s.readCount ? s.order[s.carryCount % window] : nullptr;
        if (read != nullptr && read->state == PieceState::Fetched) {
            read->state = PieceState::Claimed;  // this thread's while it carries
            pthread_mutex_unlock(&s.lock);
            const CarryResult got = carryPiece(s, *read);
            pthread_mutex_lock(&s.lock);
            read->state = got.state;
            s.fullRead = got.full;
            ++s.carryCount;
            if (got.ended) {
                dropAfter(s, s.carryCount);
            } else if (!got.full) {
                s.nextAt = s.offset;  // the pieces read after it are read again
            }
            if (got.state == PieceState::Ready) {
                ++s.ready;
                s.readyHint.store(s.ready, std::memory_order_relaxed);
                if (s.sleeping > 0) {
                    pthread_cond_signal(&s.wake);
                }
            }
            continue;
        }
        const bool readHere = s.io.readAt == nullptr ? read == nullptr && mayRead(s)
                                                     : s.readCount == s.writeCount && !s.ended;
        if (!readHere || (s.io.readAt == nullptr && s.readCount > s.writeCount &&
                          !inputWaiting(s, s.fullRead))) {
            return;
        }
        Piece* const p = takeToRead(s);
        fetchTaken(s, *p);
    }
}

// Converts piece (taken by this thread) and leaves it done, with the lock
// given up while it converts; a piece another thread converted again
// meanwhile is freed once neither needs its text.
void convertTaken(Shared& s, Piece& piece) {
    pthread_mutex_unlock(&s.lock);
    const std::int64_t start = nanoseconds();
    convertPiece(s, piece, piece.out);
    const std::int64_t took = nanoseconds() - start;
    pthread_mutex_lock(&s.lock);
    // What a conversion takes when its thread runs: a faster one at once, a
    // slower one (a thread the system did not run for a while) a little.
    s.convertTime = s.convertTime == 0 || took < s.convertTime
                        ? took
                        : s.convertTime + (took - s.convertTime) / 16;
    if (piece.state == PieceState::Abandoned) {
        piece.state = --piece.holders == 0 ? PieceState::Free : PieceState::Abandoned;
        return;
    }
    piece.state = PieceState::Done;
    piece.holders = 0;
}

// Waits, asleep, until a conversion's time (and a quarter more) has gone by
// since the thread that holds next (the next piece to write, or with toWrite
// false to carry) took it, while it stays in state and this thread has nothing
// else to do; returns whether it is still so. With the lock.
bool stillHeld(Shared& s, const Piece& next, PieceState state, bool toWrite) {
    const std::int64_t wait = s.convertTime + s.convertTime / 4;
    const std::int64_t least = nanoseconds() + kLeastWait / 4;
    const std::int64_t due = next.since + (wait > kLeastWait ? wait : kLeastWait);
    const std::int64_t until = due > least ? due : least;
    timespec deadline = {};
    deadline.tv_sec = static_cast<time_t>(until / 1000000000);
    deadline.tv_nsec = static_cast<long>(until % 1000000000);
    const std::uint64_t at = toWrite ? s.writeCount : s.carryCount;
    const auto held = [&]() {
        return next.state == state && (toWrite ? s.writeCount : s.carryCount) == at &&
               s.ready == 0 && !(!s.ioTaken && ioToDo(s));
    };
    ++s.sleeping;
    while (held() && nanoseconds() < until) {
        pthread_cond_timedwait(&s.wake, &s.lock, &deadline);
    }
    --s.sleeping;
    return held();
}

// The next piece to write is another thread's, and this one has nothing else
// to do: once stillHeld, converts its text again itself, in a piece of its own
// that takes its place, and the other's result is dropped. With the lock.
void takeOver(Shared& s, Piece& next) {
    const std::uint64_t at = s.writeCount;
    Piece* const again = stillHeld(s, next, PieceState::Claimed, true) ? freePiece(s) : nullptr;
    if (again == nullptr) {
        return;
    }
    next.state = PieceState::Abandoned;
    ++next.holders;  // this thread reads its text too
    again->text = next.text;
    again->length = next.length;
    again->textStart = next.textStart;
    again->state = PieceState::Claimed;
    again->holders = 1;
    again->since = nanoseconds();
    s.order[at % static_cast<std::uint64_t>(s.window)] = again;
    convertTaken(s, *again);
    next.state = --next.holders == 0 ? PieceState::Free : PieceState::Abandoned;
}

// The next piece to carry is still being read by another thread, and this
// one has nothing else to do: once stillHeld, reads the same bytes itself into
// a piece of its own that takes its place. With the lock.
void takeOverRead(Shared& s, Piece& next) {
    const std::uint64_t at = s.carryCount;
    Piece* const again = stillHeld(s, next, PieceState::Fetching, false) ? freePiece(s) : nullptr;
    if (again == nullptr) {
        return;
    }
    next.state = PieceState::Abandoned;  // the thread reading it frees it
    again->state = PieceState::Fetching;
    again->since = nanoseconds();
    again->at = next.at;
    ++s.fetching;
    s.order[at % static_cast<std::uint64_t>(s.window)] = again;
    fetchTaken(s, *again);
}

// Every thread's loop, the calling one's too, with the lock: the reading and
// writing whenever no other thread does it and there is some to do; else the
// oldest piece read that no thread has taken; else, when the next piece to
// write is another's, waits for it (takeOver); else sleeps after a short look.
// Ends when all is read and written.
void work(Shared& s) {
    const auto window = static_cast<std::uint64_t>(s.window);
    pthread_mutex_lock(&s.lock);
    for (;;) {
        if (!s.ioTaken && ioToDo(s)) {
            s.ioTaken = true;
            readAndWrite(s);
            s.ioTaken = false;
            if (s.sleeping > 0 && s.ready > 0) {
                pthread_cond_signal(&s.wake);
            }
            continue;
        }
        if (s.io.readAt != nullptr && mayRead(s)) {
            fetchTaken(s, *takeToRead(s));
            continue;
        }
        Piece* const own = claimReady(s);
        if (own != nullptr) {
            own->holders = 1;
            convertTaken(s, *own);
            continue;
        }
        if (s.ended && s.readCount == s.writeCount && !s.ioTaken) {
            break;
        }
        Piece* const next = s.writeCount < s.readCount ? s.order[s.writeCount % window] : nullptr;
        if (next != nullptr && next->state == PieceState::Claimed && !s.ioTaken &&
            s.writeCount < s.carryCount) {
            takeOver(s, *next);
            continue;
        }
        Piece* const toCarry =
            s.carryCount < s.readCount ? s.order[s.carryCount % window] : nullptr;
        if (toCarry != nullptr && toCarry->state == PieceState::Fetching &&
            s.io.readAt != nullptr) {
            takeOverRead(s, *toCarry);
            continue;
        }
        pthread_mutex_unlock(&s.lock);
        spinUntil([&s]() { return s.readyHint.load(std::memory_order_relaxed) > 0; });
        pthread_mutex_lock(&s.lock);
        if (s.ready > 0 || (!s.ioTaken && ioToDo(s)) ||
            (s.ended && s.readCount == s.writeCount && !s.ioTaken)) {
            continue;
        }
        ++s.sleeping;
        pthread_cond_wait(&s.wake, &s.lock);
        --s.sleeping;
    }
    s.finished = true;
    pthread_cond_broadcast(&s.wake);
    pthread_mutex_unlock(&s.lock);
}

void* runWorker(void* shared) {
    work(*static_cast<Shared*>(shared));
    return nullptr;
}

}  // namespace

PieceConverter big5ForwardConverter(const Big5Forward& forward) {
    const auto convert = [](const void* context, const char* src, std::int32_t len, char* dst,
                            bool stream, bool /*textStart*/) {
        const auto& f = *static_cast<const Big5Forward*>(context);
        return convertBig5Text(f.table, src, len, dst, stream, f.substitute);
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

int convertPiecesParallel(const PieceConverter& converter, std::int32_t pieceSize, const char* held,
                          std::int32_t heldLength, bool heldStartsText, Big5Io& io, int threads,
                          SubstituteTally& tally, InputCheck* check) {
    threads = threads < 1 ? 1 : threads;
    // Twice as many pieces in flight as threads, while their bytes stay below
    // kFlightBytes, and one more than threads at least.
    const auto perPiece = static_cast<std::int64_t>(pieceSize) * (1 + converter.roomPerByte);
    const auto fits = static_cast<std::int32_t>(kFlightBytes / perPiece);
    const std::int32_t window = fits > 2 * threads ? 2 * threads
                                : fits > threads   ? fits
                                                   : threads + 1;
    const std::int32_t count = window + threads;
    // Each buffer starts on a cache line: the carried bytes (up to half a
    // piece, or what a stream conversion holds), the read, the output.
    const auto carryRoom = static_cast<std::int32_t>(wholeLines(pieceSize / 2 + CB5_MAX_HELD));
    const std::size_t inSize = wholeLines(std::int64_t{carryRoom} + pieceSize);
    const std::size_t outSize =
        wholeLines((std::int64_t{carryRoom} + pieceSize) * converter.roomPerByte);
    const std::size_t bytes =
        static_cast<std::size_t>(count) * (inSize + outSize) + static_cast<std::size_t>(carryRoom);
    auto* const pieces =
        static_cast<Piece*>(std::calloc(static_cast<std::size_t>(count), sizeof(Piece)));
    auto* const order =
        static_cast<Piece**>(std::calloc(static_cast<std::size_t>(window), sizeof(void*)));
    auto* const threadIds =
        static_cast<pthread_t*>(std::calloc(static_cast<std::size_t>(threads), sizeof(pthread_t)));
    auto* const buffers =
        static_cast<char*>(std::aligned_alloc(64, wholeLines(static_cast<std::int64_t>(bytes))));
    if (pieces == nullptr || order == nullptr || threadIds == nullptr || buffers == nullptr) {
        std::free(pieces);
        std::free(order);
        std::free(threadIds);
        std::free(buffers);
        return -1;
    }
    for (std::int32_t k = 0; k < count; ++k) {
        pieces[k].in = buffers + static_cast<std::size_t>(k) * (inSize + outSize);
        pieces[k].out = pieces[k].in + inSize;
        pieces[k].state = PieceState::Free;
    }
    Shared s = {};
    s.converter = converter;
    s.io = io;
    s.pieceSize = pieceSize;
    s.carryRoom = carryRoom;
    s.window = window;
    s.pieces = pieces;
    s.pieceCount = count;
    s.order = order;
    s.carried = buffers + static_cast<std::size_t>(count) * (inSize + outSize);
    s.carryLength = heldLength;
    if (heldLength > 0) {
        std::memcpy(s.carried, held, static_cast<std::size_t>(heldLength));
    }
    s.atStart = heldStartsText;
    s.fullRead = true;
    s.offset = io.offset;
    s.nextAt = io.offset;
    s.check = check;
    s.tally = tally;
    s.found = tally.firstKind != SubstituteKind::None;
    pthread_mutex_init(&s.lock, nullptr);
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&s.wake, &monotonic);
    pthread_condattr_destroy(&monotonic);
    // Fewer threads than asked (none can be started) change only the speed.
    pthread_mutex_lock(&s.lock);
    int started = 0;
    while (started + 1 < threads &&
           pthread_create(&threadIds[started], nullptr, runWorker, &s) == 0) {
        ++started;
    }
    s.threads = started + 1;
    pthread_mutex_unlock(&s.lock);
    work(s);
    for (int k = 0; k < started; ++k) {
        pthread_join(threadIds[k], nullptr);
    }
    pthread_cond_destroy(&s.wake);
    pthread_mutex_destroy(&s.lock);
    std::free(buffers);
    std::free(threadIds);
    std::free(order);
    std::free(pieces);
    if (io.readAt != nullptr) {
        io.offset = s.offset;
    }
    tally = s.tally;
    return s.readError;
}
