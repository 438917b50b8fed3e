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

// Writes data at rel under the folder open as dirFd, making the folders on
// the way. No component may be a symbolic link, so the file lands inside the
// output folder whatever the folder already holds.
bool WriteBelow(int dirFd, const fs::path& rel, const std::string& data, std::string& reason) {
    std::vector<std::string> parts;
    for (const fs::path& part : rel) parts.push_back(part.string());
    int fd = dup(dirFd);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (mkdirat(fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
            reason = std::strerror(errno);
            close(fd);
            return false;
        }
        const int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        close(fd);
        if (next < 0) {
            reason = std::strerror(err);
            return false;
        }
        fd = next;
    }
    const int out = openat(fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int err = errno;
    close(fd);
    if (out < 0) {
        reason = std::strerror(err);
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(out, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = std::strerror(errno);
            close(out);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(out) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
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
                const std::string title = fs::path(job.input).filename().string();
                Result r = Convert(ctx, job.input, title, mode);
                switch (r.outcome) {
                case Outcome::kConverted:
                    job.state = WriteBelow(dirFd, job.output, r.output, job.error) ? Job::State::kConverted
                                                                                  : Job::State::kFailed;
                    if (job.state == Job::State::kFailed) {
                        job.error = (fs::path(outDir) / job.output).string() + ": " + job.error;
                    }
                    break;
                case Outcome::kNotThisFormat: job.state = Job::State::kSkipped; break;
                default:
                    job.state = Job::State::kFailed;
                    job.error = r.reason;
                    break;
                }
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
