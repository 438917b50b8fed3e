// The host's file object over a librevenge input stream, so that the module
// reads whatever stream a librevenge consumer has.
#pragma once

#include <cstdint>

#include "host/host_file.h"

namespace librevenge {
class RVNGInputStream;
}

namespace en4 {

// Standard layout with the HostFile first: the operations find the object
// from the HostFile address they are given.
class StreamFile {
public:
    // Measures input and leaves it at its start; ok() is false when it
    // cannot be brought back there.
    explicit StreamFile(librevenge::RVNGInputStream& input);
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    bool ok() const { return ok_; }
    HostFile* file() { return &ops_; }

private:
    static int Read(HostFile* f, void* dest, std::uint32_t count, std::uint32_t* got);
    static int Seek(HostFile* f, std::int32_t mode, std::int32_t position);
    static int Tell(HostFile* f, std::uint32_t* position);
    static int Query(HostFile* f, std::int32_t code, intptr_t arg);
    static int Seek64(HostFile* f, std::int32_t mode, std::int64_t position);
    static int Tell64(HostFile* f, std::int64_t* position);
    static StreamFile& Of(HostFile* f);
    bool SeekTo(std::int64_t position);

    HostFile ops_;
    librevenge::RVNGInputStream* input_;
    std::int64_t size_ = 0;
    bool ok_ = false;
};

}  // namespace en4
