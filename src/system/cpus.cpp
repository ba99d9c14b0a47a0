#include "system/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <climits>

int convertbig5_cpus() {
#if defined(CPU_COUNT)
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
        return 1;  // more CPUs than a cpu_set_t holds: rare enough to take one
    }
    const int n = CPU_COUNT(&cpus);
    return n < 1 ? 1 : n;
#else
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > INT_MAX ? INT_MAX : static_cast<int>(n);
#endif
}
