/* Controls of our host libraries, for tests and for the host program.
 *
 * libhostmem supplies the memory services (SYSNative*) and libhostopt the
 * option service (UTGetGlobalOption) that the module imports. Their state is
 * process-wide and safe to change from any thread. */
#ifndef EN4_HOST_CONTROL_H
#define EN4_HOST_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostMemCounts {
    uint64_t allocs; /* SYSNativeAlloc calls, failed ones included */
    uint64_t locks;
    uint64_t unlocks;
    uint64_t frees;
    int64_t liveBlocks; /* blocks allocated and not yet freed */
} HostMemCounts;

/* Makes the n-th SYSNativeAlloc from now fail (1 = the next one); 0 = none. */
void hostmem_fail_alloc_at(uint32_t n);
/* While on, SYSNativeLock gives null. */
void hostmem_null_lock(int on);
/* Makes the n-th SYSNativeLock from now give null (1 = the next one); 0 = none. */
void hostmem_fail_lock_at(uint32_t n);
void hostmem_counts(HostMemCounts* counts);
/* Zeroes the call counts and turns the failures off (live blocks stay). */
void hostmem_reset(void);

/* Option 112 (buffer size in kilobytes) answers kb from now on. */
void hostopt_set_buffer_kb(uint32_t kb);
/* Option 112 is not answered (the service gives a non-zero result for it). */
void hostopt_clear_buffer_kb(void);
/* While on, the service fails for every option. */
void hostopt_fail(int on);
/* Number of UTGetGlobalOption calls so far. */
uint64_t hostopt_calls(void);

#ifdef __cplusplus
}
#endif

#endif
