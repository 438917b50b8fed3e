#include "batch/batch.h"
#include "identify/judged.h"
#include "identify/sha256.h"
#include "hostcore/fd_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

namespace batch {

using namespace convert;
using namespace identify;

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Names of temporary files: ".NAME.en4-PID-N".

constexpr const char kTempMark[] = ".en4-";

std::string TempName(const std::string& name, pid_t pid, unsigned counter) {
    const std::string suffix = kTempMark + std::to_string(pid) + "-" + std::to_string(counter);
    // The name part is cut so that the whole stays a valid file name; the
    // rename to the final name reports a final name that is too long.
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    return "." + name.substr(0, room) + suffix;
}

// A leftover of some run of en4, with the process that made it.
bool IsTempName(std::string_view name, pid_t* pid = nullptr) {
    if (name.size() < 2 || name[0] != '.') return false;
    const std::size_t mark = name.rfind(kTempMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    const std::string_view rest = name.substr(mark + std::strlen(kTempMark));
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return false;
    long long value = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i == dash) continue;
        if (rest[i] < '0' || rest[i] > '9') return false;
        if (i < dash && value < (1LL << 40)) value = value * 10 + (rest[i] - '0');
    }
    if (pid != nullptr) *pid = static_cast<pid_t>(value);
    return true;
}

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

bool IdOf(const fs::path& path, FileId& id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// Whether the folder is the output folder or lies inside it.
bool InsideFolder(const std::string& folder, const FileId& out) {
    std::error_code ec;
    fs::path p = fs::canonical(folder, ec);
    if (ec) return false;
    for (;;) {
        FileId id;
        if (IdOf(p, id) && id == out) return true;
        if (p == p.parent_path()) return false;
        p = p.parent_path();
    }
}

// A relative output name made of plain components only: nothing in it can
// climb out of the output folder.
bool SafeRelative(const fs::path& p) {
    if (p.empty() || p.is_absolute() || p.has_root_name()) return false;
    for (const fs::path& part : p) {
        const std::string s = part.string();
        if (s.empty() || s == "." || s == "..") return false;
    }
    return true;
}

// The folder below dirFd that parts name, as a new descriptor, each part
// opened without following a link; made where missing when make (a folder
// is made only once an open finds it missing, so a folder that is there
// costs one call). -1 with errno set.
int OpenBelow(int dirFd, const std::vector<std::string>& parts, bool make) {
    int fd = -1;
    for (const std::string& part : parts) {
        const int at = fd < 0 ? dirFd : fd;
        int next = openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make && (mkdirat(at, part.c_str(), 0777) == 0 || errno == EEXIST)) {
            next = openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        const int err = errno;
        if (fd >= 0) close(fd);
        if (next < 0) {
            errno = err;
            return -1;
        }
        fd = next;
    }
    return fd >= 0 ? fd : dup(dirFd);
}

void AddFile(const std::string& input, fs::path output, const std::string& extension, std::vector<Job>& jobs,
             bool regular = false) {
    Job job;
    job.input = input;
    job.regular = regular;
    output.replace_extension(extension);
    job.output = output.string();
    if (!SafeRelative(output)) {
        job.state = State::kFailed;
        job.reason = "no file name to make an output name from";
    }
    jobs.push_back(std::move(job));
}

const char* NoFileKind(fs::file_type type) {
    switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return nullptr;
    }
}

fs::file_type TypeOfMode(mode_t mode) {
    if (S_ISREG(mode)) return fs::file_type::regular;
    if (S_ISDIR(mode)) return fs::file_type::directory;
    if (S_ISLNK(mode)) return fs::file_type::symlink;
    if (S_ISFIFO(mode)) return fs::file_type::fifo;
    if (S_ISSOCK(mode)) return fs::file_type::socket;
    if (S_ISBLK(mode)) return fs::file_type::block;
    if (S_ISCHR(mode)) return fs::file_type::character;
    return fs::file_type::unknown;
}

