// The filter that every program runs: read standard input, convert, write
// standard output.
#ifndef CONVERTBIG5_FILTER_H
#define CONVERTBIG5_FILTER_H

#include "tables/table.h"

// What tells the programs apart: the name they report under, the text of
// --help after the usage line, and the table they convert with.
struct FilterProgram {
    const char* name;
    const char* description;
};

// Runs the filter of program with table: handles the arguments (-h, --help or
// --version alone prints and returns 0; anything else is reported with a usage
// on standard error and returns 2, before anything is read), refuses to read the
// file it writes, then converts standard input to standard output until end of
// input. Returns the exit status: 0, or 1 after a read or write error, which it
// reports on standard error.
int runFilter(const FilterProgram& program, const Big5Table& table, int argc, char** argv);

#endif
