/*
 * Runs one document through the module and carries the module's output calls back to a Listener.
 * DriveDocument sets up a record and its stream, opens the document, reads its section, then calls
 * VwStreamRead until the result is nonzero; with resume, each zero result moves the document into
 * a fresh record first. During those calls the module comes back in through Routines, which find
 * the OutputRoutes from the user values and answer a paragraph break with stop or go on.
 * OutputRoutes nest through a per-thread pointer, so they must end on the thread that made them,
 * innermost first.
 */
#include "hostcore/driver.h"

#include <cstring>

namespace hostcore {

// The output routines find their listener through the routes current on
// the thread and check that every call carries the user values registered
// for it: user1 is the routes, user2 their token.
struct Routines {
    static OutputRoutes* Check(SOUser user1, SOUser user2) {
        if (OutputRoutes* claimed = OutputRoutes::Claimed(user1, user2)) [[likely]] return claimed;
        return CheckCurrent(user1, user2);
    }
    // Kept out of line so that the thread-local read stays off the path of accepted calls. A
    // mismatch is recorded on the routes current on this thread, not on those the values name, and
    // the call is dropped; with no current routes it is dropped unrecorded.
    [[gnu::noinline]] static OutputRoutes* CheckCurrent(SOUser user1, SOUser user2) {
        OutputRoutes* r = OutputRoutes::current_;
        if (r == nullptr) return nullptr;
        if (user1 != r || user2 != r->token()) {
            r->mismatch_ = true;
            return nullptr;
        }
        return r;
    }

