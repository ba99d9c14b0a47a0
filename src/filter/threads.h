// Conversion of a large input on several threads: the input is cut into
// pieces after bytes from which the output no longer depends on what came
// before, the pieces are converted side by side and written in order.
#ifndef CONVERTBIG5_FILTER_THREADS_H
#define CONVERTBIG5_FILTER_THREADS_H

#include <sys/types.h>

#include <cstdint>

#include "convertbig5.h"
#include "decode/convert.h"
#include "decode/cut.h"
#include "encode/encode.h"
#include "filter/looks.h"
#include "filter/tally.h"
#include "tables/table.h"

// Where convertPiecesParallel reads its input and writes its output. read puts
// up to n bytes (n >= 1) at dst and returns their number, 0 at the end of the
// input, or -1 with errno set (EINTR: it is called again). write writes all of
// src[0, n) (n >= 1), or does not return. Both are called by the calling
// thread alone. readAt, when not null (a regular file), reads as pread does,
// at offset, and is used instead of read, from offset on; convertPiecesParallel
// leaves offset just after the last byte it read (where a read of the file's
// position would have left it).
// waiting, when not null, tells whether more input can be read at once (poll);
// null: after a read that filled its piece, more is taken to be waiting.
struct Big5Io {
    ssize_t (*read)(void* context, char* dst, std::int32_t n);
    void (*write)(void* context, const char* src, std::int32_t n);
    void* context;
    ssize_t (*readAt)(void* context, char* dst, std::int32_t n, std::int64_t offset);
    std::int64_t offset;
    bool (*waiting)(void* context);
};

// A stream conversion leaves at most CB5_MAX_HELD bytes for the next input (a
// lead byte and 64 bytes of colour sequences; the encoder fewer), and
// convertPiecesParallel takes that many from before its first read.
static_assert(kEncodeMaxHeld <= CB5_MAX_HELD, "room for what the encoder holds");

// The conversion the threads run on their pieces, in either direction. convert
// converts src[0, len) into dst, which has room for len * roomPerByte bytes,
// and reads nothing past src[len - 1]. With stream true the text goes on after
// it: the conversion stops in front of the bytes that the next ones may change
// (CB5_MAX_HELD at most), which are put in front of the next input; a control
// byte (big5CutEnd) ends every such unit, so text cut after one converts the
// same on each side. textStart: src begins the input. It returns how far it got
// and what it wrote as substitutes (counts and the first, or none), and may be
// called by several threads at once. With tally, the substitutes are counted
// and the first one placed (SubstituteTally); the forward direction reports its
// units with no character as invalid, kind Invalid, with their length (the
// tally shows a lead byte alone with the byte after it). With strict, the
// conversion stops in front of the first such unit (AtUnit, firstOffset at
// read), and nothing after it is converted or written; strict needs tally.
// big5Text: the text converted is Big5 (lines and columns count its units).
struct PieceConverter {
    Big5Progress (*convert)(const void* context, const char* src, std::int32_t len, char* dst,
                            bool stream, bool textStart);
    const void* context;
    std::int32_t roomPerByte;
    bool tally;
    bool strict;
    bool big5Text;
};

// The forward direction, Big5 to UTF-8 with table and substitute, as a
// PieceConverter (which points to it: it must outlive the converter's use).
struct Big5Forward {
    Big5Table table;
    Big5Substitute substitute;
};

// The PieceConverter of forward, strict when its substitute has length 0.
PieceConverter big5ForwardConverter(const Big5Forward& forward);

// The reverse direction, UTF-8 to a Big5 variant with table, as a
// PieceConverter that tallies its substitutes (table must outlive its use);
// with strict, it stops at the first.
PieceConverter big5ReverseConverter(const EncodeTable& table, bool strict);

// Converts held[0, heldLength) (heldLength <= CB5_MAX_HELD: what a stream
// conversion of the text before left over, or the first bytes of the input),
// then everything io.read gives up to the end of the input, with converter
// (in either direction), and writes the output through io.write: the same
// bytes as one conversion of the whole. The calling thread reads pieces of
// pieceSize bytes (pieceSize >= 2), cuts each after its last control byte
// (big5CutEnd) in its last half piece, carries the rest to the next piece,
// and writes the pieces' output in order as soon as it has it; it converts
// pieces itself whenever none is ready to write, and threads - 1 helpers
// (fewer if they cannot be started) take the pieces it read in the order they
// were read, at most 2 * threads pieces being in flight (fewer, down to
// threads + 1, where their buffers would pass 16 MiB). A helper the system
// does not run holds up only its piece, which the calling thread converts
// itself once it has waited as long as one conversion takes, so that with no
// helper running the conversion goes at one thread's speed. It reads ahead
// only while more input is waiting (a read that filled its piece, and
// io.waiting); otherwise all it read is written before the next read, except
// for CB5_MAX_HELD bytes at most, so a line that arrives alone is written at
// once. A piece with no cut (one long line) is converted by the calling
// thread as a stream. Returns 0 at the end of the input; the errno of a failed
// read, after converting and writing everything before it as at the end; or
// -1, having read and written nothing, when there is no memory for the
// buffers: 3 * threads * (1.5 + 1.5 * converter.roomPerByte) * pieceSize bytes
// or so. With readAt, the pieces are read at offsets in turn; a read shorter
// than its piece is followed by one from where it ended. heldStartsText tells
// whether held begins the input (then its first conversion gets textStart),
// and with converter.tally the substitutes of every piece are added to tally
// in input order (it holds those of the text before held). With
// converter.strict, the first unit in input order that has no character ends
// the conversion: all before it is written, nothing after it, tally has it as
// its first, and the call returns 0. check, when not null, reads every byte
// that io.read or io.readAt gives, once and in input order (it has read held).
int convertPiecesParallel(const PieceConverter& converter, std::int32_t pieceSize, const char* held,
                          std::int32_t heldLength, bool heldStartsText, Big5Io& io, int threads,
                          SubstituteTally& tally, InputCheck* check);

#endif
