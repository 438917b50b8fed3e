// SHA-256 of a byte stream fed in pieces: the fixity of the files a batch
// reads and writes and the identification's digest, in the form sha256sum
// prints. libcrypto computes it, with the CPU's SHA instructions where it
// has them; everything that hashes goes through this one class.
#pragma once

#include <cstddef>
#include <string>

namespace identify {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, std::size_t size);
    // The digest as 64 lowercase hexadecimal digits; the object is spent.
    std::string HexDigest();

private:
    struct Context;
    Context* context_;
};

// The digest of a file on disk, read once from its start; "" with reason
// set when it cannot be read.
std::string Sha256OfFile(int dirFd, const char* path, std::string& reason);

}  // namespace identify
