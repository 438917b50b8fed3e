#include "en4/batch.h"

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace en4 {

namespace fs = std::filesystem;

namespace {

struct Job {
    std::string input;   // path as found
    fs::path output;     // relative to the output folder
    std::string error;   // set when the job fails before converting
    enum class State { kPending, kConverted, kSkipped, kFailed } state = State::kPending;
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

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

void Collect(const std::string& arg, const fs::path& outDir, const std::string& extension, std::vector<Job>& jobs) {
    std::error_code ec;
    const fs::path root(arg);
    if (!fs::is_directory(root, ec)) {
        Job job;
        job.input = arg;
        job.output = fs::path(root.filename()).replace_extension(extension);
        if (!SafeRelative(job.output)) job.error = "no file name to make an output name from";
        jobs.push_back(std::move(job));
        return;
    }
    std::vector<Job> found;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) {
        Job job;
        job.input = arg;
        job.error = ec.message();
        jobs.push_back(std::move(job));
        return;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::error_code e2;
        if (entry.is_directory(e2)) {
            // The output folder is not read back as input; linked folders
            // are not followed (no loops), only real ones are walked.
            if (!entry.is_symlink(e2) && SameFile(entry.path(), outDir)) it.disable_recursion_pending();
            continue;
        }
        Job job;
        job.input = entry.path().string();
        job.output = entry.path().lexically_relative(root).replace_extension(extension);
        if (!SafeRelative(job.output)) job.error = "no file name to make an output name from";
        found.push_back(std::move(job));
    }
    if (ec) {
        Job job;
        job.input = arg;
        job.error = ec.message();
        found.push_back(std::move(job));
    }
    std::sort(found.begin(), found.end(), [](const Job& a, const Job& b) { return a.input < b.input; });
    for (Job& j : found) jobs.push_back(std::move(j));
}

// The output file of one job while it is written: a temporary file beside
// its final name, renamed into place only once the whole view is in it, so
// a failed or skipped conversion leaves nothing and a reader never sees a
// half-written output under the final name.
class PendingOutput {
public:
    ~PendingOutput() { Discard(); }

    // Opens the folder of rel under the folder open as dirFd, making the
    // folders on the way, and creates the temporary file there; the
    // descriptor, or -1 with errno set. No component may be a symbolic link,
    // so the file lands inside the output folder whatever the folder already
    // holds.
    int Create(int dirFd, const fs::path& rel) {
        std::string reason;
        return Create(dirFd, rel, reason) ? fd_ : -1;
    }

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
        // The name starts with a dot and holds the process and a counter: it
        // is never an input's output name, and O_EXCL makes it ours alone.
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp_ = "." + name_ + ".en4-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
            fd_ = openat(dirFd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0) {
            const int err = errno;
            temp_.clear();
            Fail(reason, err);
            errno = err;
            return false;
        }
        return true;
    }

    // Closes the temporary file and renames it to the final name.
    bool Commit(std::string& reason) {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) return Fail(reason);
        if (renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0) return Fail(reason);
        temp_.clear();
        return true;
    }

    // Removes the temporary file, if any.
    void Discard() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (!temp_.empty()) unlinkat(dirFd_, temp_.c_str(), 0);
        temp_.clear();
        if (dirFd_ >= 0) close(dirFd_);
        dirFd_ = -1;
    }

private:
    static bool Fail(std::string& reason, int error = errno) {
        reason = std::strerror(error);
        errno = error;
        return false;
    }

    int dirFd_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string temp_;
};

// Converts one job into its output file. The state it ends in, with
// job.error set on failure.
Job::State RunJob(const Context& ctx, Mode mode, int dirFd, const std::string& outDir, Job& job) {
    // The output file is made when the view writes its first byte, or at the
    // flush of an empty view: a file of another format, or one that cannot
    // be read, leaves nothing.
    PendingOutput pending;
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
    if (!out.Flush()) {
        job.error = (fs::path(outDir) / job.output).string() + ": " + std::strerror(out.error());
        return Job::State::kFailed;
    }
    if (!pending.Commit(job.error)) {
        job.error = (fs::path(outDir) / job.output).string() + ": " + job.error;
        return Job::State::kFailed;
    }
    return Job::State::kConverted;
}

}  // namespace

BatchSummary RunBatch(const Context& ctx, Mode mode, const std::vector<std::string>& inputs,
                      const std::string& outDir, const std::string& extension, int jobs) {
    BatchSummary summary;
    std::error_code ec;
    fs::create_directories(outDir, ec);
    const int dirFd = open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        std::fprintf(stderr, "en4: %s: %s\n", outDir.c_str(), std::strerror(errno));
        summary.failed = static_cast<int>(inputs.size());
        return summary;
    }

    std::vector<Job> work;
    for (const std::string& arg : inputs) Collect(arg, outDir, extension, work);

    // Two inputs may not write one output: the later one fails.
    std::map<std::string, std::size_t> claimed;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (!work[i].error.empty()) continue;
        auto [at, fresh] = claimed.emplace(work[i].output.string(), i);
        if (!fresh) work[i].error = "output " + work[i].output.string() + " already comes from " + work[at->second].input;
    }

    const bool progress = isatty(STDERR_FILENO) != 0;
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    int done = 0;

    auto worker = [&]() {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= work.size()) return;
            Job& job = work[i];
            if (job.error.empty()) {
                job.state = RunJob(ctx, mode, dirFd, outDir, job);
            } else {
                job.state = Job::State::kFailed;
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            if (job.state == Job::State::kConverted) ++summary.converted;
            if (job.state == Job::State::kSkipped) ++summary.skipped;
            if (job.state == Job::State::kFailed) ++summary.failed;
            if (progress) {
                std::fprintf(stderr, "\ren4: %d/%zu files: %d converted, %d skipped, %d failed", done, work.size(),
                             summary.converted, summary.skipped, summary.failed);
                std::fflush(stderr);
            }
        }
    };

    const int threads = std::max(1, std::min<int>(jobs, static_cast<int>(work.size())));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    close(dirFd);

    if (progress && !work.empty()) std::fprintf(stderr, "\r\033[K");
    for (const Job& job : work) {
        if (job.state == Job::State::kFailed) std::fprintf(stderr, "en4: %s: %s\n", job.input.c_str(), job.error.c_str());
    }
    return summary;
}

}  // namespace en4
