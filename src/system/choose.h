// The choice of a fast path by name from the environment, for the tests: the
// kernels of the converter and the encoder's paths.
#ifndef CONVERTBIG5_SYSTEM_CHOOSE_H
#define CONVERTBIG5_SYSTEM_CHOOSE_H

#include <cstdlib>
#include <cstring>

// Of items[0, count) (count > 0, each with a name), the one whose name the
// environment variable variable holds; the last when it is unset or names
// none of them. Included only by files compiled for the baseline processor.
template <class Item>
const Item& chooseByName(const Item* const* items, int count, const char* variable) {
    const char* const want = std::getenv(variable);
    for (int k = 0; want != nullptr && k < count; ++k) {
        if (std::strcmp(items[k]->name, want) == 0) {
            return *items[k];
        }
    }
    return *items[count - 1];
}

#endif
