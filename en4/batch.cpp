#include "en4/batch.h"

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
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace en4 {

namespace fs = std::filesystem;

namespace {

// As many workers as -j allows: each has one slot for its temporary file.
constexpr int kMaxWorkers = 256;

// ---------------------------------------------------------------------------
// Temporary files, removed when the run is interrupted.
//
// A worker publishes the name of its temporary file in its slot before the
// file exists and takes it back after the file is gone or renamed; a signal
// handler removes every published file with calls that are safe in a
// handler (unlinkat) and ends the process with the signal's own action.

enum : int { kSlotFree = 0, kSlotHeld = 1, kSlotRemoving = 2 };

struct TempSlot {
    std::atomic<int> state{kSlotFree};
    int dirFd = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

TempSlot gTempSlots[kMaxWorkers];

void RemoveTemporariesAndDie(int sig) {
    for (TempSlot& slot : gTempSlots) {
        int held = kSlotHeld;
        if (slot.state.compare_exchange_strong(held, kSlotRemoving)) unlinkat(slot.dirFd, slot.name, 0);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);  // delivered as the handler returns: the process ends by this signal
}

void HoldSlot(TempSlot& slot, int dirFd, const std::string& name) {
    slot.dirFd = dirFd;
    const std::size_t n = std::min(name.size(), sizeof slot.name - 1);
    std::memcpy(slot.name, name.data(), n);
    slot.name[n] = '\0';
    slot.state.store(kSlotHeld, std::memory_order_release);
}

void ReleaseSlot(TempSlot& slot) {
    int held = kSlotHeld;
    if (slot.state.compare_exchange_strong(held, kSlotFree)) return;
    // The handler has the slot: the process is ending, and the file must
    // not be touched under it.
    for (;;) pause();
}

// The handler is in place while the run writes. A signal the caller ignores
// (nohup, a background job) stays ignored.
class SignalGuard {
public:
    SignalGuard() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction action {};
            action.sa_handler = &RemoveTemporariesAndDie;
            sigemptyset(&action.sa_mask);
            for (int s : kSignals) sigaddset(&action.sa_mask, s);
            sigaction(kSignals[i], nullptr, &old_[i]);
            if (old_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
        }
    }
    ~SignalGuard() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[std::size(kSignals)] {};
};

// ---------------------------------------------------------------------------
// Names of temporary files: ".NAME.en4-PID-N".

constexpr const char kTempMark[] = ".en4-";

std::string TempName(const std::string& name, unsigned counter) {
    const std::string suffix = kTempMark + std::to_string(getpid()) + "-" + std::to_string(counter);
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

// Removes, once per folder written to, the temporary files that runs killed
// outright (SIGKILL, a crash) left there: ours, regular, and made by a
// process that no longer exists.
class LeftoverSweep {
public:
    void Sweep(int dirFd) {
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

private:
    std::mutex mutex_;
    std::set<std::pair<dev_t, ino_t>> swept_;
};

// ---------------------------------------------------------------------------

struct Job {
    std::string input;  // path as found
    fs::path output;    // relative to the output folder
    std::string error;  // set when the job fails before converting
    enum class State { kPending, kConverted, kSkipped, kFailed } state = State::kPending;
    bool outputFailed = false;  // the failure is the output's
    int outputErrno = 0;
};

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

void AddFile(const std::string& input, fs::path output, const std::string& extension, std::vector<Job>& jobs) {
    Job job;
    job.input = input;
    job.output = std::move(output.replace_extension(extension));
    if (!SafeRelative(job.output)) job.error = "no file name to make an output name from";
    jobs.push_back(std::move(job));
}

// Every file under dir. Each entry's type is looked at before anything is
// opened: a FIFO, socket or device is counted as skipped and never opened; a
// linked folder is not followed (no loops), the output folder not entered.
// A folder that cannot be read is a failure of its own, and the walk goes
// on with the rest.
void Walk(const fs::path& dir, const fs::path& rel, const std::optional<FileId>& out,
          const std::string& extension, std::vector<Job>& found) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (IsTempName(name)) continue;  // an output being written, or left by a killed run
        std::error_code te;
        fs::file_type type = entry.symlink_status(te).type();
        if (type == fs::file_type::symlink) {
            const fs::file_status target = entry.status(te);
            if (fs::is_directory(target)) continue;
            // A dangling link goes on as a file: opening it says why it fails.
            type = te ? fs::file_type::not_found : target.type();
        }
        if (type == fs::file_type::directory) {
            FileId id;
            if (out && IdOf(entry.path(), id) && id == *out) continue;
            Walk(entry.path(), rel / name, out, extension, found);
            continue;
        }
        if (type == fs::file_type::fifo || type == fs::file_type::socket || type == fs::file_type::block ||
            type == fs::file_type::character) {
            Job job;
            job.input = entry.path().string();
            job.state = Job::State::kSkipped;
            found.push_back(std::move(job));
            continue;
        }
        AddFile(entry.path().string(), rel / name, extension, found);
    }
    if (ec) {
        Job job;
        job.input = dir.string();
        job.error = ec.message();
        found.push_back(std::move(job));
    }
}

void Collect(const std::string& arg, const std::optional<FileId>& out, const std::string& extension,
             std::vector<Job>& jobs) {
    struct stat st {};
    if (stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        AddFile(arg, fs::path(arg).filename(), extension, jobs);
        return;
    }
    std::vector<Job> found;
    Walk(arg, fs::path(), out, extension, found);
    std::sort(found.begin(), found.end(), [](const Job& a, const Job& b) { return a.input < b.input; });
    for (Job& j : found) jobs.push_back(std::move(j));
}

// The output file of one job while it is written: a temporary file beside
// its final name, written and renamed into place only once the whole view
// is in it. A failed or skipped conversion leaves
// nothing, a reader never sees a half-written output under the final name,
// and whatever the folder held under that name (a link, a FIFO, a device)
// is replaced, never opened.
class PendingOutput {
public:
    PendingOutput(TempSlot& slot, LeftoverSweep* sweep) : slot_(slot), sweep_(sweep) {}
    ~PendingOutput() { Discard(); }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // The descriptor, or -1 with errno set.
    int Create(int dirFd, const fs::path& rel) {
        std::string reason;
        return Create(dirFd, rel, reason) ? fd_ : -1;
    }

    // Opens the folder of rel under the folder open as dirFd, making the
    // folders on the way, and creates the temporary file there. No
    // component may be a symbolic link, so the file lands inside the output
    // folder whatever the folder already holds.
    bool Create(int dirFd, const fs::path& rel, std::string& reason) {
        std::vector<std::string> parts;
        for (const fs::path& part : rel) parts.push_back(part.string());
        int fd = dup(dirFd);
        if (fd < 0) return Fail(reason);
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            if (mkdirat(fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
                const int err = errno;
                close(fd);
                return Fail(reason, err);
            }
            const int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int err = errno;
            close(fd);
            if (next < 0) return Fail(reason, err);
            fd = next;
        }
        dirFd_ = fd;
        name_ = parts.back();
        if (sweep_ != nullptr) sweep_->Sweep(dirFd_);
        // The name starts with a dot and holds the process and a counter: it
        // is never an input's output name, the walk passes over it, and
        // O_EXCL makes it ours alone. It is published for the signal handler
        // before the file exists.
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp_ = TempName(name_, counter.fetch_add(1));
            HoldSlot(slot_, dirFd_, temp_);
            fd_ = openat(dirFd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ >= 0) return true;
            const int err = errno;
            ReleaseSlot(slot_);
            temp_.clear();
            if (err != EEXIST) return Fail(reason, err);
        }
        return Fail(reason, EEXIST);
    }

    // Closes the temporary file, all of whose bytes the output has written,
    // and renames it to the final name; not when the final name is the input
    // itself. Every reader, and a rerun after the process is killed in any
    // way, sees the output whole or not at all. There is no fsync: outliving
    // a power cut would cost a disk flush per file, more than converting a
    // small document, and batch conversion promises no more than the kernel
    // keeps.
    bool Commit(const FileId* input, std::string& reason) {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) return Fail(reason);
        struct stat st {};
        if (input != nullptr && fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            FileId{st.st_dev, st.st_ino} == *input) {
            reason = "is the input itself, and is not replaced";
            return false;
        }
        if (renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0) return Fail(reason);
        ReleaseSlot(slot_);
        temp_.clear();
        return true;
    }

    // Removes the temporary file, if any.
    void Discard() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (!temp_.empty()) {
            unlinkat(dirFd_, temp_.c_str(), 0);
            ReleaseSlot(slot_);
            temp_.clear();
        }
        if (dirFd_ >= 0) close(dirFd_);
        dirFd_ = -1;
    }

    int error() const { return error_; }
    int fd() const { return fd_; }

