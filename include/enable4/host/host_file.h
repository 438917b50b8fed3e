/* The host's file object, as the module reads through it.
 *
 * A HostFile is the host's record; the module only calls the operations at
 * the fixed positions below and never touches any other member. Every
 * operation receives the HostFile itself as its first argument. Positions 0,
 * 2 and 6 belong to the host and are never called by the module. A host may
 * append any members of its own after position 8.
 */
#ifndef EN4_HOST_FILE_H
#define EN4_HOST_FILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostFile HostFile;

/* Result 0 = success; *got receives the number of bytes placed at dest
 * (0 = nothing more to read). */
typedef int (*HostReadFn)(HostFile* file, void* dest, uint32_t count, uint32_t* got);
/* mode 0 = from the start of the file, 2 = from its end. Result 0 = success. */
typedef int (*HostSeekFn)(HostFile* file, int32_t mode, int32_t position);
/* Writes the host's current position. Result 0 = success. */
typedef int (*HostTellFn)(HostFile* file, uint32_t* position);
/* Information query; for code 24 a result of 0 allows Seek64 and Tell64. */
typedef int (*HostQueryFn)(HostFile* file, int32_t code, intptr_t arg);
/* mode 0 only (from the start). Result 0 = success. */
typedef int (*HostSeek64Fn)(HostFile* file, int32_t mode, int64_t position);
/* Writes the host's current position; the result is not examined. */
typedef int (*HostTell64Fn)(HostFile* file, int64_t* position);

/* The code of the Query question that asks whether the 64-bit operations may
 * be used. */
#define HOST_QUERY_64BIT 24

struct HostFile {
    void* hostOp0;          /* position 0: the host's own */
    HostReadFn read;        /* position 1 */
    void* hostOp2;          /* position 2: the host's own */
    HostSeekFn seek;        /* position 3 */
    HostTellFn tell;        /* position 4 */
    HostQueryFn query;      /* position 5 */
    void* hostOp6;          /* position 6: the host's own */
    HostSeek64Fn seek64;    /* position 7; may be null */
    HostTell64Fn tell64;    /* position 8; may be null */
};

#ifdef __cplusplus
}
#endif

#endif
