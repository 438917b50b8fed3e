// A HostFile over a file on disk, read on demand with pread, with the two
// behaviours the trace options ask of a host's file object: short reads and
// a refusal of the 64-bit operations.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_file.h"

namespace en4 {

struct FdFileOptions {
    std::uint32_t maxPerRead = 0;  // 0 = as many bytes as asked
    bool allows64 = true;          // Query code 24 answers 0
};

// Standard layout with the HostFile first: the operations find the object
// from the HostFile address they are given.
class FdFile {
public:
    explicit FdFile(FdFileOptions options = {});
    ~FdFile();
    FdFile(const FdFile&) = delete;
    FdFile& operator=(const FdFile&) = delete;

    // Opens a regular file for reading. False, with a reason fit for
    // "en4: FILE: reason", when it cannot be opened or is no regular file.
    bool Open(const std::string& path, std::string& reason);

    HostFile* file() { return &ops_; }
    // The errno of the first read that failed, 0 if none did.
    int readError() const { return readError_; }
    // Why reading failed, fit for "en4: FILE: reason": a read error, or the
    // file became shorter than it was at open; "" if reading did not fail.
    std::string ReadFailure() const;

private:
    static int Read(HostFile* f, void* dest, std::uint32_t count, std::uint32_t* got);
    static int Seek(HostFile* f, std::int32_t mode, std::int32_t position);
    static int Tell(HostFile* f, std::uint32_t* position);
    static int Query(HostFile* f, std::int32_t code, intptr_t arg);
    static int Seek64(HostFile* f, std::int32_t mode, std::int64_t position);
    static int Tell64(HostFile* f, std::int64_t* position);
    static FdFile& Of(HostFile* f);

    HostFile ops_;
    FdFileOptions options_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    int readError_ = 0;
    bool shrank_ = false;
};

}  // namespace en4