private:
    bool Fail(std::string& reason, int error = errno) {
        reason = std::strerror(error);
        error_ = error;
        errno = error;
        return false;
    }

    TempSlot& slot_;
    LeftoverSweep* sweep_;
    int dirFd_ = -1;
    int fd_ = -1;
    int error_ = 0;
    std::string name_;
    std::string temp_;
};

// An output failure that every later file would meet too.
bool FailsEveryFile(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS; }

// Converts one job into its output file. The state it ends in, with
// job.error set on failure.
Job::State RunJob(const Context& ctx, const ModeInfo& mode, int dirFd, const std::string& outDir, TempSlot& slot,
                  LeftoverSweep& sweep, Job& job) {
    const std::string shownOutput = ShowName((fs::path(outDir) / job.output).string());
    auto outputFailure = [&](const std::string& reason, int error) {
        job.error = shownOutput + ": " + reason;
        job.outputFailed = true;
        job.outputErrno = error;
        return Job::State::kFailed;
    };
    // An output that is the input itself (-o DIR DIR/notes.txt, or a link
    // to the input named like its output) is refused before anything is
    // read: the rename would destroy the document.
    FileId input;
    const bool known = IdOf(job.input, input);
    struct stat st {};
    if (known && fstatat(dirFd, job.output.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileId{st.st_dev, st.st_ino} == input) {
        return outputFailure("is the input itself, and is not replaced", 0);
    }
    // The output file is made when the view writes its first byte, or at the
    // flush of an empty view: a file of another format, or one that cannot
    // be read, leaves nothing.
    PendingOutput pending(slot, &sweep);
    Output out([&] { return pending.Create(dirFd, job.output); });
    const std::string title = fs::path(job.input).filename().string();
    Result r = Convert(ctx, job.input, title, mode, out);
    switch (r.outcome) {
    case Outcome::kConverted: break;
    case Outcome::kNotThisFormat: return Job::State::kSkipped;
    default:
        job.error = r.reason;
        return Job::State::kFailed;
    }
    if (!out.Flush()) return outputFailure(std::strerror(out.error()), out.error());
    std::string reason;
    if (!pending.Commit(known ? &input : nullptr, reason)) return outputFailure(reason, pending.error());
    return Job::State::kConverted;
}

void Message(const std::string& name, const std::string& problem) {
    std::fprintf(stderr, "en4: %s: %s\n", ShowName(name).c_str(), problem.c_str());
}

// The output folder, made if need be, open, and able to take a file: what
// would fail every output is told once, with its own reason, before any
// document is read. -1 after the message.
int OpenOutputFolder(const std::string& outDir) {
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec) {
        Message(outDir, ec.message());
        return -1;
    }
    const int dirFd = open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        Message(outDir, std::strerror(errno));
        return -1;
    }
    // A file that cannot be made (a read-only file system, no permission)
    // or cannot take a byte (a full disk) fails every output alike.
    std::string reason;
    PendingOutput probe(gTempSlots[0], nullptr);
    bool ok = probe.Create(dirFd, "en4-check", reason);
    if (ok) {
        for (;;) {
            if (write(probe.fd(), "\n", 1) == 1) break;
            if (errno == EINTR) continue;
            reason = std::strerror(errno);
            ok = false;
            break;
        }
    }
    probe.Discard();
    if (!ok) {
        Message(outDir, reason);
        close(dirFd);
        return -1;
    }
    return dirFd;
}

}  // namespace

