// What en4's standard input is in a test: a terminal (the slave side of a
// fresh pseudo-terminal), a file, or bytes in a pipe. Without one of these
// en4 runs with /dev/null there, which is not a terminal, so a mode given
// no FILE reads it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "support.h"

namespace en4test {

// Only open and dup2 in the child: both are safe after fork.
inline std::function<bool()> StdinFromPath(const std::string& path) {
    return [path] {
        const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
        return fd >= 0 && dup2(fd, STDIN_FILENO) == STDIN_FILENO;
    };
}

// A terminal on standard input for as long as the object lives.
class Terminal {
public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            const char* name = ptsname(master_);
            if (name != nullptr) slave_ = name;
        }
    }
    ~Terminal() {
        if (master_ >= 0) close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ok() const { return !slave_.empty(); }
    RunOptions Options(RunOptions o = {}) const {
        o.inChild = StdinFromPath(slave_);
        return o;
    }

private:
    int master_ = -1;
    std::string slave_;
};

// Standard input from a file: en4 MODE - < path.
inline RunOptions StdinFile(const std::string& path, RunOptions o = {}) {
    o.inChild = StdinFromPath(path);
    return o;
}

// Standard input from a pipe holding bytes (less than the pipe's capacity,
// so that they are all written before en4 starts), its writing end closed:
// cat FILE | en4 MODE.
class StdinPipe {
public:
    explicit StdinPipe(const std::string& bytes) {
        int fds[2];
        if (pipe(fds) != 0) return;
        read_ = fds[0];
        ok_ = bytes.size() < 65536 && write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fds[1]);
    }
    ~StdinPipe() {
        if (read_ >= 0) close(read_);
    }
    StdinPipe(const StdinPipe&) = delete;
    StdinPipe& operator=(const StdinPipe&) = delete;

    bool ok() const { return ok_; }
    RunOptions Options(RunOptions o = {}) const {
        const int fd = read_;
        o.inChild = [fd] { return dup2(fd, STDIN_FILENO) == STDIN_FILENO; };
        return o;
    }

private:
    int read_ = -1;
    bool ok_ = false;
};

}  // namespace en4test
