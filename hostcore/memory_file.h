// A HostFile over bytes held in memory, with the ways a real host's file
// object can behave: short reads, no 64-bit operations, a start position
// other than 0, and operations that fail on demand. It counts every call.
#pragma once

#include <cstdint>
#include <vector>

#include "hostcore/file_object.h"

namespace hostcore {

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

struct MemoryFile final : FileObject {
    std::vector<std::uint8_t> bytes;
    MemoryFileOptions options;
    FileCallCounts counts;
    bool readFails = false;
    bool seekFails = false;
    bool tellFails = false;
    bool queryFails = false;
    int failCall = 0;  // the call with this number (1 = the first) fails, whichever operation it is; 0 = none

    explicit MemoryFile(std::vector<std::uint8_t> content, MemoryFileOptions opts = {});

    // Puts the 64-bit operations back or takes them away.
    void SetHas64(bool present);

private:
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes.size()); }
    int ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) override;
    bool Fails(Operation op) override;
    FileBehaviour Behaviour() const override { return {options.maxPerRead, options.allows64}; }
};

}  // namespace hostcore
