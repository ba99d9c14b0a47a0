// convertBig5HKSCS: reads Big5-HKSCS text (Hong Kong text, and Big5 as web
// browsers decode it) on standard input and writes it as UTF-8 on standard
// output (with -r, UTF-8 back to it).
#include "filter/filter.h"

int main(int argc, char** argv) {
    const FilterProgram program = {
        "convertBig5HKSCS",
        "Table: Big5-HKSCS as web browsers decode it (Hong Kong text, web pages).",
        "Big5-HKSCS",
        big5HkscsEncodeTable(),
    };
    return runFilter(program, big5HkscsTable(), argc, argv);
}
