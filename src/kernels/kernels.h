// The kernels: fast paths of the conversion, one per instruction set, each in
// its own file (kernels/portable.cpp, kernels/sse2.cpp, kernels/ssse3.cpp,
// kernels/avx2.cpp, kernels/avx512.cpp). The rules loop (decode/rules.cpp) calls the kernel of the
// processor between the units it converts itself; kernels/select.cpp chooses it once,
// at start.
//
// The contract: a kernel converts a prefix of src[in, end), exactly as the rules
// would, and returns where it stopped. It starts at a character boundary and
// reads nothing at or beyond end. It may store bytes past what it has written,
// within the room that the rest of the input gives: one byte for each byte it
// has not converted yet, and one more; two bytes for each with a table with
// specials, which is only ever converted with the room of big5Room
// (decode/convert.h). It converts ASCII and pairs that have a lead byte of the
// table's rows and a three-byte form or, in a table with specials, a special
// (four bytes), and may take two-colour characters of that kind; anything else
// it leaves to the rules. It never decides what the end of the input means (a
// lead byte waiting for its trail byte), so one kernel serves every mode of the
// conversion.
#ifndef CONVERTBIG5_KERNELS_H
#define CONVERTBIG5_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "system/isa.h"

// Input that another thread may rewrite meanwhile is read once for each
// decision: a value loaded from it is kept and used, never loaded again. The
// compiler, which takes memory no other thread writes for unchanged, may load
// a value again where keeping it costs a register; kept(v) tells it that v is
// a value of its own from then on, so that what was tested is what is used.
template <typename T>
#if defined(__GNUC__)
inline __attribute__((always_inline))
#else
inline
#endif
T kept(T v) {
#if defined(__GNUC__) && defined(__x86_64__)
    if constexpr (sizeof(T) >= 16) {
        asm("" : "+x"(v));
    } else {
        asm("" : "+r"(v));
    }
#endif
    return v;
}

// Why a kernel stopped. AtUnit: in front of a unit it leaves to the rules, which
// take that unit and call it again after it. Finished: it converts no more of
// this input (it reached the end, or too few bytes remain for its blocks); the
// rules convert the rest on their own.
enum class KernelStop : std::uint8_t { AtUnit, Finished };

// Where a kernel stopped: the first byte it did not convert, the end of what it
// wrote, and why.
struct KernelResult {
    const unsigned char* in;
    char* out;
    KernelStop stop;
};

// What a kernel keeps from one call to the next within one conversion; the
// rules loop starts it as {src, false}. A path that converts little where it
// starts rests: it is not tried before restUntil. resume: the path that stopped
// at the unit the rules just took goes on after it.
struct KernelState {
    const unsigned char* restUntil;
    bool resume;
};

// Converts from in (see the contract above) with the table's slots, whose rows
// begin at the lead byte the kernel was compiled for.
using KernelFn = KernelResult (*)(const std::uint16_t* slots, const unsigned char* in,
                                  const unsigned char* end, char* out, KernelState* state);

// Where a kernel of the code units of a text form (see FormKernels) stopped,
// as KernelResult says for UTF-8.
template <typename Unit>
struct FormKernelResult {
    const unsigned char* in;
    Unit* out;
    KernelStop stop;
};

// Converts from in into code units of one form, under the contract above with
// units for bytes: the room of the form is one unit for each source byte
// (decode/convert.h), and the kernel may store units past what it has written
// within one unit for each byte it has not converted yet. It takes ASCII and
// pairs of a lead byte 81..FE whose value is one character the form holds in
// one unit, never a special (D800..DFFF), so it serves the tables of rows from
// 81 with and without specials alike. It may read the two bytes after the
// slots (a gather of four bytes at the last slot), which a WideTable has.
template <typename Unit>
using FormKernelFn = FormKernelResult<Unit> (*)(const std::uint16_t* slots, const unsigned char* in,
                                                const unsigned char* end, Unit* out,
                                                KernelState* state);

// A kernel's paths for the forms other than UTF-8: the bytes of Latin-1 (the
// narrowest str of Python), and 16-bit units (UTF-16 and UCS-2, whose kernels
// are the same: a character beyond U+FFFF is a special, which the rules take)
// and 32-bit units (UCS-4).
struct FormKernels {
    FormKernelFn<std::uint8_t> latin1;
    FormKernelFn<std::uint16_t> units16;
    FormKernelFn<std::uint32_t> units32;
};

// One kernel, compiled for each kind of table (see Big5Table): rowsA1 for
// rows from A1 (Big5ToUnicode's table, no specials), rows81 for rows from 81
// without specials, rows81Specials for rows from 81 with specials; and for the
// other forms, for the rows from 81.
struct Kernel {
    const char* name;
    KernelFn rowsA1;
    KernelFn rows81;
    KernelFn rows81Specials;
    FormKernels forms;
    // The units of src[0, len) by the pairs that lead bytes begin (see
    // big5CountUnits); reads src[0, len) once.
    std::size_t (*countUnits)(const unsigned char* src, std::size_t len);
};

// Converts nothing: with it the rules convert everything on their own (for the
// tests, which check the rules loop alone too).
extern const Kernel kNoKernel;
// Words of eight ASCII bytes and pairs one at a time, in plain C++.
extern const Kernel kPortableKernel;
#if defined(CONVERTBIG5_SSE2)
// ASCII in blocks of 16 and 64 bytes, pairs in blocks of eight.
extern const Kernel kSse2Kernel;
#endif
#if defined(CONVERTBIG5_SSSE3)
// The SSE2 paths, and text that changes between ASCII and pairs every few bytes
// sixteen bytes at a time through a table of layouts.
extern const Kernel kSsse3Kernel;
#endif
#if defined(CONVERTBIG5_AVX2)
// The SSSE3 kernel with long runs of pairs in blocks of sixteen.
extern const Kernel kAvx2Kernel;
#endif
#if defined(CONVERTBIG5_AVX512)
// The AVX2 kernel for UTF-8; for the units of the other forms, blocks of 64
// bytes that mix ASCII and pairs, the pairs' values gathered.
extern const Kernel kAvx512Kernel;
#endif

// The kernels of this build that this processor runs, kNoKernel first and the
// one the conversion chooses last.
struct KernelList {
    const Kernel* kernels[6];
    int count;
};
KernelList availableKernels();

// The kernel the conversion uses, chosen when the program starts together with
// the encoder's path (activeEncodePath, kernels/encode_paths.h): the one of
// availableKernels() that the environment variable CONVERTBIG5_KERNEL names
// ("none", "portable", "sse2", "ssse3", "avx2", "avx512"; for tests), or the
// last; then as useKernel chose.
const Kernel& activeKernel();

// For the tests and benchmarks: converts with kernel from now on (one of
// availableKernels()). Not to be called while another thread converts.
void useKernel(const Kernel& kernel);

#endif
