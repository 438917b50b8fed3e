// A HostFile over a file on disk, read on demand with pread, with the two
// behaviours the trace options ask of a host's file object: short reads and
// a refusal of the 64-bit operations. A small file is read whole at its
// first read and served from memory after, so that judging a document and
// then converting it through the same object costs one read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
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
    // typeSeen: the caller has just looked at the name's type (a folder
    // walk's entry) and found a regular file, so it is not looked at again
    // before the open; the open descriptor is checked all the same.
    bool Open(const std::string& path, std::string& reason, bool typeSeen = false);

    // Opens for reading the file that pathFd, an O_PATH descriptor the
    // caller keeps, names: its type is looked at through the descriptor, so
    // that no FIFO or device is ever opened, and a regular file is reopened
    // through it (/proc/self/fd), so that the file read is the one the
    // descriptor names whatever has become of its path. False, with a
    // reason as Open's, when it is no regular file or cannot be opened.
    bool OpenPath(int pathFd, std::string& reason);

    // Takes fd, a descriptor the caller opened for reading, on an object not
    // yet open; the object closes it, refused or not. False, with a reason
    // as Open's, when it is no regular file.
    bool Adopt(int fd, std::string& reason);

    // The descriptor read, -1 before a successful open; still the object's.
    int fd() const { return fd_; }

    // The open file's identity.
    dev_t dev() const { return dev_; }
    ino_t ino() const { return ino_; }

    // Why reading failed, fit for "en4: FILE: reason": a read error, or the
    // file became shorter than it was at open; "" if reading did not fail.
    std::string ReadFailure() const;

private:
    // The document is the size seen at open: bytes added later are not read.
    std::int64_t Size() const override { return size_; }
    int ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) override;

    // Closes the descriptor, if any: the object is not open.
    void Close();
    // Reads the whole of a small file into whole_ at the first read.
    void ReadWhole();

    int fd_ = -1;
    std::int64_t size_ = 0;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::unique_ptr<unsigned char[]> whole_;  // a small file's bytes, once read
    std::int64_t wholeSize_ = -1;            // how many of them were there; -1 before the read
    int readError_ = 0;
    bool shrank_ = false;
};

}  // namespace hostcore
