/* Memory services the host supplies; the module takes its state record from
 * them (VwAllocProc, VwFreeProc). */
#ifndef EN4_HOST_MEMORY_H
#define EN4_HOST_MEMORY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* SYSHandle;

/* A handle to a new block of size bytes, or null when none can be had. */
SYSHandle SYSNativeAlloc(uint32_t size);
/* The address of the block behind the handle. */
void* SYSNativeLock(SYSHandle handle);
void SYSNativeUnlock(SYSHandle handle);
void SYSNativeFree(SYSHandle handle);

#ifdef __cplusplus
}
#endif

#endif
