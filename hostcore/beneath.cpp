#include "hostcore/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#if defined(SYS_openat2)
#include <linux/openat2.h>
#endif

namespace hostcore {

namespace {

// The names of relative, or false (errno EXDEV) for a path that would lead
// out of the folder.
bool Names(const std::string& relative, std::vector<std::string_view>& names) {
    if (!relative.empty() && relative.front() == '/') {
        errno = EXDEV;
        return false;
    }
    const std::string_view path(relative);
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view name = path.substr(at, slash - at);
        if (name == "..") {
            errno = EXDEV;
            return false;
        }
        if (!name.empty() && name != ".") names.push_back(name);
        at = slash + 1;
    }
    return true;
}

// Closes fd and answers -1 with errno set to error.
int Fail(int fd, int error) {
    close(fd);
    errno = error;
    return -1;
}

}  // namespace

int WalkPathBeneath(int dirFd, const std::string& relative) {
    std::vector<std::string_view> names;
    if (!Names(relative, names)) return -1;
    int at = openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return -1;
    std::string name;
    for (std::size_t i = 0; i < names.size(); ++i) {
        name.assign(names[i]);
        // O_NOFOLLOW with O_PATH opens a link itself, which fstat then shows.
        const int next = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(at);
        if (next < 0) {
            errno = error;
            return -1;
        }
        at = next;
        struct stat st {};
        if (fstat(at, &st) != 0) return Fail(at, errno);
        if (S_ISLNK(st.st_mode)) return Fail(at, ELOOP);
        if (i + 1 < names.size() && !S_ISDIR(st.st_mode)) return Fail(at, ENOTDIR);
    }
    return at;
}

int OpenPathBeneath(int dirFd, const std::string& relative) {
#if defined(SYS_openat2)
    std::vector<std::string_view> names;
    if (!Names(relative, names)) return -1;
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(syscall(SYS_openat2, dirFd, names.empty() ? "." : relative.c_str(), &how, sizeof how));
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    // ENOSYS: a kernel before openat2; EPERM: a container's filter that
    // refuses calls it does not know. The walk gives the answer then.
#endif
    return WalkPathBeneath(dirFd, relative);
}

}  // namespace hostcore
