// convertBig5UAO: reads Big5-UAO text (the Big5 of the PTT BBS and its
// archives) on standard input and writes it as UTF-8 on standard output
// (with -r, UTF-8 back to it).
#include "filter/filter.h"
#include "variants/variants.h"

int main(int argc, char** argv) {
    const Variant& v = variantOf("convertBig5UAO");
    return runFilter({v.program, v.description, v.label, v.encodeTable()}, v.table(), argc, argv);
}
