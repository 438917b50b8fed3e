// Running the en4 program from the tests: its output, its messages and its
// exit status, with a chosen environment and working folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace en4test {

struct Ran {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;                        // "" = the test's own
    std::vector<std::string> env;           // NAME=VALUE added to (or replacing in) the environment
    std::string program;                    // "" = the en4 under test
    std::string stdoutPath;                 // "" = captured; else standard output goes to this file
    bool closeStdout = false;               // en4 starts with standard output closed
    // Runs in the child just before en4 starts (limits, a mount namespace,
    // another user); only calls that are safe after fork. False ends the
    // child with status 125 (the test cannot set up what it needs).
    std::function<bool()> inChild;
};

// en4 with args. SOURCE_DATE_EPOCH is fixed unless env names it.
Ran En4(const std::vector<std::string>& args, const RunOptions& options = {});

// In a RunOptions::inChild: a file system of its own mounted on dir (a
// mount namespace as root; a user namespace as well otherwise).
bool MountTmpfs(const char* dir, const char* options, unsigned long flags = 0);

std::string OutDir();     // where the build put en4 and the module

// en4 for a run as another user (RunOptions::program): as root, a copy of
// the program and of the libraries and plugins beside it, made once in a
// folder any user may enter and removed when the test program ends; the
// build's own en4 otherwise. A build tree under a folder only its owner may
// enter (one made by mktemp -d) is closed to the user the tests become.
std::string En4ForAnyUser();
std::string SourceDir();  // the source tree
std::string Example(const std::string& name);  // a bundled sample

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The date the tests pin the date and time fields to: 1989-03-06 14:30 UTC.
inline constexpr const char* kEpoch = "SOURCE_DATE_EPOCH=605197800";

}  // namespace en4test
