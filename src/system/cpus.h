// What the operating system is asked: the CPUs this process may run on. C and
// C++ both include this: the Python module's C calls it too.
#ifndef CONVERTBIG5_SYSTEM_CPUS_H
#define CONVERTBIG5_SYSTEM_CPUS_H

#ifdef __cplusplus
extern "C" {
#endif

// Returns the number of CPUs this process may run on (its affinity, which
// taskset limits): 1 when the affinity cannot be read (more CPUs than a
// cpu_set_t holds); the number of CPUs online where the system keeps no
// affinity. At least 1. Hidden like the rest of the converter: not part of
// the C library's interface.
#if defined(__GNUC__)
__attribute__((visibility("hidden")))
#endif
int convertbig5_cpus(void);

#ifdef __cplusplus
}
#endif

#endif
