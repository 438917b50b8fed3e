// An unnamed temporary file: what a view must write after something it only
// knows at the end of the document (an ODF file's styles come before its
// body) waits here instead of in memory. The file has no name from the
// start, so nothing is left behind however the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace convert {

class Spool {
public:
    // In $TMPDIR, or /tmp when that is unset or not a directory; ok() tells
    // whether it could be made, and error() why not.
    Spool();
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Appends (unbuffered: callers write in large pieces). After a failure
    // every write is dropped and the first error is kept.
    void Append(std::string_view data);
    // Writes n bytes at offset, making the file longer as needed; the end
    // of the file moves past them as for Append.
    void WriteAt(std::uint64_t offset, const void* data, std::size_t n);
    // The file's size and a read of up to n bytes at offset (0 at the end,
    // -1 with error() set on failure).
    std::uint64_t size() const { return size_; }
    long long ReadAt(std::uint64_t offset, void* data, std::size_t n);
    // Hands what the file holds to take, from the start, in pieces of up to
    // 64 KiB; false with error() set when it cannot be read.
    bool ReadAll(const std::function<void(std::string_view)>& take);
    // Back to empty.
    void Truncate();

private:
    void Fail(const char* what);

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string error_;
};

}  // namespace convert