// The type of a folder's entry, from the folder's own listing where it says
// (no call per file), else looked at without following a link.
fs::file_type TypeOfEntry(int dirFd, const dirent& e) {
    switch (e.d_type) {
    case DT_REG: return fs::file_type::regular;
    case DT_DIR: return fs::file_type::directory;
    case DT_FIFO: return fs::file_type::fifo;
    case DT_SOCK: return fs::file_type::socket;
    case DT_BLK: return fs::file_type::block;
    case DT_CHR: return fs::file_type::character;
    default: break;
    }
    struct stat st {};
    if (fstatat(dirFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fs::file_type::not_found;
    return TypeOfMode(st.st_mode);
}

// Every file under dir. Each entry's type is looked at before anything is
// opened: a FIFO, socket or device is skipped and never opened (opening one
// can act on it); a linked folder is not followed (no loops), the output
// folder not entered. A folder that cannot be read is a failure of its own,
// and the walk goes on with the rest.
void Walk(const fs::path& dir, const fs::path& rel, const std::optional<FileId>& out,
          const std::string& extension, std::vector<Job>& found) {
    auto failed = [&](int error) {
        Job job;
        job.input = dir.string();
        job.state = State::kFailed;
        job.reason = std::strerror(error);
        found.push_back(std::move(job));
    };
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return failed(errno);
    const int dirFd = dirfd(listing);
    for (;;) {
        errno = 0;
        const dirent* e = readdir(listing);
        if (e == nullptr) {
            if (errno != 0) failed(errno);
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (IsTempName(name)) continue;  // an output being written, or left by a killed run
        const fs::path path = dir / name;
        fs::file_type type = TypeOfEntry(dirFd, *e);
        if (type == fs::file_type::symlink) {
            struct stat target {};
            // A dangling link goes on as a file: opening it says why it fails.
            type = fstatat(dirFd, e->d_name, &target, 0) == 0 ? TypeOfMode(target.st_mode) : fs::file_type::not_found;
            if (type == fs::file_type::directory) continue;
        }
        if (type == fs::file_type::directory) {
            FileId id;
            if (out && IdOf(path, id) && id == *out) continue;
            Walk(path, rel / name, out, extension, found);
            continue;
        }
        if (const char* kind = NoFileKind(type)) {
            Job job;
            job.input = path.string();
            job.state = State::kSkipped;
            job.reason = kind;
            found.push_back(std::move(job));
            continue;
        }
        AddFile(path.string(), rel / name, extension, found, type == fs::file_type::regular);
    }
    closedir(listing);
}

void Collect(const std::string& arg, const std::optional<FileId>& out, const std::string& extension,
             std::vector<Job>& jobs) {
    struct stat st {};
    const bool known = stat(arg.c_str(), &st) == 0;
    if (!known || !S_ISDIR(st.st_mode)) {
        AddFile(arg, fs::path(arg).filename(), extension, jobs, known && S_ISREG(st.st_mode));
        return;
    }
    std::vector<Job> found;
    Walk(arg, fs::path(), out, extension, found);
    std::sort(found.begin(), found.end(), [](const Job& a, const Job& b) { return a.input < b.input; });
    for (Job& j : found) jobs.push_back(std::move(j));
}

// The output file of one job while it is written, named only once the
// whole view is in it. A failed or skipped conversion leaves nothing, a
// reader never sees a half-written output under the final name, and
// whatever the folder held under that name (a link, a FIFO, a device) is
// replaced, never opened.
//
// Where the file system makes files without a name (O_TMPFILE) the output
// is one until it is linked in under its final name: a run killed in any
// way leaves nothing, and the common case, a name not yet there, costs no
// rename. Elsewhere, and to replace a name that is there, it is a temporary
// file beside the final name, renamed into place.
class PendingOutput {
public:
    PendingOutput(TempWatch* watch, LeftoverSweep* sweep, FolderCache& folders)
        : watch_(watch), sweep_(sweep), folders_(folders) {}
    ~PendingOutput() { Discard(); }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // The descriptor, or -1 with errno set.
    int Create(const OutputFolder& out, const fs::path& rel) {
        std::string reason;
        return Create(out, rel, reason) ? fd_ : -1;
    }

    // Opens the folder of rel under the output folder, making the folders
    // on the way, and creates the file there. No component may be a
    // symbolic link, so the file lands inside the output folder whatever the
    // folder already holds.
    bool Create(const OutputFolder& out, const fs::path& rel, std::string& reason) {
        name_ = rel.filename().string();
        out_ = &out;
        dirFd_ = folders_.Open(out, rel.parent_path(), sweep_);
        if (dirFd_ < 0) return Fail(reason);
        reached_ = true;
        if (out.unnamedFiles()) {
            fd_ = openat(dirFd_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
            if (fd_ >= 0) return true;
            // A folder on a file system without them (a mount below the
            // output folder) takes a named temporary file.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(reason);
        }
        return CreateNamed(reason);
    }

    // Closes the file, all of whose bytes the output has written, and gives
    // it the final name; not when the final name is the input itself. Every
    // reader, and a rerun after the process is killed in any way, sees the
    // output whole or not at all. There is no fsync: outliving a power cut
    // would cost a disk flush per file, more than converting a small
    // document, and batch conversion promises no more than the kernel keeps.
    bool Commit(const FileId* input, std::string& reason) {
        if (temp_.empty()) {
            // Linking never replaces a name: one that is there is looked at
            // first, then replaced through a temporary name.
            if (LinkAs(name_.c_str()) == 0) return CloseFile(reason);
            if (errno != EEXIST) return Fail(reason);
            if (IsInput(input, reason)) return false;
            if (!LinkTemp(reason)) return false;
        }
        if (!CloseFile(reason)) return false;
        // The rename that replaces nothing is the common case and needs no
        // look at the name first.
        if (renameat2(dirFd_, temp_.c_str(), dirFd_, name_.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return Fail(reason);
            if (IsInput(input, reason)) return false;
            if (renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0) return Fail(reason);
        }
        if (watch_ != nullptr) watch_->Release();
        temp_.clear();
        return true;
    }

    // Removes the file, if any.
    void Discard() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (!temp_.empty()) {
            unlinkat(dirFd_, temp_.c_str(), 0);
            if (watch_ != nullptr) watch_->Release();
            temp_.clear();
        }
        dirFd_ = -1;  // the cache's
    }

    int error() const { return error_; }
    int fd() const { return fd_; }
    bool reached() const { return reached_; }

private:
    bool Fail(std::string& reason, int error = errno) {
        reason = std::strerror(error);
        error_ = error;
        errno = error;
        return false;
    }

    // The name starts with a dot and holds the process and a counter: it is
    // never an input's output name, the walk passes over it, and O_EXCL
    // makes it ours alone. It is told to the watch before the file exists.
    bool CreateNamed(std::string& reason) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp_ = folders_.TempName(name_);
            if (watch_ != nullptr) watch_->Hold(dirFd_, temp_);
            fd_ = openat(dirFd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ >= 0) return true;
            const int err = errno;
            if (watch_ != nullptr) watch_->Release();
            temp_.clear();
            if (err != EEXIST) return Fail(reason, err);
        }
        return Fail(reason, EEXIST);
    }

    // Gives the unnamed file a name in its folder; never replaces one.
    int LinkAs(const char* name) const {
        if (out_->emptyPathLinks()) {
            if (linkat(fd_, "", dirFd_, name, AT_EMPTY_PATH) == 0) return 0;
            // An older kernel: no such name without CAP_DAC_READ_SEARCH.
            if (errno != ENOENT && errno != EPERM) return -1;
            out_->RefuseEmptyPathLinks();
        }
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        return linkat(AT_FDCWD, self, dirFd_, name, AT_SYMLINK_FOLLOW);
    }

    // Names the unnamed file with a temporary name, to rename it over the
    // final one.
    bool LinkTemp(std::string& reason) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp_ = folders_.TempName(name_);
            if (watch_ != nullptr) watch_->Hold(dirFd_, temp_);
            if (LinkAs(temp_.c_str()) == 0) return true;
            const int err = errno;
            if (watch_ != nullptr) watch_->Release();
            temp_.clear();
            if (err != EEXIST) return Fail(reason, err);
        }
        return Fail(reason, EEXIST);
    }

    bool CloseFile(std::string& reason) {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0 || Fail(reason);
    }

    // Whether the final name is the input itself (-o DIR DIR/notes.txt, or
    // a link to it named like its output), which is never replaced: the
    // rename would destroy it.
    bool IsInput(const FileId* input, std::string& reason) const {
        struct stat st {};
        if (input == nullptr || fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            FileId{st.st_dev, st.st_ino} != *input) {
            return false;
        }
        reason = "is the input itself, and is not replaced";
        return true;
    }

    TempWatch* watch_;
    LeftoverSweep* sweep_;
    FolderCache& folders_;
    const OutputFolder* out_ = nullptr;  // set by Create
    int dirFd_ = -1;
    int fd_ = -1;
    int error_ = 0;
    bool reached_ = false;
    std::string name_;
    std::string temp_;
};

