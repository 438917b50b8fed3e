#include "hostcore/fd_file.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostcore {

namespace {

// Positions in the format are signed 32-bit; a larger file cannot be one of
// its documents, and reading it would only walk wrapped positions.
constexpr std::int64_t kLargestFile = 0x7FFFFFFF;

// A file up to this size is read whole: most documents are, and a batch of
// them then reads each with one call. Larger ones are read where the module
// asks, so memory stays the same whatever the document's size.
constexpr std::int64_t kWholeRead = 128 << 10;

}  // namespace

FdFile::FdFile(FdFileOptions options) : FileObject(options) {}

FdFile::~FdFile() { Close(); }

void FdFile::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = 0;
    dev_ = 0;
    ino_ = 0;
}

namespace {

// Why a file of this type is not read, or null for a regular file.
const char* Refusal(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size > kLargestFile) return "too large (2 GiB or more)";
    return nullptr;
}

}  // namespace

bool FdFile::Open(const std::string& path, std::string& reason, bool typeSeen) {
    // The type is looked at before the file is opened: opening a device can
    // act on it (a tape rewinds, a terminal is taken), so only a regular
    // file is ever opened.
    struct stat before {};
    if (!typeSeen && stat(path.c_str(), &before) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (const char* why = typeSeen ? nullptr : Refusal(before)) {
        reason = why;
        return false;
    }
    // O_NONBLOCK: should the name be replaced by a FIFO after the look,
    // opening it must not wait for a writer; it is turned away below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    return Adopt(fd, reason);
}

bool FdFile::OpenPath(int pathFd, std::string& reason) {
    // An O_PATH descriptor's open touched nothing of the file: a device's
    // driver was not called, a FIFO not joined.
    struct stat named {};
    if (fstat(pathFd, &named) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (const char* why = Refusal(named)) {
        reason = why;
        return false;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
    const int fd = open(self, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!Adopt(fd, reason)) return false;
    if (dev_ != named.st_dev || ino_ != named.st_ino) {
        reason = "the file changed while it was opened";
        Close();
        return false;
    }
    return true;
}

bool FdFile::Adopt(int fd, std::string& reason) {
    Close();
    fd_ = fd;
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        reason = std::strerror(errno);
        Close();
        return false;
    }
    if (const char* why = Refusal(st)) {
        reason = why;
        Close();
        return false;
    }
    size_ = st.st_size;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
}

void FdFile::ReadWhole() {
    // Not cleared: only the bytes read are looked at.
    whole_.reset(new unsigned char[static_cast<std::size_t>(size_)]);
    std::int64_t have = 0;
    while (have < size_) {
        const ssize_t n = pread(fd_, whole_.get() + have, static_cast<std::size_t>(size_ - have), have);
        if (n > 0) {
            have += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError_ = errno;
        break;
    }
    wholeSize_ = have;
}

int FdFile::ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) {
    if (size_ <= kWholeRead) {
        if (wholeSize_ < 0) ReadWhole();
        if (position < wholeSize_) {
            const std::int64_t n = std::min<std::int64_t>(count, wholeSize_ - position);
            std::memcpy(dest, whole_.get() + position, static_cast<std::size_t>(n));
            *got = static_cast<std::uint32_t>(n);
            return 0;
        }
        // Fewer bytes than at open: cut while it was read, unless a read
        // error stopped the whole read.
        if (readError_ == 0) shrank_ = true;
        return 1;
    }
    for (;;) {
        const ssize_t n = pread(fd_, dest, count, position);
        if (n > 0) {
            *got = static_cast<std::uint32_t>(n);
            return 0;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing where the file had bytes at open: it was cut while it was
        // read, and what was decoded is not the document.
        if (n == 0) {
            shrank_ = true;
        } else if (readError_ == 0) {
            readError_ = errno;
        }
        return 1;
    }
}

std::string FdFile::ReadFailure() const {
    if (readError_ != 0) return std::strerror(readError_);
    if (shrank_) return "the file became shorter while it was read";
    return "";
}

}  // namespace hostcore
