// The filter that every program runs: read standard input, convert, write
// standard output.
#ifndef CONVERTBIG5_FILTER_H
#define CONVERTBIG5_FILTER_H

#include "encode/encode_table.h"
#include "tables/table.h"

// What tells the programs apart: the name they report under, the text of
// --help after the usage line, the name of their Big5 variant in messages
// ("Big5-UAO") and the table they convert UTF-8 back with (-r).
struct FilterProgram {
    const char* name;
    const char* description;
    const char* variant;
    EncodeTable encodeTable;
};

// Runs the filter of program with table: handles the arguments (-h, --help or
// --version alone prints and returns 0; -r or --reverse alone converts UTF-8
// to the variant instead; anything else is reported with a usage on standard
// error and returns 2, before anything is read), refuses to read the file it
// writes, then converts standard input to standard output until end of input.
// Returns the exit status: 0; 1 after a read or write error, which it reports
// on standard error; 3 when the reverse direction wrote '?' for anything, which
// one line on standard error tells after all the output is written.
int runFilter(const FilterProgram& program, const Big5Table& table, int argc, char** argv);

#endif
