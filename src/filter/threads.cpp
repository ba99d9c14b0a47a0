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

// How long a helper with nothing to convert keeps looking before it sleeps
// (nanoseconds): the reader publishes a piece every few tens of microseconds
// while input is waiting, and waking a sleeper takes about as long. On a
// machine whose CPUs are busy, a helper that found nothing sleeps soon, and
// leaves the CPU to the programs that need it.
constexpr std::int64_t kSpin = 30000;
// The least time the reader waits, asleep, for a helper to finish the piece
// it must write next before it converts that piece itself (nanoseconds).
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

// Where a piece is. The reader makes it Ready (or Done, when it converted it
// itself while reading); a thread that takes it makes it Claimed, then Done. A
// piece the reader converted again itself, as its helper was too slow, is
// Abandoned: the helper frees it when it is through.
enum class PieceState : std::uint8_t { Free, Ready, Claimed, Done, Abandoned };

// One piece and its buffers: in holds the bytes carried from the piece before
// and then those read; text[0, length) is converted as a whole input.
struct Piece {
    char* in;
    char* out;
    const char* text;
    std::int32_t length;
    bool textStart;
    PieceState state;
    // The result: output[0, written), stopped (strict), the count.
    const char* output;
    std::int32_t written;
    bool stopped;
    PieceCount count;
};

// What the threads share; the fields below lock are guarded by it. The reader
// (the calling thread) alone reads, cuts, carries and writes; it converts
// pieces too whenever none is done for it to write, and helpers take the
// pieces it has read in the order they were read. A helper that the system
// does not run holds up only the piece it took: the reader converts that one
// itself after waiting as long as one conversion takes.
struct Shared {
    PieceConverter converter;
    Big5Io io;
    std::int32_t pieceSize;   // bytes asked of each read
    std::int32_t carryRoom;   // room in front of each read for the carried bytes
    int helpers;              // threads started besides the reader
    std::int32_t window;      // the most pieces read and not yet written
    Piece* pieces;            // window + helpers of them: one is free whenever
    std::int32_t pieceCount;  // fewer than window are in flight
    Piece** order;            // order[k % window]: the piece read k-th
    char* carried;            // what the last piece left after its cut
    std::int32_t carryLength;
    char* ownOut;   // where the reader converts a piece a helper holds
    bool atStart;   // nothing converted yet: the next text begins the input
    bool ended;     // the end of the input (or a strict stop) was reached
    bool fullRead;  // the last read filled its piece: more may be waiting
    int readError;
    std::int64_t offset;       // reading at offsets: where the next read starts
    std::int64_t convertTime;  // how long the reader's last conversion took
    InputCheck* check;         // when not null, reads each piece's new bytes in order
    SubstituteTally tally;     // the substitutes of the pieces written so far
    std::atomic<bool> found;   // tally has its first: no piece needs placing