// An output failure that every later file would meet too.
bool FailsEveryFile(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS; }

}  // namespace

std::string NewTempName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    return TempName(name, getpid(), counter.fetch_add(1));
}

std::string RefusedSource(const std::vector<std::string>& sources, const std::string& outDir) {
    // The output folder is never read as input: a folder named that is it,
    // or lies inside it, is refused before anything is done; one that holds
    // it is walked without it.
    FileId outId;
    if (!IdOf(outDir, outId)) return {};
    for (const std::string& arg : sources) {
        struct stat st {};
        if (stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && InsideFolder(arg, outId)) {
            return arg + " is the output folder or lies inside it; its files are not read as input";
        }
    }
    return {};
}

namespace {

// Where a file named by the command line would land: the file there now,
// if any (links followed), and the path with its folder resolved (the last
// component as it is: a rename replaces a link, never its target).
struct Place {
    std::optional<FileId> id;
    bool folder = false;
    std::string resolved;
};

Place PlaceOf(const std::string& path) {
    Place p;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        p.id = FileId{st.st_dev, st.st_ino};
        p.folder = S_ISDIR(st.st_mode);
    }
    const fs::path given(path);
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(fs::absolute(given.has_parent_path() ? given.parent_path() : ".", ec), ec);
    p.resolved = (dir / given.filename()).lexically_normal().string();
    return p;
}

