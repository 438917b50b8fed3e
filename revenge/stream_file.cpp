#include "revenge/stream_file.h"

#include <cstring>

#include <librevenge-stream/librevenge-stream.h>

namespace libenable4 {

StreamFile::StreamFile(librevenge::RVNGInputStream& input) : input_(&input) {
    // A stream that cannot seek to its end is measured by reading it once.
    if (input_->seek(0, librevenge::RVNG_SEEK_END) == 0) {
        size_ = input_->tell();
    } else if (input_->seek(0, librevenge::RVNG_SEEK_SET) == 0) {
        for (;;) {
            unsigned long got = 0;
            const unsigned char* p = input_->read(64 * 1024, got);
            if (p == nullptr || got == 0) break;
            size_ += static_cast<std::int64_t>(got);
        }
    }
    // Positions in the format are signed 32-bit: a larger stream cannot be
    // one of its documents.
    ok_ = size_ >= 0 && size_ <= 0x7FFFFFFF && input_->seek(0, librevenge::RVNG_SEEK_SET) == 0 && input_->tell() == 0;
}

// The stream is moved only when a read needs it elsewhere: the module seeks
// far more often than the reads jump.
int StreamFile::ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) {
    if (input_->tell() != position && input_->seek(static_cast<long>(position), librevenge::RVNG_SEEK_SET) != 0)
        return 1;
    unsigned long n = 0;
    const unsigned char* p = input_->read(count, n);
    // A stream that gives less than it measured has ended early: nothing more.
    if (p == nullptr || n == 0) return 0;
    if (n > count) n = count;
    std::memcpy(dest, p, n);
    *got = static_cast<std::uint32_t>(n);
    return 0;
}

}  // namespace libenable4
