// The record of a batch run: JSON Lines (one record per source: its size,
// SHA-256, verdict and findings, the output and its SHA-256, the status and
// why, the run and its settings, the versions of en4 and the module;
// schema/report.schema.json), and the same run as a PREMIS 3 document
// (objects with their fixity, events of format identification, validation
// and migration, en4 as the agent). Each is written to a temporary file
// beside its final name and renamed into place when the run is over, so a
// reader never sees half a report under its name.
//
// The records come in the order of the plan's jobs (the walk's order),
// whatever order the jobs end in: a record that ends early waits, in
// memory, for those before it. A host keeps that wait bounded by starting
// no job more than window() jobs past the next record to write
// (WaitForRoom).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "batch/batch.h"
#include "convert/spool.h"

namespace batch {

// The module as the report names it: "filter identity N".
std::string ModuleVersion(const convert::Context& ctx);

// en4 as the report names it: its version, and the date of the source it
// was built from (SOURCE_DATE_EPOCH at configure time, else the commit's
// date) when the build knew one: "1.0.0 of 2027-01-04T10:00:00+00:00".
std::string BuildVersion();

// A random (version 4) UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", from
// the kernel's random source.
std::string NewUuid();

// What a run was asked to do, as both documents record it.
struct RunSettings {
    std::string mode;      // "text", "html", ...
    std::string codePage;  // "CP437", or the -e given
    std::uint64_t maxOutput = 0;  // the work budget; 0: no bound
    std::uint64_t maxMemory = 0;
    bool strict = false;
    bool any = false;
};

class Report {
public:
    // How many jobs past the next record to write a host may start, by
    // default.
    static constexpr std::size_t kDefaultWindow = 1024;

    Report() = default;
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Opens the temporaries of the JSON Lines report and the PREMIS
    // document (either path may be empty: not written). False with the reason and the path it is about. Each watch (may
    // be null) is told of its temporary file, as a job's is; sweep (may be
    // null) clears each report's folder of leftovers of killed runs before
    // the temporary is made there.
    bool Open(const std::string& jsonPath, const std::string& premisPath, const std::string& moduleVersion,
              const RunSettings& settings, std::string& failedPath, std::string& reason,
              TempWatch* jsonWatch = nullptr, TempWatch* premisWatch = nullptr, LeftoverSweep* sweep = nullptr);
    bool active() const { return json_ != nullptr || premis_ != nullptr; }
    // The run's identifier, "urn:uuid:..." (made by Open).
    const std::string& runId() const { return runId_; }

    // The record of job number index of the plan, given exactly once for
    // each; outcome null for a job the plan decided (a FIFO, a name claimed
    // twice), whose input was never opened. Safe from many threads: written
    // at once when every record before it is, else kept until they are.
    void Add(std::size_t index, const Job& job, const Outcome* outcome, const std::string& outDir);

    // The index of the next record to write: every one before it is out.
    std::size_t next() const;
    std::size_t window() const { return window_; }
    void SetWindow(std::size_t window) { window_ = window == 0 ? 1 : window; }

    // Blocks while job index lies window() or more past next(); false,
    // without waiting, once Stop() has been called (the job is not to be
    // started). True at once when no report is written.
    bool WaitForRoom(std::size_t index);
    // Ends every wait: the run has stopped.
    void Stop();

    // Clears the folder of each document still open of leftovers (the
    // hosts that sweep once the run is over).
    void SweepFolders(LeftoverSweep& sweep);

    // Writes what is kept, in order, ends both documents and renames them
    // into place. False with the reason and the path.
    bool Close(std::string& failedPath, std::string& reason);

private:
    struct Pending {
        std::string path;
        int dirFd = -1;     // the folder it goes in
        std::string name;   // its final name there
        std::string temp;   // the temporary's name there, while there is one
        std::FILE* file = nullptr;
        TempWatch* watch = nullptr;
    };
    // A record that waits for those before it.
    struct Held {
        Job job;
        std::unique_ptr<Outcome> outcome;
        std::string outDir;
        std::string when;
    };
    static bool Create(Pending& p, const std::string& path, LeftoverSweep* sweep, std::string& reason);
    static bool Finish(Pending& p, std::string& reason);
    static void Discard(Pending& p);
    void Write(const Held& held);  // with mutex_ held
    void WriteJson(const Held& held);
    void WritePremis(const Held& held);

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t window_ = kDefaultWindow;
    std::size_t next_ = 0;
    bool stopped_ = false;
    std::map<std::size_t, Held> held_;
    std::string moduleVersion_;
    RunSettings settings_;
    std::string runId_;
    std::string runJson_;      // the run's object in every JSON line
    std::string runDetail_;    // the settings as the PREMIS migration event tells them
    Pending jsonFile_, premisFile_;
    std::FILE* json_ = nullptr;
    std::FILE* premis_ = nullptr;
    std::unique_ptr<convert::Spool> events_;  // the PREMIS events, after every object once the run is over
    std::uint64_t eventCount_ = 0;
    bool writeFailed_ = false;
};

// How a name is written into the report and the PREMIS document: as text,
// and, when that text cannot give back its bytes (a byte that is not
// well-formed UTF-8, which becomes U+FFFD, or a control character or
// U+FFFE or U+FFFF, which XML cannot hold), its bytes in base64 beside it.
// Empty when the text is the name.
std::string RawName(const std::string& name);

}  // namespace batch