// One file by either test: a hard link or a link to it is the file, and so
// is a name that is not there yet but resolves to where it would be.
bool SamePlace(const Place& a, const Place& b) { return (a.id && b.id && *a.id == *b.id) || a.resolved == b.resolved; }

}  // namespace

std::string RefusedReportFiles(const std::vector<Job>& jobs, const OutputFolder& out, const std::string& report,
                               const std::string& premis) {
    struct Named {
        const char* option;
        const std::string* path;
        Place place;
    };
    std::vector<Named> files;
    if (!report.empty()) files.push_back({"--report", &report, PlaceOf(report)});
    if (!premis.empty()) files.push_back({"--premis", &premis, PlaceOf(premis)});
    if (files.size() == 2 && SamePlace(files[0].place, files[1].place)) {
        return "--report and --premis name the same file, " + premis + "; each needs its own";
    }
    for (const Named& f : files) {
        if (f.place.folder) return std::string(f.option) + " " + *f.path + " is a folder, not a file to write";
    }
    std::error_code ec;
    const fs::path outDir = fs::weakly_canonical(fs::absolute(out.shown(), ec), ec);
    for (const Job& job : jobs) {
        for (const Named& f : files) {
            // Only a file that is there can be an input.
            FileId in;
            if (f.place.id && IdOf(job.input, in) && in == *f.place.id) {
                const std::string as = job.input == *f.path ? "" : " (" + job.input + ")";
                return std::string(f.option) + " " + *f.path + " is an input of the run" + as +
                       "; it is not written over";
            }
            if (job.output.empty()) continue;
            Place o;
            o.resolved = (outDir / job.output).lexically_normal().string();
            struct stat st {};
            if (f.place.id && out.fd() >= 0 && fstatat(out.fd(), job.output.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                o.id = FileId{st.st_dev, st.st_ino};
            }
            if (SamePlace(f.place, o)) {
                return std::string(f.option) + " " + *f.path + " is the output of " + job.input +
                       " in this run; it is not written over";
            }
        }
    }
    return {};
}

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) close(fd_);
}

