// SHA-256 of a byte stream fed in pieces: the fixity of the files a batch
// reads and writes, in the form sha256sum prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace identify {

class Sha256 {
public:
    Sha256();
    void Update(const void* data, std::size_t size);
    // The digest as 64 lowercase hexadecimal digits; the object is spent.
    std::string HexDigest();

private:
    void Block(const std::uint8_t* block);
    std::uint32_t state_[8];
    std::uint8_t pending_[64];
    std::size_t pendingSize_ = 0;
    std::uint64_t total_ = 0;
};

// The digest of a file on disk, read once from its start; "" with reason
// set when it cannot be read.
std::string Sha256OfFile(int dirFd, const char* path, std::string& reason);

}  // namespace identify
