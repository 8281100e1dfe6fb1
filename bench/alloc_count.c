/* Interposes malloc, calloc and realloc (the executable's definitions take
 * precedence for every loaded library, the module included) and forwards to
 * the C library's own entry points, so the blocks stay the allocator's and
 * its other functions (free, memalign, ...) keep working on them. */
#include "alloc_count.h"

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void __libc_free(void *);

int bench_alloc_counting;
size_t bench_alloc_calls;
size_t bench_alloc_bytes;

static void note(size_t n) {
    if (bench_alloc_counting) {
        ++bench_alloc_calls;
        bench_alloc_bytes += n;
    }
}

void *malloc(size_t n) {
    note(n);
    return __libc_malloc(n);
}

void *calloc(size_t k, size_t n) {
    note(k * n);
    return __libc_calloc(k, n);
}

void *realloc(void *p, size_t n) {
    note(n);
    return __libc_realloc(p, n);
}

void free(void *p) { __libc_free(p); }
