// convertBig5UAO: reads Big5-UAO text (the Big5 of the PTT BBS and its
// archives) on standard input and writes it as UTF-8 on standard output
// (with -r, UTF-8 back to it).
#include "filter/filter.h"

int main(int argc, char** argv) {
    const FilterProgram program = {
        "convertBig5UAO",
        "Table: Big5-UAO 2.50 (PTT BBS posts and archives).",
        "Big5-UAO",
        big5UaoEncodeTable(),
    };
    return runFilter(program, big5UaoTable(), argc, argv);
}
