/*
 * Runs the en4 program in a child process and hands back its exit status and what it wrote, and
 * supplies the folders and files the tests need around such a run. Output goes to files in a
 * scratch folder that lives as long as the call, so it is read back only after the child has
 * ended. Folder lookups take an environment variable first and a build-time path second. Temporary
 * folders are owned by objects whose destructors remove them. The tmpfs helper is meant for the
 * child, between fork and exec.
 */
#include "support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace en4test {

namespace fs = std::filesystem;

// The environment names the folders; the build's own folders stand in when
// a runner does not pass it on.
std::string OutDir() {
    const char* d = std::getenv("EN4_OUT_DIR");
    // A variable set to the empty string counts as unset.
    return d != nullptr && *d != '\0' ? d : EN4_TEST_OUT_DIR;
}

namespace {

// The copy of En4ForAnyUser, removed at exit.
class AnyUserCopy {
public:
    AnyUserCopy() {
        std::string tmpl = (fs::temp_directory_path() / "en4-any-user.XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        // mkdtemp makes the folder with mode 0700, so it has to be opened up before another user
        // can enter it.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        // The program, the module, our host libraries and the plugins: en4
        // finds each beside itself, as in the build tree.
        for (const fs::directory_entry& e : fs::directory_iterator(OutDir())) {
            const std::string name = e.path().filename().string();
            // Matching ".so" anywhere in the name also takes in versioned libraries such as
            // libx.so.1.
            if (name != "en4" && name.find(".so") == std::string::npos) continue;
            fs::copy(e.path(), dir_ / name, fs::copy_options::copy_symlinks);
        }
    }
    ~AnyUserCopy() {
        // With an error_code, remove_all reports failure there and does not throw out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string program() const { return (dir_ / "en4").string(); }

private:
    fs::path dir_;
};

}  // namespace

std::string En4ForAnyUser() {
    if (geteuid() != 0) return OutDir() + "/en4";
    // Built on the first call made as root, then shared by later calls until the program exits.
    static const AnyUserCopy copy;
    return copy.program();
}

std::string SourceDir() {
    const char* d = std::getenv("EN4_SOURCE_DIR");
    return d != nullptr && *d != '\0' ? d : EN4_TEST_SOURCE_DIR;
}

std::string Example(const std::string& name) { return SourceDir() + "/examples/" + name; }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "en4test.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Only calls that are safe after fork.
bool MountTmpfs(const char* dir, const char* options, unsigned long flags) {
    if (unshare(CLONE_NEWNS) != 0) {
        // The ids are taken before unshare: inside a new user namespace they read as the overflow
        // id until a map is written.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        char map[64];
        auto put = [](const char* file, const char* text) {
            const int fd = open(file, O_WRONLY);
            if (fd < 0) return false;
            const bool ok = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
            close(fd);
            return ok;
        };
        // The kernel refuses gid_map from an unprivileged process until setgroups is denied.
        put("/proc/self/setgroups", "deny");
        // Maps a single id to itself: uid 1000 gives "1000 1000 1", so the process keeps its own
        // number.
        snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
        if (!put("/proc/self/uid_map", map)) return false;
        snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
        if (!put("/proc/self/gid_map", map)) return false;
    }
    // Without private propagation, the mount below could show up outside this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("tmpfs", dir, "tmpfs", flags, options) == 0;
}

Ran En4(const std::vector<std::string>& args, const RunOptions& options) {
    TempDir scratch;
    const std::string outPath = scratch / "stdout";
    const std::string errPath = scratch / "stderr";
    const std::string program = options.program.empty() ? OutDir() + "/en4" : options.program;

    std::vector<std::string> env;
    std::vector<std::string> extra = options.env;
    bool hasEpoch = false;
    for (const std::string& e : extra) hasEpoch = hasEpoch || e.rfind("SOURCE_DATE_EPOCH=", 0) == 0;
    // "SOURCE_DATE_EPOCH=" counts as naming it: the default stays out, and en4 runs without the
    // variable.
    if (!hasEpoch) extra.emplace_back(kEpoch);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    for (const std::string& x : extra) {
        if (x.find('=') != std::string::npos && x.back() != '=') env.push_back(x);  // "NAME=" removes
    }

    // The pointers refer into program, args and env, which must stay unchanged until execve.
    // Building them before fork spares the child the allocations.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const std::string& stdoutTo = options.stdoutPath.empty() ? outPath : options.stdoutPath;
        const int o = open(stdoutTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        dup2(o, 1);
        dup2(e, 2);
        dup2(in, 0);
        if (options.closeStdout) close(1);
        // Runs after the redirections, so it can replace /dev/null on standard input, and before
        // chdir, so cwd may lie in a mount it makes. _exit skips destructors, leaving the scratch
        // folder to the parent.
        if (options.inChild && !options.inChild()) _exit(125);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    Ran r;
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by SIGKILL (9) gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Empty when stdoutPath was set, since the scratch file was then never created.
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

}  // namespace en4test
