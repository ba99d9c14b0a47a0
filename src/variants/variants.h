// The variants of Big5 that the programs, the C library and the Python module
// convert: one row each, in the order of the C library's table numbers
// (CB5_BIG5, CB5_UAO, CB5_HKSCS, then any table by its number). A new variant
// is its two tables' rows, a row in variants.cpp and a program's main; every
// list of the variants (the C library's names, the Python module's codecs,
// the detector's tables) is read from here.
#ifndef CONVERTBIG5_VARIANTS_H
#define CONVERTBIG5_VARIANTS_H

#include <cstdint>

#include "tables/encode_table.h"
#include "tables/table.h"

struct Variant {
    const char* program;      // the program that converts it: "convertBig5UAO"
    const char* label;        // its name in messages: "Big5-UAO"
    const char* description;  // the --help line that says which text it is for
    const char* name;         // the C library's and the Python module's short name: "uao"
    const char* codec;        // the Python codec: "big5-uao"
    Big5Table (*table)();
    EncodeTable (*encodeTable)();
};

// The rows, kVariantCount of them; row k is the C library's table number k.
extern const Variant kVariants[];
extern const std::int32_t kVariantCount;

// The row of program (one of the rows' programs; any other name aborts).
const Variant& variantOf(const char* program);

#endif