bool OutputFolder::Fail(std::string& reason, int error) {
    reason = std::strerror(error);
    error_ = error;
    return false;
}

bool OutputFolder::Adopt(int fd, std::string& reason) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return Fail(reason, err);
    }
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    // Files without a name are given one through the process's own
    // descriptor links, which need /proc.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    unnamedFiles_ = access(self, F_OK) == 0;
    return true;
}

bool OutputFolder::Open(const std::string& path, std::string& reason, TempWatch* watch) {
    shown_ = path;
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        reason = ec.message();
        error_ = ec.value();
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(reason, errno);
    if (!Adopt(fd, reason)) return false;
    // A file that cannot be made (a read-only file system, no permission)
    // or cannot take a byte (a full disk) fails every output alike.
    bool ok = false;
    {
        FolderCache folders;
        PendingOutput probe(watch, nullptr, folders);
        ok = probe.Create(*this, "en4-check", reason);
        error_ = probe.error();
        while (ok) {
            if (write(probe.fd(), "\n", 1) == 1) break;
            if (errno == EINTR) continue;
            error_ = errno;
            reason = std::strerror(errno);
            ok = false;
        }
    }
    if (!ok) {
        close(fd_);
        fd_ = -1;
    }
    return ok;
}

bool OutputFolder::OpenMade(const std::string& path, const std::string& shown, std::string& reason) {
    shown_ = shown;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(reason, errno);
    return Adopt(fd, reason);
}

std::vector<Job> Plan(const std::vector<std::string>& sources, const OutputFolder& out,
                      const std::string& extension) {
    std::optional<FileId> outId;
    if (out.fd() >= 0) outId = FileId{out.dev(), out.ino()};
    std::vector<Job> jobs;
    // A source given again, by any name (the same folder as "docs" and
    // "./docs", a link to it, the same file twice), is the one given first:
    // walked and converted once.
    std::set<std::pair<dev_t, ino_t>> seenIds;
    std::set<std::string_view> seenNames;  // the sources that cannot be looked at: as typed
    for (const std::string& arg : sources) {
        FileId id;
        const bool fresh = IdOf(arg, id) ? seenIds.emplace(id.dev, id.ino).second : seenNames.insert(arg).second;
        if (fresh) Collect(arg, outId, extension, jobs);
    }
    // Two inputs may not write one output: the later one fails, naming the
    // earlier. The same file twice for one output (a folder and a file in
    // it, given both) is one job.
    std::map<std::string_view, std::size_t> claimed;
    std::vector<bool> again(jobs.size(), false);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].state != State::kPending) continue;
        auto [at, fresh] = claimed.emplace(jobs[i].output, i);
        if (fresh) continue;
        const Job& first = jobs[at->second];
        FileId a;
        FileId b;
        if (jobs[i].input == first.input || (IdOf(jobs[i].input, a) && IdOf(first.input, b) && a == b)) {
            again[i] = true;
            continue;
        }
        jobs[i].state = State::kFailed;
        jobs[i].reason = "output " + ShowName(jobs[i].output) + " already comes from " + ShowName(first.input);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (again[i]) continue;
        if (kept != i) jobs[kept] = std::move(jobs[i]);
        ++kept;
    }
    jobs.resize(kept);
    return jobs;
}

PlanResult PlanRun(const std::vector<std::string>& sources, const std::string& outDir, const std::string& extension,
                   const std::string& report, const std::string& premis, OutputFolder& folder,
                   std::vector<Job>& jobs, std::string& message, TempWatch* watch) {
    message = RefusedSource(sources, outDir);
    if (!message.empty()) return kPlanUsage;
    // The folder as it is, when it is there, so that the walk leaves it out;
    // one made later by Open is not there to be walked.
    OutputFolder existing;
    std::string missing;
    existing.OpenMade(outDir, outDir, missing);
    jobs = Plan(sources, existing, extension);
    message = RefusedReportFiles(jobs, existing, report, premis);
    if (!message.empty()) {
        jobs.clear();
        return kPlanUsage;
    }
    if (!folder.Open(outDir, message, watch)) {
        jobs.clear();
        return kPlanFolderFailed;
    }
    message.clear();
    return kPlanned;
}

