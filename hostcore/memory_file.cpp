#include "hostcore/memory_file.h"

#include <cstring>

namespace hostcore {

MemoryFile::MemoryFile(std::vector<std::uint8_t> content, MemoryFileOptions opts)
    : bytes(std::move(content)), options(opts) {
    MoveTo(opts.startPosition);
    SetHas64(opts.has64);
}

void MemoryFile::SetHas64(bool present) {
    options.has64 = present;
    FileObject::SetHas64(present);
}

int MemoryFile::ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) {
    std::memcpy(dest, bytes.data() + position, count);
    counts.bytesRead += count;
    *got = count;
    return 0;
}

// Each call is counted first; then it fails when its kind is set to fail or
// when it is the call failCall names.
bool MemoryFile::Fails(Operation op) {
    bool always = false;
    switch (op) {
    case Operation::kRead: ++counts.reads; always = readFails; break;
    case Operation::kSeek: ++counts.seeks; always = seekFails; break;
    case Operation::kTell: ++counts.tells; always = tellFails; break;
    case Operation::kQuery: ++counts.queries; always = queryFails; break;
    case Operation::kSeek64: ++counts.seek64s; always = seekFails; break;
    case Operation::kTell64: ++counts.tell64s; always = tellFails; break;
    }
    return always || (failCall != 0 && counts.Total() == failCall);
}

}  // namespace hostcore
