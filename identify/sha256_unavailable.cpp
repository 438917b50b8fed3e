// The page's build, which has no libcrypto: no digest is made there (the
// page converts what it is given and names no file), and one asked for is
// refused with the reason, as a machine without libcrypto refuses it.
#include "identify/sha256.h"

#include <stdexcept>

namespace identify {

namespace {
constexpr const char kNone[] = "this build makes no SHA-256";
}  // namespace

bool Sha256Ready(std::string& why) {
    why = kNone;
    return false;
}

struct Sha256::Context {};

Sha256::Sha256() : context_(nullptr) { throw std::runtime_error(kNone); }
Sha256::~Sha256() { delete context_; }
void Sha256::Update(const void*, std::size_t) {}
std::string Sha256::HexDigest() { return ""; }

std::string Sha256OfFile(int, const char*, std::string& reason) {
    reason = kNone;
    return "";
}

std::string Sha256OfDescriptor(int, std::string& reason) {
    reason = kNone;
    return "";
}

}  // namespace identify
