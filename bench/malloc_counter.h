/* Counts the heap allocations made by this process while counting is on.
 *
 * malloc_counter.c replaces malloc and its relatives for the whole process
 * (the module's objects included) and forwards each call to the C library's
 * own allocator; it is linked only into the benchmark and allocation-check
 * executables, never into a sanitizer build, whose runtime owns malloc. */
#ifndef EN4_BENCH_MALLOC_COUNTER_H
#define EN4_BENCH_MALLOC_COUNTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void en4bench_count_allocs(int on);
/* Allocation calls (malloc, calloc, realloc, the aligned forms) counted so far. */
uint64_t en4bench_alloc_count(void);

#ifdef __cplusplus
}
#endif

#endif
