// The variants of Big5 that the programs, the C library and the Python module
// convert: one row each, in the order of the C library's table numbers
// (CB5_BIG5, CB5_UAO, CB5_HKSCS). A new variant is its two tables, a row here
// and a program's main.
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

// The rows' numbers.
constexpr std::int32_t kBig5Variant = 0;
constexpr std::int32_t kUaoVariant = 1;
constexpr std::int32_t kHkscsVariant = 2;
constexpr std::int32_t kVariantCount = 3;

// The rows, kVariantCount of them; row k is the C library's table number k.
extern const Variant kVariants[kVariantCount];

#endif
