// convertBig5: reads Big5 text on standard input and writes it as UTF-8 on
// standard output, with the Big5 table and the code page 950 additions (with
// -r, UTF-8 back to Big5).
#include "big5.h"
#include "filter/filter.h"
#include "variants/variants.h"

int main(int argc, char** argv) {
    static Big5ToUnicode converter;
    converter.CreateCodePoints();
    const Variant& v = variantOf("convertBig5");
    return runFilter({v.program, v.description, v.label, v.encodeTable()}, converter.table(), argc,
                     argv);
}
