// SHA-256 of a byte stream fed in pieces: the fixity of the files a batch
// reads and writes and the identification's digest, in the form sha256sum
// prints. libcrypto computes it, with the CPU's SHA instructions where it
// has them; everything that hashes goes through this one class.
//
// libcrypto is loaded when the first digest is asked for, not with en4:
// a conversion never hashes, and loading the library with the program
// doubled the time of a short one and added 2 MiB to every run.
#pragma once

#include <cstddef>
#include <string>

namespace identify {

// Whether digests can be made: libcrypto loads (once, on the first call).
// False with why set when it cannot be loaded.
bool Sha256Ready(std::string& why);

class Sha256 {
public:
    // Only once Sha256Ready has said yes (std::runtime_error otherwise).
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
// set when it cannot be read or libcrypto cannot be loaded.
std::string Sha256OfFile(int dirFd, const char* path, std::string& reason);
// The digest of the file a descriptor the caller opened for reading reads,
// from its start to its end, by position: the descriptor's offset is left
// as it was. "" with reason set as Sha256OfFile's.
std::string Sha256OfDescriptor(int fd, std::string& reason);

}  // namespace identify
