/* A C program that links libconvertbig5.a and has globals of its own with the
 * names of the converter's internals: the archive makes only cb5_* global, so
 * this links, and each side keeps its own. */
#include <stdio.h>
#include <string.h>

#include "convertbig5.h"

int kNoKernel = 7;
int kAvx2Kernel = 8;
const char Big5ToUnicodeTable[] = "the program's own table";

int main(void) {
    static const char in[] = "\xA4\xA4\xA4\xE5";
    static const char want[] = "\xE4\xB8\xAD\xE6\x96\x87";
    char out[CB5_MIN_ROOM];
    const cb5_result r = cb5_decode(CB5_BIG5, CB5_SPACE, in, sizeof in - 1, out, sizeof out);
    if (r.status != CB5_OK || r.written != sizeof want - 1 || memcmp(out, want, r.written) != 0 ||
        kNoKernel != 7 || kAvx2Kernel != 8 ||
        strcmp(Big5ToUnicodeTable, "the program's own table") != 0) {
        fputs("test_capi_static_names: the library and the program mixed up their names\n", stderr);
        return 1;
    }
    return 0;
}
