// Drives one document through the module's entry points, in the host's
// order, and hands every output call to a Listener.
#pragma once

#include <string>

#include "hostkit/entries.h"
#include "hostkit/listener.h"

namespace hostkit {

struct DriveOptions {
    bool stopAtBreaks = false; // SOBreakOut kind 1 answers 1
    bool resume = false;       // and reopen in a fresh record at every stop
};

enum class DriveStatus {
    kDone,          // the document was read to its end
    kNotThisFormat, // VwStreamOpen gave 11
    kNoRecord,      // VwAllocProc gave null
    kNoStream,      // VwLocalUp could not make the stream
    kUserMismatch,  // an output call did not carry the registered user values
};

struct DriveResult {
    DriveStatus status = DriveStatus::kDone;
    FileIdentity identity{};
    En4Save afterSection{};  // the save area right after VwStreamSection
    int reads = 0;           // VwStreamRead calls
};

DriveResult DriveDocument(const Entries& entries, HostFile* file, Listener& listener,
                          const DriveOptions& options = {});

// Opens the document and closes it again, reading nothing past what
// VwStreamOpen needs: whether the module takes the file (kDone), and
// otherwise why not. No output call reaches any listener.
DriveStatus ProbeDocument(const Entries& entries, HostFile* file);

const char* DescribeStatus(DriveStatus status);

}  // namespace hostkit
