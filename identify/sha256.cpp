#include "identify/sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include <memory>

#include <openssl/evp.h>

namespace identify {

// The header names no OpenSSL type, so that the folders above link
// libcrypto through this library without including it.
struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : context_(new Context) {
    context_->md = EVP_MD_CTX_new();
    // Neither fails but for want of memory: that is the host's bad_alloc.
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_->md);
        delete context_;
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_->md);
    delete context_;
}

void Sha256::Update(const void* data, std::size_t size) {
    if (size != 0) EVP_DigestUpdate(context_->md, data, size);
}

std::string Sha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string out(2 * length, '0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return out;
}

std::string Sha256OfFile(int dirFd, const char* path, std::string& reason) {
    const int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        reason = std::strerror(errno);
        return "";
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    // Large reads: the hash runs at several GB/s, so a small buffer would
    // leave the time in the system calls.
    static constexpr std::size_t kChunk = 1 << 20;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
    for (;;) {
        const ssize_t n = read(fd, buffer.get(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            close(fd);
            return "";
        }
        if (n == 0) break;
        hash.Update(buffer.get(), static_cast<std::size_t>(n));
    }
    close(fd);
    return hash.HexDigest();
}

}  // namespace identify
