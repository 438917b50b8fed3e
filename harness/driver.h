// Drives one document through the module's entry points, in the host's
// order, and hands every output call to a Listener.
#pragma once

#include <string>
#include <type_traits>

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
//
// SOCharOut comes once per character of the document, so for a listener of
// a final class it is a routine of its own that calls the listener's
// CharOut directly (inlined into the routine) instead of through the
// virtual table; the check of the user values is the same.
class OutputRoutes {
public:
    // stopAtBreaks: SOBreakOut answers SO_BREAK_STOP at paragraph breaks.
    OutputRoutes(Listener& listener, bool stopAtBreaks);
    template <class L>
        requires(std::is_final_v<L> && std::is_base_of_v<Listener, L>)
    OutputRoutes(L& listener, bool stopAtBreaks)
        : OutputRoutes(static_cast<Listener&>(listener), stopAtBreaks) {
        charOut_ = &DirectCharOut<L>;
    }
    ~OutputRoutes();
    OutputRoutes(const OutputRoutes&) = delete;
    OutputRoutes& operator=(const OutputRoutes&) = delete;

    void Register(const Entries& entries, En4Proc* proc);
    // An output call came with user values other than the registered ones.
    bool mismatch() const { return mismatch_; }
    Listener& listener() const { return listener_; }
    bool stopsAtBreaks() const { return stopAtBreaks_; }

private:
    friend struct Routines;

    // The routes whose calls are being made on this thread: user1 of every
    // call must be it and user2 its token_. Constant-initialized, so that
    // reading it is a plain thread-local load wherever the routine below is
    // instantiated.
    static constinit inline thread_local OutputRoutes* current_ = nullptr;

    // A call that is not this routine's own (wrong user values, or routes
    // of another listener current) goes the general way, which reports it.
    template <class L>
    static void DirectCharOut(std::int32_t ch, SOUser user1, SOUser user2) {
        OutputRoutes* r = current_;
        if (r != nullptr && user1 == r && user2 == &r->token_ && r->charOut_ == &DirectCharOut<L>) [[likely]] {
            static_cast<L&>(r->listener_).CharOut(ch);
            return;
        }
        CheckedCharOut(ch, user1, user2);
    }
    static void CheckedCharOut(std::int32_t ch, SOUser user1, SOUser user2);

    Listener& listener_;
    bool stopAtBreaks_;
    bool mismatch_ = false;
    int token_ = 0;
    OutputRoutes* outer_;
    SOCharOutFn charOut_;
};

// Drives one document with routes already made (their stopAtBreaks must be
// the options' own; resume implies it).
DriveResult DriveDocument(const Entries& entries, HostFile* file, OutputRoutes& routes,
                          const DriveOptions& options = {});

// For a listener of a final class: the same, with its characters reaching
// it directly (see OutputRoutes).
template <class L>
    requires(std::is_final_v<L> && std::is_base_of_v<Listener, L>)
DriveResult DriveDocument(const Entries& entries, HostFile* file, L& listener, const DriveOptions& options = {}) {
    OutputRoutes routes(listener, options.stopAtBreaks || options.resume);
    return DriveDocument(entries, file, routes, options);
}

const char* DescribeStatus(DriveStatus status);

}  // namespace harness
