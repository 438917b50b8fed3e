#include "en4/roots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "hostcore/beneath.h"

namespace en4 {

namespace {

bool Within(const std::string& root, const std::string& path) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

}  // namespace

Roots::~Roots() {
    for (const Root& r : roots_) close(r.fd);
}

bool Roots::Add(const std::string& real, std::string& why) {
    const int fd = open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    roots_.push_back(Root{real, fd});
    return true;
}

bool Roots::Resolve(const std::string& given, Resolved& out, std::string& message) const {
    if (given.empty()) {
        message = "path is empty";
        return false;
    }
    if (given.find('\0') != std::string::npos) {
        message = "path holds a NUL byte";
        return false;
    }
    namespace fs = std::filesystem;
    fs::path p(given);
    if (p.is_relative()) p = fs::path(roots_.front().real) / p;
    const auto under = [this](const std::string& path) {
        for (std::size_t i = 0; i < roots_.size(); ++i) {
            if (Within(roots_[i].real, path)) return i;
        }
        return roots_.size();
    };
    const std::string outside = given + ": " + kOutsideRoots;
    // Refused before it is looked at: an answer would tell whether a file
    // outside the folders exists.
    if (under(p.lexically_normal().string()) == roots_.size()) {
        message = outside;
        return false;
    }
    char* real = realpath(p.lexically_normal().c_str(), nullptr);
    if (real == nullptr) {
        message = given + ": " + std::strerror(errno);
        return false;
    }
    out.real = real;
    std::free(real);
    // A link inside a folder may point anywhere.
    out.root = under(out.real);
    if (out.root == roots_.size()) {
        message = outside;
        return false;
    }
    const std::string& root = roots_[out.root].real;
    out.relative = out.real.size() > root.size() ? out.real.substr(root == "/" ? 1 : root.size() + 1) : ".";
    // The identity of what was checked, for the open to compare with.
    struct stat st {};
    if (stat(out.real.c_str(), &st) != 0) {
        message = given + ": " + std::strerror(errno);
        return false;
    }
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    return true;
}

bool Roots::Open(const Resolved& resolved, hostcore::FdFile& file, std::string& why, bool& outside) const {
    outside = false;
    // The real path has no link in it: one there now was put on the way
    // since, and may lead anywhere.
    const int at = hostcore::OpenPathBeneath(roots_.at(resolved.root).fd, resolved.relative);
    if (at < 0) {
        outside = errno == ELOOP || errno == EXDEV;
        why = outside ? kOutsideRoots : std::strerror(errno);
        return false;
    }
    const bool opened = file.OpenPath(at, why);
    close(at);
    if (!opened) return false;
    if (file.dev() != resolved.dev || file.ino() != resolved.ino) {
        why = "the file changed while it was opened";
        return false;
    }
    return true;
}

}  // namespace en4