    static void CharOut(std::int32_t ch, SOUser u1, SOUser u2) {
        if (OutputRoutes* r = Check(u1, u2)) r->listener_.CharOut(ch);
    }
    static void SpecialOut(std::int32_t code, SOUser u1, SOUser u2) {
        if (OutputRoutes* r = Check(u1, u2)) r->listener_.SpecialOut(code);
    }
    static void FontSizeOut(std::int32_t size, SOUser u1, SOUser u2) {
        if (OutputRoutes* r = Check(u1, u2)) r->listener_.FontSizeOut(size);
    }
    static void TabStopOut(SOTabStop* stop, SOUser u1, SOUser u2) {
        if (OutputRoutes* r = Check(u1, u2)) r->listener_.TabStopOut(*stop);
    }
    // The return value steers the module: 0 lets the read go on, SO_BREAK_STOP ends it at this
    // break. The listener hears of the break first, so a stopped read has already delivered its
    // paragraph's end.
    static std::uint16_t BreakOut(std::int32_t kind, std::int32_t arg, SOUser u1, SOUser u2) {
        OutputRoutes* r = Check(u1, u2);
        if (r == nullptr) return 0;
        r->listener_.BreakOut(kind, arg);
        if (kind != SO_BREAK_PARAGRAPH) return 0;
        // Asked before stopAtBreaks_ is looked at, because both cases answer SO_BREAK_STOP and
        // only interrupted_ lets DriveDocument tell them apart.
        if (r->interrupt_ != nullptr && r->interrupt_->Requested()) [[unlikely]] {
            r->interrupted_ = true;
            return SO_BREAK_STOP;
        }
        return r->stopAtBreaks_ ? SO_BREAK_STOP : 0;
    }
    static void SectionOut(std::int32_t a, std::int32_t b, std::int32_t c, SOUser u1, SOUser u2) {
        if (OutputRoutes* r = Check(u1, u2)) r->listener_.SectionOut(a, b, c);
    }
    static void FontNumberOut(std::int32_t number, SOUser u1, SOUser u2) {
        if (OutputRoutes* r = Check(u1, u2)) r->listener_.FontNumberOut(number);
    }
    static void SpacingOut(std::int32_t mode, std::int32_t spacing, std::int32_t a, std::int32_t b, SOUser u1,
                           SOUser u2) {
        if (OutputRoutes* r = Check(u1, u2)) r->listener_.SpacingOut(mode, spacing, a, b);
    }
    static void PropOut(std::int32_t sel, std::int32_t v1, std::int32_t v2, std::int32_t v3, SOUser u1, SOUser u2) {
        if (OutputRoutes* r = Check(u1, u2)) r->listener_.PropOut(sel, v1, v2, v3);
    }
};

namespace {

// The routines differ in signature but are registered through one pointer type. The cast hides the
// signature from the compiler, so nothing checks that an id in Register is paired with the routine
// of its shape.
template <typename Fn>
SORoutine Routine(Fn fn) {
    return reinterpret_cast<SORoutine>(fn);
}

}  // namespace

void OutputRoutes::CheckedCharOut(std::int32_t ch, SOUser user1, SOUser user2) { Routines::CharOut(ch, user1, user2); }

OutputRoutes::OutputRoutes(Listener& listener, bool stopAtBreaks)
    : listener_(listener),
      stopAtBreaks_(stopAtBreaks),
      outer_(current_),
      thread_(ThreadPointer()),
      charOut_(&Routines::CharOut),
      direct_(charOut_) {
    // Until the inner routes end, a call with the outer pair fails Claimed, goes to CheckCurrent
    // and counts there as a mismatch of the inner ones.
    if (outer_ != nullptr) outer_->direct_ = nullptr;
    current_ = this;
}

OutputRoutes::~OutputRoutes() {
    // A call that comes later with these routes' values must not find them
    // still marked current in the memory they leave; a plain store to an
    // object that is ending may be dropped by the compiler.
    *static_cast<SOCharOutFn volatile*>(&direct_) = nullptr;
    current_ = outer_;
    if (outer_ != nullptr) outer_->direct_ = outer_->charOut_;
}

// May be repeated for another record, as Reopen does: the user values derive from this object's
// address and so stay the same.
void OutputRoutes::Register(const Entries& e, En4Proc* proc) {
    e.setUser(this, token(), proc);
    e.setSoRtn(SO_ID_CHAROUT, Routine(charOut_), proc);
    e.setSoRtn(SO_ID_SPECIALOUT, Routine(&Routines::SpecialOut), proc);
    e.setSoRtn(SO_ID_FONTSIZEOUT, Routine(&Routines::FontSizeOut), proc);
    e.setSoRtn(SO_ID_TABSTOPOUT, Routine(&Routines::TabStopOut), proc);
    e.setSoRtn(SO_ID_BREAKOUT, Routine(&Routines::BreakOut), proc);
    e.setSoRtn(SO_ID_SECTIONOUT, Routine(&Routines::SectionOut), proc);
    e.setSoRtn(SO_ID_FONTNUMBEROUT, Routine(&Routines::FontNumberOut), proc);
    e.setSoRtn(SO_ID_SPACINGOUT, Routine(&Routines::SpacingOut), proc);
    e.setSoRtn(SO_ID_PROPOUT, Routine(&Routines::PropOut), proc);
}

namespace {

// A record with its stream, made ready for VwStreamOpen.
struct Document {
    En4Proc* proc = nullptr;
    En4Stream* stream = nullptr;
};

// On failure doc.proc is null again and nothing is left to close; DriveDocument relies on that to
// decide whether to call TearDown.
DriveStatus SetUp(const Entries& e, HostFile* file, OutputRoutes& routes, Document& doc) {
    doc.proc = e.allocProc();
    if (doc.proc == nullptr) return DriveStatus::kNoRecord;
    e.localUp(file, &doc.stream, doc.proc);
    if (doc.stream == nullptr) {
        e.freeProc(doc.proc);
        doc.proc = nullptr;
        return DriveStatus::kNoStream;
    }
    routes.Register(e, doc.proc);
    return DriveStatus::kDone;
}

// Needs a document that SetUp completed. The HostFile handed back is ignored, since the caller
// still holds its own pointer, and clearing doc keeps a second close from being attempted.
void TearDown(const Entries& e, Document& doc) {
    HostFile* back = nullptr;
    e.localDown(doc.stream, &back);
    e.freeProc(doc.proc);
    doc = Document{};
}

std::int32_t Call(const char* name, VwStreamFn fn, Document& doc, Listener& listener) {
    const std::int32_t result = fn(doc.stream, doc.proc);
    listener.EntryResult(name, static_cast<std::uint32_t>(result));
    return result;
}

std::int32_t Open(const Entries& e, Document& doc, Listener& listener, FileIdentity& identity) {
    const std::int32_t result = e.streamOpen(doc.stream, 0, 0, &identity, doc.proc);
    listener.EntryResult("VwStreamOpen", static_cast<std::uint32_t>(result));
    return result;
}

// Saves the resume point, closes the record, and reopens the document in a
// fresh one positioned at the saved point.
DriveStatus Reopen(const Entries& e, HostFile* file, OutputRoutes& routes, Document& doc, Listener& listener,
                   FileIdentity& identity, StreamPosition* position) {
    unsigned char saved[EN4_SAVE_SIZE];
    Call("VwStreamTell", e.streamTell, doc, listener);
    e.getData(saved, doc.proc);
    // The stream record is about to go, and StreamPosition reads through its pointer, so it must
    // let go before TearDown.
    if (position != nullptr) position->Follow(nullptr);
    TearDown(e, doc);
    if (DriveStatus s = SetUp(e, file, routes, doc); s != DriveStatus::kDone) return s;
    if (position != nullptr) position->Follow(doc.stream);
    if (Open(e, doc, listener, identity) != EN4_OK) return DriveStatus::kNotThisFormat;
    // VwStreamSeek is given no position as an argument; it finds the target in the record, so the
    // saved bytes must be put back before it.
    e.setData(saved, doc.proc);
    Call("VwStreamSeek", e.streamSeek, doc, listener);
    return DriveStatus::kDone;
}

}  // namespace

DriveResult DriveDocument(const Entries& e, HostFile* file, Listener& listener, const DriveOptions& options) {
    // Resume needs the stop as well: without it a read would not return at a paragraph break, and
    // there would be no point to reopen at.
    OutputRoutes routes(listener, options.stopAtBreaks || options.resume);
    return DriveDocument(e, file, routes, options);
}

// The interrupted and mismatch flags of the routes are never cleared, so routes that raised one
// would report it for the next document too.
DriveResult DriveDocument(const Entries& e, HostFile* file, OutputRoutes& routes, const DriveOptions& options) {
    DriveResult result;
    Listener& listener = routes.listener();

    routes.SetInterrupt(options.interrupt);
    Document doc;
    result.status = SetUp(e, file, routes, doc);
    if (result.status == DriveStatus::kDone && options.position != nullptr) options.position->Follow(doc.stream);
    if (result.status == DriveStatus::kDone) {
        if (Open(e, doc, listener, result.identity) != EN4_OK) {
            result.status = DriveStatus::kNotThisFormat;
        } else {
            Call("VwStreamSection", e.streamSection, doc, listener);
            // Copied before the first read, so that the result and SectionReady show the save area
            // as the section left it. Reopen does not repeat this step, so SectionReady comes once
            // per document.
            e.getData(&result.afterSection, doc.proc);
            listener.SectionReady(result.identity, result.afterSection);
            // Each pass is one VwStreamRead. If two reads stop at breaks and the third gives
            // nonzero, reads ends at 3 and the status stays kDone.
            for (;;) {
                ++result.reads;
                const std::int32_t r = Call("VwStreamRead", e.streamRead, doc, listener);
                if (r != 0) break;
                // Tested before resume, so a document given up is not reopened. A read that ended
                // the loop above keeps kDone even if an interrupt was noted.
                if (routes.interrupted()) {
                    result.status = DriveStatus::kInterrupted;
                    break;
                }
                if (options.resume) {
                    result.status = Reopen(e, file, routes, doc, listener, result.identity, options.position);
                    if (result.status != DriveStatus::kDone) break;
                }
            }
        }
        if (options.position != nullptr) options.position->Follow(nullptr);
        // The record is null here only when SetUp failed inside Reopen; if its open failed
        // instead, the new record is still held and is closed here.
        if (doc.proc != nullptr) TearDown(e, doc);
    }
    // Overrides whatever status was reached, because a refused call never got to the listener and
    // its output is incomplete.
    if (routes.mismatch()) result.status = DriveStatus::kUserMismatch;
    return result;
}

// The quiet listener's routes become the thread's current ones for the length of the probe, and
// any outer routes take over again on return.
DriveStatus ProbeDocument(const Entries& e, HostFile* file) {
    Listener quiet;
    OutputRoutes routes(quiet, false);
    Document doc;
    DriveStatus status = SetUp(e, file, routes, doc);
    if (status == DriveStatus::kDone) {
        FileIdentity identity{};
        if (Open(e, doc, quiet, identity) != EN4_OK) status = DriveStatus::kNotThisFormat;
        TearDown(e, doc);
    }
    return status;
}

// Without a default label a compiler can warn of an enumerator left out; the last return serves
// values outside the enumeration. The strings are literals and need no freeing.
const char* DescribeStatus(DriveStatus status) {
    switch (status) {
    case DriveStatus::kDone: return "done";
    case DriveStatus::kNotThisFormat: return "not an Enable Word Processor 4.x document";
    case DriveStatus::kNoRecord: return "the module could not allocate its state record";
    case DriveStatus::kNoStream: return "the module could not create its input stream";
    case DriveStatus::kUserMismatch: return "an output call did not carry the registered user values";
    case DriveStatus::kInterrupted: return "interrupted";
    }
    return "unknown";
}

}  // namespace hostcore
