/*
 * Stands in front of malloc and free through the linker's --wrap names. Watch zeroes the tallies
 * before it raises the flag that the wrappers test; with the flag down, calls go straight to the
 * real functions.
 */
#include "heap_watch.h"

#include <atomic>
#include <cstddef>

extern "C" void* __real_malloc(std::size_t size);
extern "C" void __real_free(void* block);

namespace heapwatch {
namespace {

std::atomic<bool> watching{false};
std::atomic<int> failAt{0};
std::atomic<int> mallocs{0}, failed{0}, frees{0}, seen{0};

}  // namespace

void Watch(int n) {
    mallocs = failed = frees = seen = 0;
    failAt = n;
    watching = true;
}

Counts Stop() {
    watching = false;
    return Counts{mallocs, failed, frees};
}

}  // namespace heapwatch

extern "C" void* __wrap_malloc(std::size_t size) {
    using namespace heapwatch;
    if (!watching) return __real_malloc(size);
    // Counting starts at 1, so failAt 0 matches no call, and 2 lets one through first.
    if (++seen == failAt) {
        ++failed;
        return nullptr;
    }
    void* block = __real_malloc(size);
    if (block != nullptr) ++mallocs;
    return block;
}

extern "C" void __wrap_free(void* block) {
    using namespace heapwatch;
    if (watching && block != nullptr) ++frees;
    __real_free(block);
}
