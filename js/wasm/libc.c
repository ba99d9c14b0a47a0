/* libc.c: the few C library functions the converter calls, for the
 * WebAssembly module, which links no C library and imports nothing: the
 * memory functions, strcmp, a getenv with no environment (the converter then
 * takes its best kernel and encoder path), the snprintf of the detector's
 * line, abort, and an allocator for the decoders, encoders and detectors of
 * the JavaScript side. */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* With the bulk memory instructions (-mbulk-memory), the two builtins are
 * memory.copy and memory.fill, never a call back into these. */
void* memcpy(void* dst, const void* src, size_t n) {
    __builtin_memcpy(dst, src, n);
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    __builtin_memmove(dst, src, n);
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    __builtin_memset(dst, c, n);
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = a;
    const unsigned char* y = b;
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

int strcmp(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return (unsigned char)*a - (unsigned char)*b;
}

char* getenv(const char* name) {
    (void)name;
    return NULL;
}

/* The detector asks for nothing else: it formats its line with %s and %llu
 * alone, so those are all this snprintf knows (anything else after a % is
 * written as it is). Writes at most room - 1 bytes and a NUL, and returns
 * the length of the whole output. */
int snprintf(char* dst, size_t room, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = 0;
#define PUT(c)              \
    do {                    \
        if (n + 1 < room) { \
            dst[n] = (c);   \
        }                   \
        ++n;                \
    } while (0)
    for (const char* f = format; *f != '\0'; ++f) {
        if (f[0] == '%' && f[1] == 's') {
            for (const char* s = va_arg(args, const char*); *s != '\0'; ++s) {
                PUT(*s);
            }
            ++f;
        } else if (f[0] == '%' && f[1] == 'l' && f[2] == 'l' && f[3] == 'u') {
            char digits[20];
            int k = 0;
            unsigned long long v = va_arg(args, unsigned long long);
            do {
                digits[k++] = (char)('0' + v % 10);
                v /= 10;
            } while (v != 0);
            while (k > 0) {
                PUT(digits[--k]);
            }
            f += 3;
        } else {
            PUT(*f);
        }
    }
#undef PUT
    if (room > 0) {
        dst[n < room ? n : room - 1] = '\0';
    }
    va_end(args);
    return (int)n;
}

/* Only a table built wrong at the first use stops (the tests catch it first). */
void abort(void) { __builtin_trap(); }

/* The allocator: blocks of a multiple of 16 bytes, each after a header of 16
 * that holds its size, taken from the end of the heap (growing the memory up
 * to the maximum the module was linked with) or from the list of freed ones.
 * What it serves are decoders and encoders of a few sizes, so the first freed
 * block large enough is taken whole, and freed blocks are never merged. */
typedef struct Block {
    size_t size; /* bytes after the header */
    struct Block* next;
} Block;

enum { kHeader = 16, kPage = 65536 };

extern unsigned char __heap_base;
static uintptr_t heap_end; /* the end of what has been handed out */
static Block* free_blocks;

void* malloc(size_t n) {
    if (n > ((size_t)1 << 30)) {
        return NULL;
    }
    const size_t size = (n + 15) & ~(size_t)15;
    for (Block** link = &free_blocks; *link != NULL; link = &(*link)->next) {
        Block* b = *link;
        if (b->size >= size) {
            *link = b->next;
            return (unsigned char*)b + kHeader;
        }
    }
    if (heap_end == 0) {
        heap_end = ((uintptr_t)&__heap_base + 15) & ~(uintptr_t)15;
    }
    const uintptr_t end = heap_end + kHeader + size;
    const uintptr_t have = __builtin_wasm_memory_size(0) * (uintptr_t)kPage;
    if (end > have &&
        __builtin_wasm_memory_grow(0, (end - have + kPage - 1) / kPage) == (size_t)-1) {
        return NULL; /* the memory is at its maximum */
    }
    Block* b = (Block*)heap_end;
    b->size = size;
    heap_end = end;
    return (unsigned char*)b + kHeader;
}

void free(void* p) {
    if (p != NULL) {
        Block* b = (Block*)((unsigned char*)p - kHeader);
        b->next = free_blocks;
        free_blocks = b;
    }
}
