// A C++ program, built without optimisation, with its own out-of-line copies
// of inline functions the library uses too (std::min on size_t): the linker
// keeps one copy of each, and the library's calls must not have gone to a
// copy it dropped (a Debug build of the library has such copies).
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "convertbig5.h"

int main(int argc, char**) {
    const std::size_t a = static_cast<std::size_t>(argc) + 6;
    const std::size_t b = 8;
    char out[CB5_MIN_ROOM];
    const cb5_result r = cb5_decode(CB5_BIG5, CB5_SPACE, "\xA4\xA4", 2, out, sizeof out);
    if (r.status != CB5_OK || r.written != 3 || std::min(a, b) != 7 || std::min({a, b, a}) != 7) {
        std::fputs("test_capi_static_cxx: wrong result\n", stderr);
        return 1;
    }
    return 0;
}
