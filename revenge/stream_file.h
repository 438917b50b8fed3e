// The host's file object over a librevenge input stream, so that the module
// reads whatever stream a librevenge consumer has.
#pragma once

#include <cstdint>

#include "hostcore/file_object.h"

namespace librevenge {
class RVNGInputStream;
}

namespace libenable4 {

class StreamFile final : public hostcore::FileObject {
public:
    // Measures input and leaves it at its start; ok() is false when it
    // cannot be brought back there.
    explicit StreamFile(librevenge::RVNGInputStream& input);

    bool ok() const { return ok_; }

private:
    std::int64_t Size() const override { return size_; }
    int ReadAt(std::int64_t position, void* dest, std::uint32_t count, std::uint32_t* got) override;

    librevenge::RVNGInputStream* input_;
    std::int64_t size_ = 0;
    bool ok_ = false;
};

}  // namespace libenable4
