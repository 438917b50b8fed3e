// Memory services for the module's state record: handles over heap blocks.
#include <atomic>
#include <cstdlib>

#include "enable4/host/host_memory.h"
#include "enable4/hostservices/host_control.h"

#define HOSTLIB_API extern "C" __attribute__((visibility("default")))

namespace {

// A handle points to this block, not to the bytes, so a caller gets the address from
// SYSNativeLock.
struct Block {
    void* data;
};

std::atomic<std::uint32_t> failCountdown{0};
std::atomic<std::uint32_t> lockFailCountdown{0};
std::atomic<bool> nullLock{false};
std::atomic<std::uint64_t> allocs{0}, locks{0}, unlocks{0}, frees{0};
std::atomic<std::int64_t> liveBlocks{0};

// True for the one call that takes the countdown from 1 to 0: set to 3, two calls pass, the third
// fails and later ones pass. A failed exchange reloads left, so threads never take the count below
// 0.
bool CountdownEnds(std::atomic<std::uint32_t>& countdown) {
    std::uint32_t left = countdown.load();
    while (left != 0) {
        if (countdown.compare_exchange_weak(left, left - 1)) return left == 1;
    }
    return false;
}

bool ThisAllocFails() { return CountdownEnds(failCountdown); }

}  // namespace

HOSTLIB_API SYSHandle SYSNativeAlloc(uint32_t size) {
    ++allocs;
    if (ThisAllocFails()) return nullptr;
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    if (block == nullptr) return nullptr;
    // malloc(0) may return null, which would look like a failed allocation.
    block->data = std::malloc(size == 0 ? 1 : size);
    if (block->data == nullptr) {
        std::free(block);
        return nullptr;
    }
    ++liveBlocks;
    return block;
}

HOSTLIB_API void* SYSNativeLock(SYSHandle handle) {
    ++locks;
    // Runs before the null checks, so a lock refused by them still uses up a step.
    if (CountdownEnds(lockFailCountdown)) return nullptr;
    if (handle == nullptr || nullLock.load()) return nullptr;
    return static_cast<Block*>(handle)->data;
}

// The bytes do not move, so an unlock is only counted.
HOSTLIB_API void SYSNativeUnlock(SYSHandle) { ++unlocks; }

HOSTLIB_API void SYSNativeFree(SYSHandle handle) {
    // A null handle counts as a free but leaves liveBlocks alone.
    ++frees;
    if (handle == nullptr) return;
    auto* block = static_cast<Block*>(handle);
    std::free(block->data);
    std::free(block);
    --liveBlocks;
}

HOSTLIB_API void hostmem_fail_alloc_at(uint32_t n) { failCountdown = n; }
HOSTLIB_API void hostmem_null_lock(int on) { nullLock = on != 0; }
HOSTLIB_API void hostmem_fail_lock_at(uint32_t n) { lockFailCountdown = n; }

HOSTLIB_API void hostmem_counts(HostMemCounts* counts) {
    counts->allocs = allocs;
    counts->locks = locks;
    counts->unlocks = unlocks;
    counts->frees = frees;
    counts->liveBlocks = liveBlocks;
}

// liveBlocks is kept: blocks still held will be freed later, and from zero those frees would take
// it negative.
HOSTLIB_API void hostmem_reset(void) {
    allocs = locks = unlocks = frees = 0;
    failCountdown = 0;
    lockFailCountdown = 0;
    nullLock = false;
}
