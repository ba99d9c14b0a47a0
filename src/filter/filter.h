// The filter that every program runs: read standard input, convert, write
// standard output.
#ifndef CONVERTBIG5_FILTER_H
#define CONVERTBIG5_FILTER_H

#include "tables/encode_table.h"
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
// --version alone prints and returns 0; -r or --reverse converts UTF-8 to the
// variant instead; --strict stops at the first unit with no character (or, with
// -r, no code or not UTF-8), --report tells what was substituted, and --strict
// wins over --report; these three in any order; anything else is reported with
// a usage on standard error and returns 2, before anything is read), refuses to
// read the file it writes, then converts standard input to standard output
// until end of input, and warns on standard error when the input looks as if it
// were in the output's encoding already. Returns the exit status: 0; 1 after a
// read or write error, which it reports on standard error; 3 when a unit was
// substituted (-r, --report) or stopped at (--strict), which one line on
// standard error tells after all the output before it is written.
int runFilter(const FilterProgram& program, const Big5Table& table, int argc, char** argv);

#endif