void LeftoverSweep::Sweep(int dirFd) {
    struct stat st {};
    if (fstat(dirFd, &st) != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!swept_.emplace(st.st_dev, st.st_ino).second) return;
    const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    while (const dirent* e = readdir(dir)) {
        pid_t pid = 0;
        if (!IsTempName(e->d_name, &pid) || pid == getpid() || pid <= 0) continue;
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat f {};
        if (fstatat(dirFd, e->d_name, &f, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(f.st_mode) && f.st_uid == geteuid()) unlinkat(dirFd, e->d_name, 0);
    }
    closedir(dir);
}

void LeftoverSweep::SweepReached(const OutputFolder& out, const std::vector<Job>& jobs) {
    std::set<std::string> folders;
    for (const Job& job : jobs) {
        if (job.reached) folders.insert(fs::path(job.output).parent_path().string());
    }
    for (const std::string& folder : folders) {
        std::vector<std::string> parts;
        for (const fs::path& part : fs::path(folder)) parts.push_back(part.string());
        const int fd = OpenBelow(out.fd(), parts, false);
        if (fd < 0) continue;
        Sweep(fd);
        close(fd);
    }
}

FolderCache::FolderCache() : pid_(getpid()) {}

FolderCache::~FolderCache() {
    if (fd_ >= 0) close(fd_);
}

std::string FolderCache::TempName(const std::string& name) { return batch::TempName(name, pid_, counter_++); }

int FolderCache::Open(const OutputFolder& out, const fs::path& folder, LeftoverSweep* sweep) {
    if (folder.empty()) {
        if (sweep != nullptr && sweptRoot_ != out.fd()) sweep->Sweep(out.fd());
        sweptRoot_ = out.fd();
        return out.fd();
    }
    const std::string key = folder.string();
    if (fd_ >= 0 && root_ == out.fd() && key == key_) return fd_;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    std::vector<std::string> parts;
    for (const fs::path& part : folder) parts.push_back(part.string());
    const int fd = OpenBelow(out.fd(), parts, true);
    if (fd < 0) return -1;
    fd_ = fd;
    root_ = out.fd();
    key_ = key;
    // Each folder is cleared of leftovers as it is first written to.
    if (sweep != nullptr) sweep->Sweep(fd_);
    return fd_;
}

namespace {

Outcome RunJobOf(const Context& ctx, const ModeInfo& mode, const OutputFolder& out, const std::string& input,
                 const std::string& output, TempWatch* watch, LeftoverSweep* sweep, const JobOptions& options,
                 FolderCache& folders, bool regular) {
    Outcome outcome;
    auto outputFailure = [&](const std::string& reason, int error) {
        outcome.state = State::kFailed;
        outcome.reason = ShowName((fs::path(out.shown()) / output).string()) + ": " + reason;
        outcome.outputFailed = true;
        outcome.outputErrno = error;
        return outcome;
    };
    // The file is judged before it is converted: reading only its record
    // headers, or every byte when its fixity is asked for. The output file
    // is made when the view writes its first byte, or at the flush of an
    // empty view: a file that is refused, or one that cannot be read, leaves
    // nothing.
    // The input is opened once, for the judgement and the conversion both.
    hostcore::FdFile file(ctx.file);
    std::string openFailure;
    const bool opened = file.Open(input, openFailure, regular);
    const FileId inputId{file.dev(), file.ino()};
    PendingOutput pending(watch, sweep, folders);
    const fs::path rel(output);
    Output sink([&] { return pending.Create(out, rel); });
    const std::string title = fs::path(input).filename().string();
    JudgeOptions judge;
    judge.any = options.any;
    judge.hash = options.fixity;
    JudgedConversion j = opened ? ConvertJudgedFile(ctx, file, title, mode, sink, judge)
                                : ConvertJudgedFile(ctx, input, title, mode, sink, judge);
    outcome.identity = std::move(j.id);
    outcome.identified = outcome.identity.verdict != Verdict::kUnreadable;
    const Result& r = j.result;
    switch (r.outcome) {
    case convert::Outcome::kConverted: break;
    case convert::Outcome::kNotThisFormat:
        outcome.state = State::kSkipped;
        outcome.reason = r.reason;
        return outcome;
    default:
        outcome.state = State::kFailed;
        outcome.reason = r.reason;
        outcome.reached = pending.reached();
        return outcome;
    }
    const bool flushed = sink.Flush();
    outcome.reached = pending.reached();
    if (!flushed) return outputFailure(std::strerror(sink.error()), sink.error());
    std::string reason;
    if (!pending.Commit(opened ? &inputId : nullptr, reason)) return outputFailure(reason, pending.error());
    outcome.state = State::kConverted;
    if (options.fixity) outcome.outputSha256 = Sha256OfFile(out.fd(), output.c_str(), reason);
    return outcome;
}

}  // namespace

// A document past its work budget, or one whose conversion runs out of
// memory, fails alone (the conversion core says which): its temporary is
// removed, nothing is left under its output's name, and the run goes on.
Outcome RunJob(const Context& ctx, const ModeInfo& mode, const OutputFolder& out, const std::string& input,
               const std::string& output, TempWatch* watch, LeftoverSweep* sweep, const JobOptions& options,
               FolderCache* folders, bool regular) {
    try {
        if (folders != nullptr) return RunJobOf(ctx, mode, out, input, output, watch, sweep, options, *folders, regular);
        FolderCache own;
        return RunJobOf(ctx, mode, out, input, output, watch, sweep, options, own, regular);
    } catch (const std::bad_alloc&) {
        Outcome outcome;
        outcome.state = State::kFailed;
        outcome.reason = "out of memory";
        return outcome;
    }
}

void Record(Job& job, const Outcome& outcome) {
    job.state = outcome.state;
    job.reason = outcome.reason;
    job.outputFailed = outcome.outputFailed;
    job.reached = job.reached || outcome.reached;
    if (outcome.state == State::kConverted && outcome.identity.verdict == Verdict::kDamaged) {
        job.damage = outcome.identity.cause;
    }
}

int StopError(const Outcome& outcome) { return FailsEveryFile(outcome.outputErrno) ? outcome.outputErrno : 0; }

int ExitStatus(int failed, bool outputFailed) {
    if (outputFailed) return kExitOutputFailed;
    return failed != 0 ? kExitUnreadable : kExitOk;
}

Summary Summarize(const std::vector<Job>& jobs, const std::string& outDir, int stopError, bool strict) {
    Summary s;
    int notStarted = 0;
    for (const Job& job : jobs) {
        switch (job.state) {
        case State::kPending: ++notStarted; break;  // after a stop: not converted
        case State::kConverted:
            ++s.converted;
            if (!job.damage.empty()) {
                ++s.damaged;
                s.messages.push_back(ShowName(job.input) + ": " + job.damage);
            }
            break;
        case State::kSkipped:
            ++s.skipped;
            s.messages.push_back(ShowName(job.input) + ": skipped: " + job.reason);
            break;
        case State::kFailed:
            ++s.failed;
            s.messages.push_back(ShowName(job.input) + ": " + job.reason);
            break;
        }
        if (job.outputFailed) s.outputFailed = true;
    }
    s.failed += notStarted;
    if (stopError != 0) {
        s.messages.push_back(ShowName(outDir) + ": " + std::strerror(stopError) + ": stopped, " +
                             std::to_string(notStarted) + (notStarted == 1 ? " file" : " files") + " not converted");
    }
    s.exitStatus = ExitStatus(s.failed, s.outputFailed);
    if (strict && s.exitStatus == kExitOk && s.damaged != 0) s.exitStatus = kExitDamaged;
    return s;
}

std::string SummaryLine(const Summary& s) {
    const std::string damaged = s.damaged != 0 ? " (" + std::to_string(s.damaged) + " damaged)" : "";
    return "converted " + std::to_string(s.converted) + damaged + ", skipped " + std::to_string(s.skipped) + ", failed " +
           std::to_string(s.failed);
}

}  // namespace batch
