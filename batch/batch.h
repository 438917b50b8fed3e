// The batch engine: many documents converted into an output folder, one job
// at a time, with the rules every batch host of ours keeps (en4 -o on its
// threads, enable4.batch on Dask workers): the walk and its order, the
// output names and who claims them, what is never read as input, the probe
// of the output folder, the temporary file renamed into place, what is never
// written over, the stop on a full disk, the summary and the exit status.
//
// It starts no thread. A host may run jobs from many threads at once: every
// call below is safe so, given its own TempWatch per thread.
#pragma once

#include <atomic>
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "identify/identify.h"

namespace batch {

enum class State { kPending, kConverted, kSkipped, kFailed };

// One input of the run and the output it makes.
struct Job {
    std::string input;   // the path as found: as given, or below a folder given
    std::string output;  // below the output folder, plain components only
    State state = State::kPending;  // kSkipped or kFailed already when planned
    std::string reason;  // why it is skipped or failed, without its name
    bool outputFailed = false;  // the failure is its output's
    bool reached = false;       // its output's folder was opened to write in
    bool regular = false;       // the plan looked at its type: a regular file
    // Converted, but damaged: the finding told after the run.
    std::string damage;
};

// Told of each temporary file before it exists and after it is gone or
// renamed, so that a host can remove it when the process is interrupted
// (en4's signal handler). Hold is called before the file is made, Release
// after; never two Holds without a Release between.
class TempWatch {
public:
    virtual void Hold(int dirFd, const std::string& name) = 0;
    virtual void Release() = 0;

protected:
    ~TempWatch() = default;
};

// A fresh name for a temporary file beside name, ".NAME.en4-PID-N": it
// starts with a dot and holds the process and a counter, so it is never an
// input's output name, a walk passes over it and the sweep of a later run
// knows it for a leftover once its process is gone. Cut to fit a file name.
std::string NewTempName(const std::string& name);

// A source folder that is the output folder or lies inside it is refused
// before anything is made: its files would be read back as input, and an
// output could replace one. The usage error, or empty.
std::string RefusedSource(const std::vector<std::string>& sources, const std::string& outDir);

// The output folder of a run, open.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Makes the folder if need be, opens it and checks that it can take a
    // file: what would fail every output (not a folder, no permission, a
    // read-only file system, a full disk) is found here, before any
    // document is read. false with the reason.
    bool Open(const std::string& path, std::string& reason, TempWatch* watch = nullptr);
    // Opens a folder that a run made already, as a worker of it does; shown:
    // the name the run was given, which messages show (path may be its
    // absolute form). No probe.
    bool OpenMade(const std::string& path, const std::string& shown, std::string& reason);

    int fd() const { return fd_; }
    // The errno of a failed Open or OpenMade.
    int error() const { return error_; }
    const std::string& shown() const { return shown_; }
    dev_t dev() const { return dev_; }
    ino_t ino() const { return ino_; }
    // Outputs may be made without a name, then named once whole.
    bool unnamedFiles() const { return unnamedFiles_; }
    // Such a file is named from its own descriptor (linkat's AT_EMPTY_PATH,
    // which kernels since 6.10 allow the file's opener) until the kernel
    // refuses that once; then through its link in /proc. Any thread of the
    // run may learn it.
    bool emptyPathLinks() const { return emptyPathLinks_.load(std::memory_order_relaxed); }
    void RefuseEmptyPathLinks() const { emptyPathLinks_.store(false, std::memory_order_relaxed); }

private:
    bool Adopt(int fd, std::string& reason);
    bool Fail(std::string& reason, int error);
    int fd_ = -1;
    int error_ = 0;
    std::string shown_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool unnamedFiles_ = false;
    mutable std::atomic<bool> emptyPathLinks_{true};
};

// Every job of the run, in the order its messages are told: the sources in
// the order given, the files under a folder sorted by path. Under a folder
// each entry's type is looked at before anything is opened: FIFOs, sockets
// and devices are skipped unopened, linked folders not followed, the output
// folder not entered, temporary files of any run not taken. A folder that
// cannot be read fails on its own and the walk goes on. A job with no
// output name, or whose output a job before it claims, fails here.
std::vector<Job> Plan(const std::vector<std::string>& sources, const OutputFolder& out,
                      const std::string& extension);

// The report and the PREMIS document follow the rule of the outputs: never
// over an input of the run (a file of the plan, a skipped FIFO included),
// never over an output the run names, never over a folder, and the two not
// one file. A place is compared by its device and inode where a file is
// there, else by its path with the folder resolved. Called once the plan is
// made, before any document is read; either path may be empty. The usage
// error, naming the file, or empty.
std::string RefusedReportFiles(const std::vector<Job>& jobs, const OutputFolder& out, const std::string& report,
                               const std::string& premis);