    pthread_mutex_t lock;
    pthread_cond_t work;         // helpers wait here for a piece
    pthread_cond_t done;         // the reader waits here for a helper's piece
    std::uint64_t readCount;     // pieces read
    std::uint64_t writeCount;    // pieces written
    int ready;                   // pieces Ready
    int sleeping;                // helpers waiting on work
    bool readerWaits;            // the reader waits on done
    bool finished;               // helpers stop
    std::atomic<int> readyHint;  // ready, for helpers that look without the lock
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

// Converts piece's text whole into out and counts it.
void convertPiece(const Shared& s, Piece& piece, char* out) {
    const PieceConverter& c = s.converter;
    const Big5EncodeProgress p =
        c.convert(c.context, piece.text, piece.length, out, false, piece.textStart);
    piece.output = out;
    piece.written = p.written;
    piece.stopped = p.stopped;
    piece.count = countPiece(s, piece.text, p.read, p, piece.textStart);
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

// A helper's loop: takes the oldest piece read and converts it; with none,
// looks for a short while, then sleeps until the reader has one.
void help(Shared& s) {
    pthread_mutex_lock(&s.lock);
    for (;;) {
        Piece* const p = claimReady(s);
        if (p != nullptr) {
            pthread_mutex_unlock(&s.lock);
            convertPiece(s, *p, p->out);
            pthread_mutex_lock(&s.lock);
            if (p->state == PieceState::Abandoned) {
                p->state = PieceState::Free;  // the reader wrote it already
            } else {
                p->state = PieceState::Done;
                if (s.readerWaits) {
                    pthread_cond_signal(&s.done);
                }
            }
            continue;
        }
        if (s.finished) {
            break;
        }
        pthread_mutex_unlock(&s.lock);
        spinUntil([&s]() { return s.readyHint.load(std::memory_order_relaxed) > 0; });
        pthread_mutex_lock(&s.lock);
        if (s.ready > 0 || s.finished) {
            continue;
        }
        ++s.sleeping;
        pthread_cond_wait(&s.work, &s.lock);
        --s.sleeping;
    }
    pthread_mutex_unlock(&s.lock);
}

void* runHelper(void* shared) {
    help(*static_cast<Shared*>(shared));
    return nullptr;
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
// piece, and, where the input can tell, while it has bytes ready.
bool inputWaiting(const Shared& s) {
    return s.fullRead && (s.io.waiting == nullptr || s.io.waiting(s.io.context));
}

// Reads the next piece into p, behind the bytes carried from the one before,
// without the lock. Text up to the last control byte in the piece's second
// half (big5CutEnd) is left Ready for any thread to convert, the rest carried
// to the next piece. A piece with no such byte (one long line), or read when no
// more input was waiting, is converted here as a stream, and what that leaves
// is carried, as one thread would do;
// ASCII is passed on as it is; at the end of the input the carried bytes are
// the last piece.
void readPiece(Shared& s, Piece& p) {
    char* const data = p.in + s.carryRoom;
    char* const text = data - s.carryLength;
    std::memcpy(text, s.carried, static_cast<std::size_t>(s.carryLength));
    std::int32_t length = s.carryLength;
    s.carryLength = 0;
    ssize_t r = 0;
    do {
        r = s.io.readAt != nullptr ? s.io.readAt(s.io.context, data, s.pieceSize, s.offset)
                                   : s.io.read(s.io.context, data, s.pieceSize);
    } while (r < 0 && errno == EINTR);
    p.text = text;
    p.textStart = s.atStart;
    if (r <= 0) {
        s.ended = true;
        s.readError = r < 0 ? errno : 0;
        s.fullRead = false;
        p.length = length;
        p.state = PieceState::Ready;
        return;
    }
    s.offset += r;
    s.fullRead = r == s.pieceSize;
    // Input that comes slower than it is converted is converted at once, as a
    // stream, so that all of it but what the stream holds is written before
    // the next read waits for more.
    const bool more = inputWaiting(s);
    const bool asciiRead = asciiPrefixLength(data, static_cast<std::int32_t>(r)) == r;
    checkRead(s, data, static_cast<std::int32_t>(r), asciiRead);
    length += static_cast<std::int32_t>(r);
    if (asciiRead && asciiPrefixLength(text, length) == length) {
        s.atStart = false;
        p.length = length;
        p.output = text;
        p.written = length;
        p.stopped = false;
        p.count = countPiece(s, text, length, encodeProgressOf(length), false);
        p.state = PieceState::Done;
        return;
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
        p.state = PieceState::Ready;
        return;
    }
    const PieceConverter& c = s.converter;
    const Big5EncodeProgress e = c.convert(c.context, text, length, p.out, true, s.atStart);
    s.atStart = s.atStart && e.read == 0;
    p.length = e.read;
    p.output = p.out;
    p.written = e.written;
    p.stopped = e.stopped;
    p.count = countPiece(s, text, e.read, e, p.textStart);
    p.state = PieceState::Done;
    if (e.stopped) {
        s.ended = true;  // strict: nothing after the unit is read
        return;
    }
    s.carryLength = length - e.read;
    std::memcpy(s.carried, text + e.read, static_cast<std::size_t>(s.carryLength));
}

// Writes piece's output and adds its count to the tally, without the lock;
// returns whether a strict conversion stopped in it (then nothing after it is
// written).
bool writePiece(Shared& s, const Piece& piece) {
    if (piece.count.counted) {
        addPiece(s.tally, piece.count.tally);
        if (s.tally.firstKind != EncodeSubstituteKind::None) {
            s.found.store(true, std::memory_order_relaxed);
        }
    }
    if (piece.written > 0) {
        s.io.write(s.io.context, piece.output, piece.written);
    }
    return piece.stopped;
}

// After a strict stop: the pieces read after it are dropped (a helper frees
// the one it holds). With the lock.
void dropAfterStop(Shared& s) {
    for (std::uint64_t k = s.writeCount; k < s.readCount; ++k) {
        Piece* const p = s.order[k % static_cast<std::uint64_t>(s.window)];
        if (p->state == PieceState::Ready) {
            --s.ready;
        }
        p->state = p->state == PieceState::Claimed ? PieceState::Abandoned : PieceState::Free;
    }
    s.readyHint.store(s.ready, std::memory_order_relaxed);
    s.writeCount = s.readCount;
    s.ended = true;
}

// The reader's loop, with the lock: writes each piece as soon as it and all
// before it are converted; reads ahead while more input waits (up to window
// pieces, fewer while helpers have enough to take), and otherwise only once
// all read so far is written, so that a line that arrives alone is written at
// once; converts pieces itself whenever none is done to write; and when the
// next piece to write is a helper's, waits for it as long as a conversion
// takes, asleep, then converts it itself.
void readAndWrite(Shared& s) {
    const auto window = static_cast<std::uint64_t>(s.window);
    pthread_mutex_lock(&s.lock);
    for (;;) {
        Piece* const next = s.writeCount < s.readCount ? s.order[s.writeCount % window] : nullptr;
        if (next != nullptr && next->state == PieceState::Done) {
            pthread_mutex_unlock(&s.lock);
            const bool stopped = writePiece(s, *next);
            pthread_mutex_lock(&s.lock);
            next->state = PieceState::Free;
            ++s.writeCount;
            if (stopped) {
                dropAfterStop(s);
            }
            continue;
        }
        if (next == nullptr && s.ended) {
            break;
        }
        const bool room = !s.ended && s.readCount - s.writeCount < window;
        const bool waiting = room && inputWaiting(s);
        if (room && (next == nullptr || (waiting && s.ready <= s.helpers))) {
            Piece* const p = freePiece(s);
            p->state = PieceState::Claimed;  // the reader's while it reads
            pthread_mutex_unlock(&s.lock);
            readPiece(s, *p);
            pthread_mutex_lock(&s.lock);
            s.order[s.readCount++ % window] = p;
            if (p->state == PieceState::Ready) {
                ++s.ready;
                s.readyHint.store(s.ready, std::memory_order_relaxed);
                if (s.sleeping > 0) {
                    pthread_cond_signal(&s.work);
                }
            }
            continue;
        }
        Piece* const own = claimReady(s);
        if (own != nullptr) {
            pthread_mutex_unlock(&s.lock);
            const std::int64_t start = nanoseconds();
            convertPiece(s, *own, own->out);
            s.convertTime = nanoseconds() - start;
            pthread_mutex_lock(&s.lock);
            own->state = PieceState::Done;
            continue;
        }
        // The next piece to write is a helper's.
        const std::int64_t wait = s.convertTime > kLeastWait ? s.convertTime : kLeastWait;
        const std::int64_t until = nanoseconds() + wait;
        timespec deadline = {};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += static_cast<long>(wait % 1000000000);
        deadline.tv_sec += static_cast<time_t>(wait / 1000000000 + deadline.tv_nsec / 1000000000);
        deadline.tv_nsec %= 1000000000;
        s.readerWaits = true;
        while (next->state == PieceState::Claimed && nanoseconds() < until) {
            pthread_cond_timedwait(&s.done, &s.lock, &deadline);
        }
        s.readerWaits = false;
        if (next->state != PieceState::Claimed) {
            continue;
        }
        next->state = PieceState::Abandoned;
        // The helper writes the result fields of next as it ends: only the
        // text is taken from it.
        Piece mine = {};
        mine.text = next->text;
        mine.length = next->length;
        mine.textStart = next->textStart;
        pthread_mutex_unlock(&s.lock);
        convertPiece(s, mine, s.ownOut);
        const bool stopped = writePiece(s, mine);
        pthread_mutex_lock(&s.lock);
        ++s.writeCount;
        if (stopped) {
            dropAfterStop(s);
        }
    }
    s.finished = true;
    pthread_cond_broadcast(&s.work);
    pthread_mutex_unlock(&s.lock);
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
    const int helpers = threads > 1 ? threads - 1 : 0;
    const std::int32_t window = threads + 1;
    const std::int32_t count = window + helpers;
    // Each buffer starts on a cache line: the carried bytes (up to half a
    // piece, or what a stream conversion holds), the read, the output.
    const auto carryRoom = static_cast<std::int32_t>(wholeLines(pieceSize / 2 + kBig5HeldMax));
    const std::size_t inSize = wholeLines(std::int64_t{carryRoom} + pieceSize);
    const std::size_t outSize =
        wholeLines((std::int64_t{carryRoom} + pieceSize) * converter.roomPerByte);
    const std::size_t bytes = static_cast<std::size_t>(count) * (inSize + outSize) + outSize +
                              static_cast<std::size_t>(carryRoom);
    auto* const pieces =
        static_cast<Piece*>(std::calloc(static_cast<std::size_t>(count), sizeof(Piece)));
    auto* const order =
        static_cast<Piece**>(std::calloc(static_cast<std::size_t>(window), sizeof(Piece*)));
    auto* const threadIds = static_cast<pthread_t*>(
        std::calloc(static_cast<std::size_t>(helpers) + 1, sizeof(pthread_t)));
    auto* const buffers = static_cast<char*>(std::aligned_alloc(64, bytes));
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
    s.ownOut = buffers + static_cast<std::size_t>(count) * (inSize + outSize);
    s.carried = s.ownOut + outSize;
    s.carryLength = heldLength;
    if (heldLength > 0) {
        std::memcpy(s.carried, held, static_cast<std::size_t>(heldLength));
    }
    s.atStart = heldStartsText;
    s.fullRead = true;
    s.offset = io.offset;
    s.convertTime = 0;
    s.check = check;
    s.tally = tally;
    s.found = tally.firstKind != EncodeSubstituteKind::None;
    pthread_mutex_init(&s.lock, nullptr);
    pthread_cond_init(&s.work, nullptr);
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&s.done, &monotonic);
    pthread_condattr_destroy(&monotonic);
    // Fewer helpers than asked (none can be started) change only the speed.
    int started = 0;
    while (started < helpers && pthread_create(&threadIds[started], nullptr, runHelper, &s) == 0) {
        ++started;
    }
    s.helpers = started;
    readAndWrite(s);
    for (int k = 0; k < started; ++k) {
        pthread_join(threadIds[k], nullptr);
    }
    pthread_cond_destroy(&s.done);
    pthread_cond_destroy(&s.work);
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
