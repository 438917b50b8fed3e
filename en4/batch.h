// Many documents at once: every file under the given paths is converted into
// an output folder by a pool of worker threads sharing one loaded module.
// The rules of the run are the batch engine's (batch/batch.h); what is en4's
// own is the thread pool, the removal of temporary files on a signal and the
// progress line.
#pragma once

#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/report.h"
#include "convert/convert.h"

namespace en4 {

struct BatchSummary {
    bool ran = false;        // false: refused before any file (a message is out)
    std::string usageError;  // set when the arguments themselves are refused
    batch::Summary summary;  // the engine's, for a run that ran
};

// Converts the files named and the files under the folders named into
// outDir, names taken from the input names with the extension changed to
// extension (".txt", ".html"); the folder structure under a named folder is
// kept. Every skipped and failed file is told on standard error after the
// run, in input order; a progress line is kept on standard error while it is
// a terminal.
struct BatchOptions {
    batch::JobOptions job;
    bool strict = false;      // a damaged document makes the exit status 5 (when it would be 0)
    std::string report;       // the JSON Lines report, or ""
    std::string premis;       // the PREMIS document, or ""
};

// With a report asked for, its names are checked against the plan first (a
// usage error over an input, an output, a folder or each other), each
// source's record is written in the walk's order as the jobs end, the
// threads keeping within the report's window, and the report renamed into
// place at the end; one that cannot be written ends the run with 1.
BatchSummary RunBatch(const convert::Context& ctx, const convert::ModeInfo& mode, const std::vector<std::string>& inputs,
                      const std::string& outDir, const std::string& extension, int jobs,
                      const BatchOptions& options = {});

}  // namespace en4
