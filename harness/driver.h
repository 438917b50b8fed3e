// Drives one document through the module's entry points, in the host's
// order, and hands every output call to a Listener.
#pragma once

#include <string>

#include "harness/entries.h"
#include "harness/listener.h"

namespace harness {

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

// The output routines of a host that hands every call of a document to a
// Listener, for hosts that drive the entry points by hand. Register() sets
// the user values and the nine routines in a record; every call is checked
// to carry the user values registered. While the object lives it receives
// the calls made on its thread (an inner one takes over until it ends), so
// it must outlive the reads.
class OutputRoutes {
public:
    // stopAtBreaks: SOBreakOut answers SO_BREAK_STOP at paragraph breaks.
    OutputRoutes(Listener& listener, bool stopAtBreaks);
    ~OutputRoutes();
    OutputRoutes(const OutputRoutes&) = delete;
    OutputRoutes& operator=(const OutputRoutes&) = delete;

    void Register(const Entries& entries, En4Proc* proc);
    // An output call came with user values other than the registered ones.
    bool mismatch() const { return mismatch_; }

private:
    friend struct Routines;
    Listener& listener_;
    bool stopAtBreaks_;
    bool mismatch_ = false;
    int token_ = 0;
    OutputRoutes* outer_;
};

// Opens the document and closes it again, reading nothing past what
// VwStreamOpen needs: whether the module takes the file (kDone), and
// otherwise why not. No output call reaches any listener.
DriveStatus ProbeDocument(const Entries& entries, HostFile* file);

const char* DescribeStatus(DriveStatus status);

}  // namespace harness
