/* The option service the host supplies. The module asks one option: 112,
 * the input buffer size in kilobytes (a u32 at the start of the answer). */
#ifndef EN4_HOST_OPTION_H
#define EN4_HOST_OPTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_OPTION_BUFFER_KB 112

/* Writes the option's value into answer, which holds *size bytes.
 * Result 0 = answered; anything else = no answer. */
int32_t UTGetGlobalOption(int32_t option, void* answer, uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif
