#include "en4/batch.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "batch/batch.h"

namespace en4 {

using namespace convert;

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

struct TempSlot final : batch::TempWatch {
    std::atomic<int> state{kSlotFree};
    int dirFd = -1;
    char name[NAME_MAX + 1] = {};

    void Hold(int fd, const std::string& temp) override {
        dirFd = fd;
        const std::size_t n = std::min(temp.size(), sizeof name - 1);
        std::memcpy(name, temp.data(), n);
        name[n] = '\0';
        state.store(kSlotHeld, std::memory_order_release);
    }

    void Release() override {
        int held = kSlotHeld;
        if (state.compare_exchange_strong(held, kSlotFree)) return;
        // The handler has the slot: the process is ending, and the file must
        // not be touched under it.
        for (;;) pause();
    }
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// One slot for each worker, and two for the report and the PREMIS document.
constexpr int kReportSlot = kMaxWorkers;
TempSlot gTempSlots[kMaxWorkers + 2];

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

void Message(const std::string& shown, const std::string& problem) {
    std::fprintf(stderr, "en4: %s: %s\n", shown.c_str(), problem.c_str());
}

}  // namespace

BatchSummary RunBatch(const Context& ctx, const ModeInfo& mode, const std::vector<std::string>& inputs,
                      const std::string& outDir, const std::string& extension, int jobs,
                      const BatchOptions& options) {
    BatchSummary summary;
    SignalGuard signals;
    batch::OutputFolder folder;
    std::vector<batch::Job> work;
    std::string reason;
    // The sources and the report's names are refused by the rule of the
    // outputs before anything is made, and the output folder checked
    // before any document is read.
    switch (batch::PlanRun(inputs, outDir, extension, options.report, options.premis, folder, work, reason,
                           &gTempSlots[0])) {
    case batch::kPlanned: break;
    case batch::kPlanUsage: summary.usageError = reason; return summary;
    case batch::kPlanFolderFailed:
        Message(ShowName(outDir), reason);
        summary.summary.outputFailed = true;
        return summary;
    }
    batch::LeftoverSweep sweep;
    batch::Report report;
    if (!options.report.empty() || !options.premis.empty()) {
        batch::RunSettings settings;
        settings.mode = mode.name;
        settings.codePage = ctx.codePage.name();
        settings.maxOutput = ctx.budget.maxOutput;
        settings.maxMemory = ctx.budget.maxHeld;
        settings.strict = options.strict;
        settings.any = options.job.any;
        std::string where;
        if (!report.Open(options.report, options.premis, batch::ModuleVersion(ctx), settings, where, reason,
                         &gTempSlots[kReportSlot], &gTempSlots[kReportSlot + 1], &sweep)) {
            Message(ShowName(where), reason);
            summary.summary.outputFailed = true;
            return summary;
        }
    }
    summary.ran = true;
    batch::JobOptions jobOptions = options.job;
    jobOptions.fixity = jobOptions.fixity || report.active();

    const bool progress = isatty(STDERR_FILENO) != 0;
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    int stopError = 0;
    std::atomic<int> done{0};
    std::atomic<int> counts[4] = {};  // by batch::State, for the progress line
    // Whose record is out; each written by the one worker that took the
    // job, read after the pool is joined.
    std::vector<char> reported(work.size(), 0);

    const int threads = std::clamp(jobs, 1, std::max(1, std::min<int>(kMaxWorkers, static_cast<int>(work.size()))));
    // Each thread takes a run of neighbouring jobs at a time, most often of
    // one folder: threads that name files in one folder at once wait on its
    // lock in the kernel. Short enough that the threads end together, and
    // that the runs in hand stay well inside the report's window.
    std::size_t run = work.size() / (static_cast<std::size_t>(threads) * 16);
    if (report.active()) run = std::min(run, report.window() / (4 * static_cast<std::size_t>(threads)));
    run = std::clamp<std::size_t>(run, 1, 128);

    auto worker = [&](int w) {
        batch::FolderCache folders;
        std::size_t claimed = 0;
        std::size_t end = 0;
        while (!stop.load()) {
            if (claimed == end) {
                claimed = next.fetch_add(run);
                if (claimed >= work.size()) return;
                end = std::min(work.size(), claimed + run);
            }
            const std::size_t i = claimed++;
            // The records go out in the order of the jobs: no job starts
            // far ahead of the oldest one still running, so what waits to
            // be written stays within the report's window.
            if (!report.WaitForRoom(i)) return;
            batch::Job& job = work[i];
            int jobStop = 0;
            // Jobs the plan decided (skipped entries, names claimed twice)
            // are only counted.
            if (job.state == batch::State::kPending) {
                const batch::Outcome outcome =
                    batch::RunJob(ctx, mode, folder, job.input, job.output, &gTempSlots[w], &sweep, jobOptions,
                                  &folders, job.regular);
                batch::Record(job, outcome);
                jobStop = batch::StopError(outcome);
                report.Add(i, job, &outcome, outDir);
            } else {
                report.Add(i, job, nullptr, outDir);
            }
            reported[i] = 1;
            const int finished = done.fetch_add(1) + 1;
            counts[static_cast<int>(job.state)].fetch_add(1);
            if (jobStop != 0) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!stop.exchange(true)) {
                    stopError = jobStop;
                    report.Stop();
                }
            }
            // Only a terminal's progress line takes the lock on every file.
            if (progress) {
                std::lock_guard<std::mutex> lock(mutex);
                std::fprintf(stderr, "\ren4: %d/%zu files: %d converted, %d skipped, %d failed", finished, work.size(),
                             counts[static_cast<int>(batch::State::kConverted)].load(),
                             counts[static_cast<int>(batch::State::kSkipped)].load(),
                             counts[static_cast<int>(batch::State::kFailed)].load());
                std::fflush(stderr);
            }
        }
    };

    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
    worker(0);
    for (std::thread& t : pool) t.join();

    // Jobs a stop left unstarted are in the report too, as failed, and so
    // are the plan's own decisions past the stop.
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (reported[i] != 0) continue;
        const batch::Job& job = work[i];
        if (job.state != batch::State::kPending) {
            report.Add(i, job, nullptr, outDir);
            continue;
        }
        batch::Job left = job;
        left.state = batch::State::kFailed;
        left.reason = "not converted: the run stopped";
        report.Add(i, left, nullptr, outDir);
    }
    batch::Summary s = batch::Summarize(work, outDir, stopError, options.strict);
    if (progress && !work.empty()) std::fprintf(stderr, "\r\033[K");
    for (const std::string& m : s.messages) std::fprintf(stderr, "en4: %s\n", m.c_str());
    if (report.active()) {
        std::string where;
        if (!report.Close(where, reason)) {
            Message(ShowName(where), reason);
            s.outputFailed = true;
            s.exitStatus = batch::kExitOutputFailed;
        }
    }
    summary.summary = std::move(s);
    return summary;
}

}  // namespace en4
