/* The host's file-identity record that VwStreamOpen fills. The module writes
 * the type number at offset 0, the type flags at offset 4 and the
 * NUL-terminated format name at offset 24, and no other byte. */
#ifndef EN4_FILE_IDENTITY_H
#define EN4_FILE_IDENTITY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileIdentity {
    uint32_t fileType;     /* offset 0: 120 */
    uint32_t typeFlags;    /* offset 4: 0x00010100 */
    uint8_t hostOwn[16];   /* offsets 8 to 23: never written by the module */
    char formatName[40];   /* offset 24: "Enable Word Processor 4.x" */
} FileIdentity;

#ifdef __cplusplus
}
#endif

#endif
