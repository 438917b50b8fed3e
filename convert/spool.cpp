/*
 * Bytes are kept in a temporary file and reached by explicit offset through pwrite and pread, so
 * reads and writes can alternate without a seek. size_ is counted here: it is where Append writes
 * and where ReadAt stops. The first failure stays in error_, after which reads, writes and
 * Truncate give up at once.
 */
#include "convert/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace convert {

namespace {

std::string TempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    struct stat st {};
    if (dir != nullptr && *dir != '\0' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    return "/tmp";
}

}  // namespace

Spool::Spool() {
    const std::string dir = TempDirectory();
    // A file with no name at all where the file system has them; elsewhere
    // a private name, taken away at once.
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string path = dir + "/enable4-XXXXXX";
        // mkostemp replaces the X's inside path itself, so unlink gets the real name; the open
        // descriptor keeps the file alive.
        fd_ = mkostemp(path.data(), O_CLOEXEC);
        if (fd_ >= 0) unlink(path.c_str());
    }
    if (fd_ < 0) Fail(("cannot make a temporary file in " + dir).c_str());
}

Spool::~Spool() {
    if (fd_ >= 0) close(fd_);
}

// The reason comes from errno, so nothing that may change it should run between the failed call
// and this one.
void Spool::Fail(const char* what) {
    if (error_.empty()) error_ = std::string(what) + ": " + std::strerror(errno);
}

void Spool::Append(std::string_view data) { WriteAt(size_, data.data(), data.size()); }

void Spool::WriteAt(std::uint64_t offset, const void* data, std::size_t n) {
    if (!ok()) return;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = pwrite(fd_, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of zero bytes sets no errno, and the message would otherwise give a stale
            // reason.
            if (w == 0) errno = ENOSPC;
            Fail("cannot write the temporary file");
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        offset += static_cast<std::uint64_t>(w);
        // Overwriting inside the file leaves the size alone: with 100 bytes held, 10 written at 40
        // keep it at 100, 10 at 95 make it 105.
        if (offset > size_) size_ = offset;
    }
}

long long Spool::ReadAt(std::uint64_t offset, void* data, std::size_t n) {
    if (!ok()) return -1;
    if (offset >= size_) return 0;
    // The offset is below size_ here, so the subtraction cannot wrap.
    if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
    for (;;) {
        const ssize_t r = pread(fd_, data, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            Fail("cannot read the temporary file");
            return -1;
        }
        return r;
    }
}

bool Spool::ReadAll(const std::function<void(std::string_view)>& take) {
    char piece[64 * 1024];
    std::uint64_t at = 0;
    for (;;) {
        const long long n = ReadAt(at, piece, sizeof piece);
        if (n < 0) return false;
        if (n == 0) return true;
        take(std::string_view(piece, static_cast<std::size_t>(n)));
        // Advances by what was read, since pread may return less than a full piece.
        at += static_cast<std::uint64_t>(n);
    }
}

void Spool::Truncate() {
    if (!ok()) return;
    if (ftruncate(fd_, 0) != 0) {
        Fail("cannot empty the temporary file");
        return;
    }
    size_ = 0;
}

}  // namespace convert
