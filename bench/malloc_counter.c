/* The process's malloc, counting. glibc exports its allocator under the
 * __libc_ names, so these definitions only count and forward. */
#include "bench/malloc_counter.h"

#include <errno.h>
#include <stddef.h>

/* Passes every allocating call through Note, which adds one while counting is on, and then to
   glibc. The total is never reset, so a caller measures a stretch by the difference between two
   readings of en4bench_alloc_count. Calls are counted before they are forwarded, so failed
   requests count too, while free leaves the total alone. */
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

static int counting;
static uint64_t allocations;

void en4bench_count_allocs(int on) { counting = on; }
uint64_t en4bench_alloc_count(void) { return allocations; }

static void Note(void) {
    if (counting) ++allocations;
}

void* malloc(size_t size) {
    Note();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Note();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    Note();
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    Note();
    void* block = __libc_memalign(alignment, size);
    /* The error is the return value here, and *out keeps its old value on failure. */
    if (block == NULL) return ENOMEM;
    *out = block;
    return 0;
}

void free(void* block) { __libc_free(block); }
