// A file reached beneath a folder's descriptor, by openat2 and by the walk
// that stands in for it on a kernel without: the same answer for each path,
// no link followed, no step out of the folder; the file object over what was
// reached reads only a regular file, and a FIFO or a device is refused
// without being opened.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "hostcore/beneath.h"
#include "hostcore/fd_file.h"

// A kernel without openat2, for this test program alone: the program's own
// syscall stands before libc's and answers openat2 with the error set here
// (0: the call goes through), as an old kernel or a container's filter does.
namespace {
int refuseOpenat2 = 0;
int openat2Calls = 0;
}  // namespace

extern "C" long int syscall(long int number, ...) __THROW {
    using Real = long int (*)(long int, ...);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "syscall"));
    va_list args;
    va_start(args, number);
    long a[6];
    // openat2 takes four; any other call, up to six.
    const int n = number == SYS_openat2 ? 4 : 6;
    for (int i = 0; i < n; ++i) a[i] = va_arg(args, long);
    va_end(args);
    if (number == SYS_openat2) {
        ++openat2Calls;
        if (refuseOpenat2 != 0) {
            errno = refuseOpenat2;
            return -1;
        }
        return real(number, a[0], a[1], a[2], a[3]);
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace hostcore {
namespace {

// OpenPathBeneath on a kernel that answers openat2 with error.
template <int error>
int WithoutOpenat2(int dirFd, const std::string& relative) {
    refuseOpenat2 = error;
    const int fd = OpenPathBeneath(dirFd, relative);
    const int saved = errno;
    refuseOpenat2 = 0;
    errno = saved;
    return fd;
}

class Beneath : public testing::Test {
protected:
    void SetUp() override {
        folder_ = (std::filesystem::temp_directory_path() / "en4beneath.XXXXXX").string();
        ASSERT_NE(mkdtemp(folder_.data()), nullptr);
        for (const char* d : {"/root", "/root/sub", "/out"}) ASSERT_EQ(mkdir((folder_ + d).c_str(), 0755), 0);
        Write("/root/sub/file.txt", "inside");
        Write("/out/file.txt", "outside");
        ASSERT_EQ(symlink("../out", (folder_ + "/root/link").c_str()), 0);
        ASSERT_EQ(symlink("sub/file.txt", (folder_ + "/root/flink").c_str()), 0);
        ASSERT_EQ(mkfifo((folder_ + "/root/fifo").c_str(), 0644), 0);
        root_ = open((folder_ + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root_, 0);
    }
    void TearDown() override {
        close(root_);
        std::filesystem::remove_all(folder_);
    }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder_ + name, std::ios::binary) << bytes;
    }
    // What the file object reads of the file reached, or "error: REASON".
    static std::string Read(int pathFd) {
        FdFile file;
        std::string reason;
        if (!file.OpenPath(pathFd, reason)) return "error: " + reason;
        std::string bytes(64, '\0');
        const ssize_t n = pread(file.fd(), bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }

    std::string folder_;
    int root_ = -1;
};

TEST_F(Beneath, EveryPathHasTheSameAnswerByOpenat2AndByTheWalk) {
    struct Case {
        const char* relative;
        int error;           // 0: reached
        const char* reads;   // what the file object then reads
    };
    const Case cases[] = {
        {"sub/file.txt", 0, "inside"},
        {"./sub//file.txt", 0, "inside"},
        {"sub", 0, "error: Is a directory"},
        {".", 0, "error: Is a directory"},
        {"", 0, "error: Is a directory"},
        {"fifo", 0, "error: not a regular file"},  // refused, never opened: no wait for a writer
        {"link/file.txt", ELOOP, ""},              // a folder on the way that is a link out
        {"flink", ELOOP, ""},                      // a link at the end, even one that stays inside
        {"link", ELOOP, ""},
        {"../out/file.txt", EXDEV, ""},
        {"sub/../../out/file.txt", EXDEV, ""},
        {"/etc/passwd", EXDEV, ""},
        {"sub/file.txt/x", ENOTDIR, ""},
        {"missing", ENOENT, ""},
    };
    using Opener = int (*)(int, const std::string&);
    const int callsBefore = openat2Calls;
    for (const auto& [name, opener] : {std::pair<const char*, Opener>{"openat2", OpenPathBeneath},
                                       std::pair<const char*, Opener>{"walk", WalkPathBeneath},
                                       std::pair<const char*, Opener>{"no openat2 (ENOSYS)", WithoutOpenat2<ENOSYS>},
                                       std::pair<const char*, Opener>{"openat2 filtered (EPERM)", WithoutOpenat2<EPERM>}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.relative);
            errno = 0;
            const int fd = opener(root_, c.relative);
            if (c.error != 0) {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(errno, c.error) << std::strerror(errno);
                continue;
            }
            ASSERT_GE(fd, 0) << std::strerror(errno);
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_PATH, O_PATH);
            EXPECT_EQ(Read(fd), c.reads);
            close(fd);
        }
    }
    // The kernel was asked whenever the path could lead anywhere: each path
    // but the three that name a step out, by the three openers that ask.
    EXPECT_EQ(openat2Calls - callsBefore, 3 * (static_cast<int>(std::size(cases)) - 3));
}

TEST_F(Beneath, AFolderSwappedForALinkAfterTheCheckIsNotGoneThrough) {
    // The path was found good; then the folder on its way becomes a link to
    // one outside, holding a file of the same name.
    ASSERT_EQ(rename((folder_ + "/root/sub").c_str(), (folder_ + "/root/sub.old").c_str()), 0);
    ASSERT_EQ(symlink("../out", (folder_ + "/root/sub").c_str()), 0);
    for (const auto opener : {OpenPathBeneath, WalkPathBeneath, WithoutOpenat2<ENOSYS>}) {
        errno = 0;
        EXPECT_EQ(opener(root_, "sub/file.txt"), -1);
        EXPECT_EQ(errno, ELOOP);
    }
}

TEST(FdFileOpenPath, ADeviceIsRefusedAndAnAdoptedDescriptorIsTheObjects) {
    const int dev = open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dev, 0);
    for (const char* device : {"null", "zero"}) {
        SCOPED_TRACE(device);
        const int fd = OpenPathBeneath(dev, device);
        ASSERT_GE(fd, 0);
        FdFile file;
        std::string reason;
        EXPECT_FALSE(file.OpenPath(fd, reason));
        EXPECT_EQ(reason, "not a regular file");
        EXPECT_EQ(file.fd(), -1);
        close(fd);
    }
    close(dev);
    // Adopt keeps the refusal of what is no regular file, and closes the
    // descriptor it was given either way.
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    FdFile file;
    std::string reason;
    EXPECT_FALSE(file.Adopt(null, reason));
    EXPECT_EQ(reason, "not a regular file");
    EXPECT_EQ(fcntl(null, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace hostcore
