#include "convert/fd_file.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace en4 {

namespace {

// Positions in the format are signed 32-bit; a larger file cannot be one of
// its documents, and reading it would only walk wrapped positions.
constexpr std::int64_t kLargestFile = 0x7FFFFFFF;

}  // namespace

FdFile::FdFile(FdFileOptions options)
    : ops_{nullptr, &Read, nullptr, &Seek, &Tell, &Query, nullptr, &Seek64, &Tell64}, options_(options) {}

FdFile::~FdFile() {
    if (fd_ >= 0) close(fd_);
}

FdFile& FdFile::Of(HostFile* f) {
    static_assert(offsetof(FdFile, ops_) == 0, "the HostFile comes first");
    return *reinterpret_cast<FdFile*>(f);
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

bool FdFile::Open(const std::string& path, std::string& reason) {
    // The type is looked at before the file is opened: opening a device can
    // act on it (a tape rewinds, a terminal is taken), so only a regular
    // file is ever opened.
    struct stat before {};
    if (stat(path.c_str(), &before) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (const char* why = Refusal(before)) {
        reason = why;
        return false;
    }
    // O_NONBLOCK: should the name be replaced by a FIFO after the look,
    // opening it must not wait for a writer; it is turned away below.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (const char* why = Refusal(st)) {
        reason = why;
        return false;
    }
    size_ = st.st_size;
    return true;
}

int FdFile::Read(HostFile* f, void* dest, std::uint32_t count, std::uint32_t* got) {
    FdFile& self = Of(f);
    *got = 0;
    if (self.options_.maxPerRead != 0 && count > self.options_.maxPerRead) count = self.options_.maxPerRead;
    // The document is the size seen at open: bytes added later are not read.
    if (self.position_ >= self.size_) return 0;
    if (count > self.size_ - self.position_) count = static_cast<std::uint32_t>(self.size_ - self.position_);
    if (count == 0) return 0;
    for (;;) {
        const ssize_t n = pread(self.fd_, dest, count, self.position_);
        if (n > 0) {
            self.position_ += n;
            *got = static_cast<std::uint32_t>(n);
            return 0;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing where the file had bytes at open: it was cut while it was
        // read, and what was decoded is not the document.
        if (n == 0) {
            self.shrank_ = true;
        } else if (self.readError_ == 0) {
            self.readError_ = errno;
        }
        return 1;
    }
}

std::string FdFile::ReadFailure() const {
    if (readError_ != 0) return std::strerror(readError_);
    if (shrank_) return "the file became shorter while it was read";
    return "";
}

int FdFile::Seek(HostFile* f, std::int32_t mode, std::int32_t position) {
    FdFile& self = Of(f);
    std::int64_t target;
    if (mode == 0) {
        target = position;
    } else if (mode == 2) {
        target = self.size_ + position;
    } else {
        return 1;
    }
    if (target < 0) return 1;
    self.position_ = target;
    return 0;
}

int FdFile::Tell(HostFile* f, std::uint32_t* position) {
    FdFile& self = Of(f);
    if (self.position_ > 0xFFFFFFFF) return 1;
    *position = static_cast<std::uint32_t>(self.position_);
    return 0;
}

int FdFile::Query(HostFile* f, std::int32_t code, intptr_t) {
    return code == HOST_QUERY_64BIT && Of(f).options_.allows64 ? 0 : 1;
}

int FdFile::Seek64(HostFile* f, std::int32_t mode, std::int64_t position) {
    if (mode != 0 || position < 0) return 1;
    Of(f).position_ = position;
    return 0;
}

int FdFile::Tell64(HostFile* f, std::int64_t* position) {
    *position = Of(f).position_;
    return 0;
}

}  // namespace en4
