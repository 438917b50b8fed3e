// A HostFile over bytes held in memory, with the ways a real host's file
// object can behave: short reads, no 64-bit operations, a start position
// other than 0, and operations that fail on demand. It counts every call.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_file.h"

namespace harness {

struct FileCallCounts {
    int reads = 0;
    int seeks = 0;
    int tells = 0;
    int queries = 0;
    int seek64s = 0;
    int tell64s = 0;
    std::uint64_t bytesRead = 0;  // bytes the reads placed
    int Total() const { return reads + seeks + tells + queries + seek64s + tell64s; }
};

struct MemoryFileOptions {
    std::uint32_t maxPerRead = 0;   // 0 = as many bytes as asked
    bool has64 = true;              // Seek64 and Tell64 present
    bool allows64 = true;           // Query code 24 answers 0
    std::int64_t startPosition = 0; // where the host stands before the first refill
};

// Standard layout with the HostFile first, so the operations find the object
// from the HostFile address they are given.
struct MemoryFile {
    HostFile ops;
    std::vector<std::uint8_t> bytes;
    std::int64_t position = 0;
    MemoryFileOptions options;
    FileCallCounts counts;
    bool readFails = false;
    bool seekFails = false;
    bool tellFails = false;
    bool queryFails = false;
    int failCall = 0;  // the call with this number (1 = the first) fails, whichever operation it is; 0 = none

    explicit MemoryFile(std::vector<std::uint8_t> content, MemoryFileOptions opts = {});
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    HostFile* file() { return &ops; }
    // Puts the 64-bit operations back or takes them away.
    void SetHas64(bool present);
};

}  // namespace harness
