// The record of a batch run, written as each job ends: JSON Lines (one
// record per source: its size, SHA-256, verdict and findings, the output
// and its SHA-256, the status and why, the versions of en4 and the module;
// schema/report.schema.json), and the same run as a PREMIS 3 document
// (objects with their fixity, events of format identification, validation
// and migration, en4 as the agent). Each is written to a temporary file
// beside its final name and renamed into place when the run is over, so a
// reader never sees half a report under its name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "batch/batch.h"
#include "convert/spool.h"

namespace batch {

// en4's version and the module's: "1.0.0", "filter identity N, built DATE TIME".
std::string ModuleVersion(const convert::Context& ctx);

class Report {
public:
    Report() = default;
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Opens the temporaries of the JSON Lines report and the PREMIS
    // document (either path may be empty: not written). False with the
    // reason and the path it is about. Each watch (may be null) is told of
    // its temporary file, as a job's is.
    bool Open(const std::string& jsonPath, const std::string& premisPath, const std::string& moduleVersion,
              std::string& failedPath, std::string& reason, TempWatch* jsonWatch = nullptr,
              TempWatch* premisWatch = nullptr);
    bool active() const { return json_ != nullptr || premis_ != nullptr; }

    // One source's record; outcome null for a job the plan decided (a FIFO,
    // a name claimed twice), whose input was never opened. Safe from many
    // threads; written at once.
    void Add(const Job& job, const Outcome* outcome, const std::string& outDir);

    // Ends both documents and renames them into place. False with the
    // reason and the path.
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
    static bool Create(Pending& p, const std::string& path, std::string& reason);
    static bool Finish(Pending& p, std::string& reason);
    static void Discard(Pending& p);
    void AddPremis(const Job& job, const Outcome* outcome, const std::string& output, const std::string& when);

    std::mutex mutex_;
    std::string moduleVersion_;
    Pending jsonFile_, premisFile_;
    std::FILE* json_ = nullptr;
    std::FILE* premis_ = nullptr;
    std::unique_ptr<convert::Spool> events_;  // the PREMIS events, after every object once the run is over
    std::uint64_t eventCount_ = 0;
    bool writeFailed_ = false;
    int writeErrno_ = 0;
};

}  // namespace batch
