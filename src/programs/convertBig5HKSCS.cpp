// convertBig5HKSCS: reads Big5-HKSCS text (Hong Kong text, and Big5 as web
// browsers decode it) on standard input and writes it as UTF-8 on standard
// output (with -r, UTF-8 back to it).
#include "filter/filter.h"
#include "variants/variants.h"

int main(int argc, char** argv) {
    const Variant& v = variantOf("convertBig5HKSCS");
    return runFilter({v.program, v.description, v.label, v.encodeTable()}, v.table(), argc, argv);
}
