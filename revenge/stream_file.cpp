#include "revenge/stream_file.h"

#include <cstddef>
#include <cstring>

#include <librevenge-stream/librevenge-stream.h>

namespace en4 {

StreamFile::StreamFile(librevenge::RVNGInputStream& input)
    : ops_{nullptr, &Read, nullptr, &Seek, &Tell, &Query, nullptr, &Seek64, &Tell64}, input_(&input) {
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

StreamFile& StreamFile::Of(HostFile* f) {
    static_assert(offsetof(StreamFile, ops_) == 0, "the HostFile comes first");
    return *reinterpret_cast<StreamFile*>(f);
}

bool StreamFile::SeekTo(std::int64_t position) {
    if (position < 0) return false;
    // Past the end, as a file allows: the next read gives nothing.
    if (position > size_) position = size_;
    return input_->seek(static_cast<long>(position), librevenge::RVNG_SEEK_SET) == 0;
}

int StreamFile::Read(HostFile* f, void* dest, std::uint32_t count, std::uint32_t* got) {
    StreamFile& self = Of(f);
    *got = 0;
    if (count == 0 || self.input_->isEnd()) return 0;
    unsigned long n = 0;
    const unsigned char* p = self.input_->read(count, n);
    if (p == nullptr || n == 0) return 0;
    if (n > count) n = count;
    std::memcpy(dest, p, n);
    *got = static_cast<std::uint32_t>(n);
    return 0;
}

int StreamFile::Seek(HostFile* f, std::int32_t mode, std::int32_t position) {
    StreamFile& self = Of(f);
    if (mode == 0) return self.SeekTo(position) ? 0 : 1;
    if (mode == 2) return self.SeekTo(self.size_ + position) ? 0 : 1;
    return 1;
}

int StreamFile::Tell(HostFile* f, std::uint32_t* position) {
    const long at = Of(f).input_->tell();
    if (at < 0 || at > 0xFFFFFFFFL) return 1;
    *position = static_cast<std::uint32_t>(at);
    return 0;
}

int StreamFile::Query(HostFile*, std::int32_t code, intptr_t) { return code == HOST_QUERY_64BIT ? 0 : 1; }

int StreamFile::Seek64(HostFile* f, std::int32_t mode, std::int64_t position) {
    if (mode != 0) return 1;
    return Of(f).SeekTo(position) ? 0 : 1;
}

int StreamFile::Tell64(HostFile* f, std::int64_t* position) {
    *position = Of(f).input_->tell();
    return 0;
}

}  // namespace en4
