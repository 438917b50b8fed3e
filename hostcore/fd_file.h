// A HostFile over a file on disk, read on demand with pread, with the two
// behaviours the trace options ask of a host's file object: short reads and
// a refusal of the 64-bit operations.
#pragma once

#include <cstdint>
#include <string>

#include "hostcore/file_object.h"

namespace hostcore {

using FdFileOptions = FileBehaviour;

class FdFile final : public FileObject {
public:
    explicit FdFile(FdFileOptions options = {});
    ~FdFile() override;

    // Opens a regular file for reading. False, with a reason fit for
    // "en4: FILE: reason", when it cannot be opened or is no regular file.
    bool Open(const std::string& path, std::string& reason);

    // Why reading failed, fit for "en4: FILE: reason": a read error, or the
    // file became shorter than it was at open; "" if reading did not fail.
    std::string ReadFailure() const;

private:
    // The document is the size seen at open: bytes added later are not read.
    std::int64_t Size() const override { return size_; }
    int ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) override;

    int fd_ = -1;
    std::int64_t size_ = 0;
    int readError_ = 0;
    bool shrank_ = false;
};

}  // namespace hostcore
