#include "identify/sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

// Types and signatures only: the library itself is opened on demand.
#include <openssl/evp.h>

namespace identify {

namespace {

// The few entry points a digest takes; the header gives their types only.
struct Crypto {
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
    std::string failure;  // "" once loaded
};

// Loaded once for the process and never unloaded.
const Crypto& LoadCrypto() {
    static const Crypto crypto = [] {
        Crypto c;
        void* library = dlopen(EN4_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = dlerror();
            c.failure = std::string("cannot load " EN4_LIBCRYPTO " for the SHA-256: ") + (why != nullptr ? why : "");
            return c;
        }
        auto find = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
            if (entry == nullptr && c.failure.empty()) c.failure = std::string(EN4_LIBCRYPTO " has no ") + name;
        };
        find(c.ctxNew, "EVP_MD_CTX_new");
        find(c.ctxFree, "EVP_MD_CTX_free");
        find(c.sha256, "EVP_sha256");
        find(c.init, "EVP_DigestInit_ex");
        find(c.update, "EVP_DigestUpdate");
        find(c.final, "EVP_DigestFinal_ex");
        return c;
    }();
    return crypto;
}

}  // namespace

bool Sha256Ready(std::string& why) {
    const Crypto& c = LoadCrypto();
    if (c.failure.empty()) return true;
    why = c.failure;
    return false;
}

// The header names no OpenSSL type, so that the folders above include
// none of OpenSSL's headers.
struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : context_(new Context) {
    const Crypto& c = LoadCrypto();
    if (!c.failure.empty()) {
        delete context_;
        throw std::runtime_error(c.failure);
    }
    context_->md = c.ctxNew();
    // Neither fails but for want of memory: that is the host's bad_alloc.
    if (context_->md == nullptr || c.init(context_->md, c.sha256(), nullptr) != 1) {
        c.ctxFree(context_->md);
        delete context_;
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() {
    LoadCrypto().ctxFree(context_->md);
    delete context_;
}

void Sha256::Update(const void* data, std::size_t size) {
    if (size != 0) LoadCrypto().update(context_->md, data, size);
}

std::string Sha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    LoadCrypto().final(context_->md, digest, &length);
    static const char kHex[] = "0123456789abcdef";
    std::string out(2 * length, '0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return out;
}

namespace {

// The digest of what fd reads to its end: with read from its offset, or by
// position from its start.
std::string HashOf(int fd, bool byPosition, std::string& reason) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    // Large reads: the hash runs at several GB/s, so a small buffer would
    // leave the time in the system calls.
    static constexpr std::size_t kChunk = 1 << 20;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
    for (off_t at = 0;;) {
        const ssize_t n = byPosition ? pread(fd, buffer.get(), kChunk, at) : read(fd, buffer.get(), kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            return "";
        }
        if (n == 0) break;
        hash.Update(buffer.get(), static_cast<std::size_t>(n));
        at += n;
    }
    return hash.HexDigest();
}

}  // namespace

std::string Sha256OfFile(int dirFd, const char* path, std::string& reason) {
    if (!Sha256Ready(reason)) return "";
    const int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        reason = std::strerror(errno);
        return "";
    }
    std::string digest = HashOf(fd, false, reason);
    close(fd);
    return digest;
}

std::string Sha256OfDescriptor(int fd, std::string& reason) {
    if (!Sha256Ready(reason)) return "";
    return HashOf(fd, true, reason);
}

}  // namespace identify
