// The option service: answers option 112, the module's input buffer size in
// kilobytes, when an answer has been set.
#include <atomic>
#include <cstring>

#include "enable4/host/host_option.h"
#include "enable4/hostservices/host_control.h"

#define HOSTLIB_API extern "C" __attribute__((visibility("default")))

namespace {

// Kept apart from the value, so that a size set to 0 still counts as an answer.
std::atomic<bool> answered{false};
std::atomic<std::uint32_t> bufferKb{0};
std::atomic<bool> failing{false};
std::atomic<std::uint64_t> calls{0};

}  // namespace

HOSTLIB_API int32_t UTGetGlobalOption(int32_t option, void* answer, uint32_t* size) {
    // Counted before the checks, so refused queries count too.
    ++calls;
    if (failing || option != HOST_OPTION_BUFFER_KB || !answered) return 1;
    // On entry *size is the room at answer: a caller offering 8 gets 4 bytes and *size becomes 4.
    if (answer == nullptr || size == nullptr || *size < sizeof(std::uint32_t)) return 1;
    const std::uint32_t kb = bufferKb;
    std::memcpy(answer, &kb, sizeof kb);
    *size = sizeof kb;
    return 0;
}

HOSTLIB_API void hostopt_set_buffer_kb(uint32_t kb) {
    bufferKb = kb;
    // Raised after the store, so a concurrent query that sees the flag finds the size already in
    // place.
    answered = true;
}
HOSTLIB_API void hostopt_clear_buffer_kb(void) { answered = false; }
HOSTLIB_API void hostopt_fail(int on) { failing = on != 0; }
HOSTLIB_API uint64_t hostopt_calls(void) { return calls; }