// The start of a run, in the order that leaves nothing behind a refusal:
// the sources checked (RefusedSource), the plan made (an output folder that
// is there already left out of the walk), the report's names checked
// against it (RefusedReportFiles), and only then the output folder made and
// probed (OutputFolder::Open, watch told of its probe). kPlanned with jobs
// and folder open; kPlanUsage with the usage error in message;
// kPlanFolderFailed with the folder's reason in message.
enum PlanResult { kPlanned, kPlanUsage, kPlanFolderFailed };
PlanResult PlanRun(const std::vector<std::string>& sources, const std::string& outDir, const std::string& extension,
                   const std::string& report, const std::string& premis, OutputFolder& folder,
                   std::vector<Job>& jobs, std::string& message, TempWatch* watch = nullptr);

// Removes, once per folder, the temporary files that runs killed outright
// (SIGKILL, a crash) left: ours, regular, and made by a process that no
// longer exists on this machine.
class LeftoverSweep {
public:
    void Sweep(int dirFd);
    // The folders of the jobs whose output folder was reached, below out,
    // opened without following a link.
    void SweepReached(const OutputFolder& out, const std::vector<Job>& jobs);

private:
    std::mutex mutex_;
    std::set<std::pair<dev_t, ino_t>> swept_;
};

// The output folder last written to by one thread, kept open for the next
// output into it: a run of files into one folder opens it once, and the
// names of its temporary files come from here. Each thread that runs jobs
// holds its own; it is never shared, so no lock is taken per file.
class FolderCache {
public:
    FolderCache();
    ~FolderCache();
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;

    // The folder below out (a relative path of plain components, "" for
    // out itself), made where missing, each part opened without following
    // a link; swept of leftovers when it is first opened. Owned by the
    // cache: valid until the next Open. -1 with errno set.
    int Open(const OutputFolder& out, const std::filesystem::path& folder, LeftoverSweep* sweep);

    // A fresh name for a temporary file beside name: ".NAME.en4-PID-N".
    std::string TempName(const std::string& name);

private:
    pid_t pid_;
    unsigned counter_ = 0;
    int root_ = -1;
    int fd_ = -1;
    std::string key_;
    int sweptRoot_ = -1;
};

// How a run treats what the identification finds.
struct JobOptions {
    bool any = false;     // convert an implausible file too, as the module takes it
    bool fixity = false;  // read every byte of each source (its SHA-256) and hash each output, for a report
};

struct Outcome {
    State state = State::kFailed;
    std::string reason;         // for kSkipped and kFailed; an output's failure names the output
    bool outputFailed = false;  // the failure is the output's
    int outputErrno = 0;        // its errno, 0 when none is behind it
    bool reached = false;       // the output's folder was opened
    bool identified = false;    // identity holds the verdict (the input was opened)
    identify::Identification identity;
    std::string outputSha256;   // of the output written, with JobOptions::fixity
};

// Converts input into output (below out): through a temporary file beside
// the final name, renamed into place once whole, never over the input
// itself; a file of another format or one that fails leaves nothing. The
// input is identified first: an implausible one is skipped as another
// format is (unless options.any), a damaged one converted and its first
// finding kept for the summary. watch
// (may be null) is told of the temporary file; sweep (may be null) clears
// each folder of leftovers as it is first written to.
// folders (may be null): the calling thread's cache of the folder it last
// wrote to; regular: the plan looked at the input's type (Job::regular).
Outcome RunJob(const convert::Context& ctx, const convert::ModeInfo& mode, const OutputFolder& out, const std::string& input,
               const std::string& output, TempWatch* watch, LeftoverSweep* sweep, const JobOptions& options = {},
               FolderCache* folders = nullptr, bool regular = false);

// Puts an outcome into its job.
void Record(Job& job, const Outcome& outcome);

// An output failure that every later file would meet too (a full disk, a
// quota, a read-only file system): the run stops, the files not started
// fail. The errno, or 0.
int StopError(const Outcome& outcome);

constexpr int kExitOk = 0;
constexpr int kExitOutputFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreadable = 3;
constexpr int kExitDamaged = 5;  // with --strict: a document converted was damaged

struct Summary {
    int converted = 0;
    int skipped = 0;
    int failed = 0;  // jobs not started after a stop included
    int damaged = 0; // of the converted
    bool outputFailed = false;
    // Every skipped and failed file, "NAME: reason", in the order of the
    // jobs, then the stop of the run if it stopped; names shown escaped.
    // A host puts its own name before each.
    std::vector<std::string> messages;
    int exitStatus = kExitOk;
};

// The summary of the jobs after the run; stopError: StopError of the
// outcome that stopped it, 0 if none did. strict: a damaged document makes
// an exit status of 0 kExitDamaged. A damaged document's line is
// "NAME: its first finding".
Summary Summarize(const std::vector<Job>& jobs, const std::string& outDir, int stopError, bool strict = false);

// An output that could not be written outweighs an input that could not be
// read.
int ExitStatus(int failed, bool outputFailed);

// "converted C, skipped S, failed F", the line that ends a run, with
// "converted C (D damaged)" when D of them were damaged.
std::string SummaryLine(const Summary& summary);

}  // namespace batch
