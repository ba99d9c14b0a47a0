// convertBig5: reads Big5 text on standard input and writes it as UTF-8 on
// standard output, with the Big5 table and the code page 950 additions.
#include "big5.h"
#include "filter/filter.h"

int main(int argc, char** argv) {
    static Big5ToUnicode converter;
    converter.CreateCodePoints();
    const FilterProgram program = {
        "convertBig5",
        "Table: Big5 and the code page 950 additions (Taiwanese documents, Windows files).",
    };
    return runFilter(program, converter.table(), argc, argv);
}
