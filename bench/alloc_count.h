// Counts heap allocations made while counting is switched on, by standing in
// for malloc and friends in front of the C library's allocator.
#ifndef ICV_BENCH_ALLOC_COUNT_H
#define ICV_BENCH_ALLOC_COUNT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int bench_alloc_counting;
extern size_t bench_alloc_calls;
extern size_t bench_alloc_bytes;

#ifdef __cplusplus
}
#endif

#endif