BatchSummary RunBatch(const Context& ctx, const ModeInfo& mode, const std::vector<std::string>& inputs,
                      const std::string& outDir, const std::string& extension, int jobs) {
    BatchSummary summary;
    // The output folder is never read as input: a folder named that is it,
    // or lies inside it, is refused before anything is done; one that holds
    // it is walked without it.
    FileId outId;
    if (IdOf(outDir, outId)) {
        for (const std::string& arg : inputs) {
            struct stat st {};
            if (stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && InsideFolder(arg, outId)) {
                summary.usageError = arg + " is the output folder or lies inside it; its files are not read as input";
                return summary;
            }
        }
    }

    SignalGuard signals;
    LeftoverSweep sweep;
    const int dirFd = OpenOutputFolder(outDir);
    if (dirFd < 0) {
        summary.outputFailed = true;
        return summary;
    }
    summary.ran = true;
    struct stat outStat {};
    std::optional<FileId> out;
    if (fstat(dirFd, &outStat) == 0) out = FileId{outStat.st_dev, outStat.st_ino};

    std::vector<Job> work;
    for (const std::string& arg : inputs) Collect(arg, out, extension, work);

    // Two inputs may not write one output: the later one fails.
    std::map<std::string, std::size_t> claimed;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (!work[i].error.empty() || work[i].state != Job::State::kPending) continue;
        auto [at, fresh] = claimed.emplace(work[i].output.string(), i);
        if (!fresh) {
            work[i].error = "output " + ShowName(work[i].output.string()) + " already comes from " +
                            ShowName(work[at->second].input);
        }
    }

    const bool progress = isatty(STDERR_FILENO) != 0;
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    int stopError = 0;
    int done = 0;

    auto worker = [&](int w) {
        while (!stop.load()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= work.size()) return;
            Job& job = work[i];
            if (!job.error.empty()) {
                job.state = Job::State::kFailed;
            } else if (job.state == Job::State::kPending) {
                job.state = RunJob(ctx, mode, dirFd, outDir, gTempSlots[w], sweep, job);
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            if (job.state == Job::State::kConverted) ++summary.converted;
            if (job.state == Job::State::kSkipped) ++summary.skipped;
            if (job.state == Job::State::kFailed) ++summary.failed;
            if (job.outputFailed) summary.outputFailed = true;
            if (FailsEveryFile(job.outputErrno) && !stop.exchange(true)) stopError = job.outputErrno;
            if (progress) {
                std::fprintf(stderr, "\ren4: %d/%zu files: %d converted, %d skipped, %d failed", done, work.size(),
                             summary.converted, summary.skipped, summary.failed);
                std::fflush(stderr);
            }
        }
    };

    const int threads = std::clamp(jobs, 1, std::max(1, std::min<int>(kMaxWorkers, static_cast<int>(work.size()))));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
    worker(0);
    for (std::thread& t : pool) t.join();
    close(dirFd);

    // Files never started after a stop are not converted: failed.
    int notStarted = 0;
    for (const Job& job : work) notStarted += job.state == Job::State::kPending ? 1 : 0;
    summary.failed += notStarted;

    if (progress && !work.empty()) std::fprintf(stderr, "\r\033[K");
    for (const Job& job : work) {
        if (job.state == Job::State::kFailed) Message(job.input, job.error);
    }
    if (stopError != 0) {
        Message(outDir, std::string(std::strerror(stopError)) + ": stopped, " + std::to_string(notStarted) +
                            (notStarted == 1 ? " file" : " files") + " not converted");
    }
    return summary;
}

}  // namespace en4
