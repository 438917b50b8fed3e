// Drives one document through the module's entry points, in the host's
// order, and hands every output call to a Listener.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "hostcore/entries.h"
#include "hostcore/listener.h"
#include "stream/en4_stream.h"

namespace hostcore {

// Asked at each paragraph break whether the host gives the document up (a
// Python caller's Ctrl-C): true stops the read at that break, and the drive
// ends with kInterrupted. It is asked on the thread that drives.
class Interrupt {
public:
    virtual bool Requested() = 0;

protected:
    ~Interrupt() = default;
};

// Where the module stands in the document while it reads, for a listener
// that says which bytes of the file a paragraph came from. The host's file
// object stands where the module's last read ended (bufferStart +
// bytesValid); the module has yet to take bytesLeft of those bytes from the
// buffer of the stream record VwLocalUp handed the host. So between the
// module's output calls the offset of the next byte it takes is their
// difference, with no call made: the module takes each byte before it
// sends what the byte means, so the byte of a character just sent is at
// Now() - 1.
class StreamPosition {
public:
    bool known() const { return stream_ != nullptr; }
    std::int64_t Now() const {
        const std::int32_t left = stream_->bytesLeft > 0 ? stream_->bytesLeft : 0;
        const std::int64_t at = stream_->bufferStart + static_cast<std::int64_t>(stream_->bytesValid) - left;
        return at < limit_ ? at : limit_;
    }
    // The file's size: past its end of a cut document the stream's record
    // may count bytes the file never had; no position goes beyond it.
    void Limit(std::int64_t size) { limit_ = size; }
    // The file's size as the host has it, -1 when not known.
    std::int64_t limit() const { return limit_ == INT64_MAX ? -1 : limit_; }
    // The driver follows each record's stream while it reads.
    void Follow(const En4Stream* stream) { stream_ = stream; }
    // The stream record itself (null when not known), for a listener that
    // tells a byte taken after the last (bytesLeft one less, the same
    // bufferStart) from a jump without computing Now().
    const En4Stream* stream() const { return stream_; }

private:
    const En4Stream* stream_ = nullptr;
    std::int64_t limit_ = INT64_MAX;
};

struct DriveOptions {
    bool stopAtBreaks = false; // SOBreakOut kind 1 answers 1
    bool resume = false;       // and reopen in a fresh record at every stop
    Interrupt* interrupt = nullptr;  // may be null: never given up
    StreamPosition* position = nullptr;  // may be null: set while the module reads
};

enum class DriveStatus {
    kDone,          // the document was read to its end
    kNotThisFormat, // VwStreamOpen gave 11
    kNoRecord,      // VwAllocProc gave null
    kNoStream,      // VwLocalUp could not make the stream
    kUserMismatch,  // an output call did not carry the registered user values
    kInterrupted,   // the host gave the document up at a paragraph break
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
// Every routine first judges the user values without the thread-local
// lookup (see Claimed), and asks the thread's current routes only for a
// call it cannot accept so. SOCharOut comes once per character of the
// document, so for a listener of a final class it is a routine of its own
// that calls the listener's CharOut directly (inlined into the routine)
// instead of through the virtual table.
// The calling thread's own pointer, which tells the threads apart. The
// page's converter has one thread, its worker's, and WebAssembly without
// threads has no thread pointer.
inline void* ThreadPointer() {
#ifdef __EMSCRIPTEN__
    return nullptr;
#else
    return __builtin_thread_pointer();
#endif
}

class OutputRoutes {
public:
    // stopAtBreaks: SOBreakOut answers SO_BREAK_STOP at paragraph breaks.
    OutputRoutes(Listener& listener, bool stopAtBreaks);
    template <class L>
        requires(std::is_final_v<L> && std::is_base_of_v<Listener, L>)
    OutputRoutes(L& listener, bool stopAtBreaks)
        : OutputRoutes(static_cast<Listener&>(listener), stopAtBreaks) {
        charOut_ = direct_ = &DirectCharOut<L>;
    }
    ~OutputRoutes();
    OutputRoutes(const OutputRoutes&) = delete;
    OutputRoutes& operator=(const OutputRoutes&) = delete;

    void Register(const Entries& entries, En4Proc* proc);
    // Asked at each paragraph break; may be null.
    void SetInterrupt(Interrupt* interrupt) { interrupt_ = interrupt; }
    // The interrupt asked for the read to stop.
    bool interrupted() const { return interrupted_; }
    // An output call came with user values other than the registered ones.
    bool mismatch() const { return mismatch_; }
    Listener& listener() const { return listener_; }

private:
    friend struct Routines;

    // The user values are the routes (user1) and their token (user2): the
    // routes' address moved by an odd constant, so that no pair the routes
    // did not register together (swapped, repeated, nulls, or halves of two
    // documents' pairs) has the relation. The token is never dereferenced.
    static constexpr std::uintptr_t kTokenOffset = static_cast<std::uintptr_t>(0x9E3779B97F4A7C15u);
    SOUser token() const { return reinterpret_cast<SOUser>(reinterpret_cast<std::uintptr_t>(this) + kTokenOffset); }

    // The routes whose calls are being made on this thread: a call is
    // accepted when user1 is they and user2 their token.
    static constinit inline thread_local OutputRoutes* current_ = nullptr;

    // The same judgement, made without reading current_ (in a shared
    // object a thread-local read is a call into the dynamic linker): only a
    // pair with the token relation is taken for routes at all, and those
    // routes must have been made on this thread (its thread pointer) and
    // still be the current ones (direct_, which is cleared while inner
    // routes take over and when the routes end). Null when the pair is not
    // accepted so; the caller then asks current_, which also reports it.
    static OutputRoutes* Claimed(SOUser user1, SOUser user2) {
        OutputRoutes* r = OfThisThread(user1, user2);
        return r != nullptr && r->direct_ != nullptr ? r : nullptr;
    }
    static OutputRoutes* OfThisThread(SOUser user1, SOUser user2) {
        const auto claimed = reinterpret_cast<std::uintptr_t>(user1);
        if (reinterpret_cast<std::uintptr_t>(user2) != claimed + kTokenOffset) return nullptr;
        OutputRoutes* r = static_cast<OutputRoutes*>(user1);
        return r->thread_ == ThreadPointer() ? r : nullptr;
    }

    // Routes made for a listener of type L register this routine; its test
    // of direct_ is Claimed's and the listener's type at once.
    template <class L>
    static void DirectCharOut(std::int32_t ch, SOUser user1, SOUser user2) {
        const OutputRoutes* r = OfThisThread(user1, user2);
        if (r != nullptr && r->direct_ == &DirectCharOut<L>) [[likely]] {
            static_cast<L&>(r->listener_).CharOut(ch);
            return;
        }
        CheckedCharOut(ch, user1, user2);
    }
    static void CheckedCharOut(std::int32_t ch, SOUser user1, SOUser user2);

    Listener& listener_;
    bool stopAtBreaks_;
    bool mismatch_ = false;
    bool interrupted_ = false;
    Interrupt* interrupt_ = nullptr;
    OutputRoutes* outer_;
    void* thread_;         // the thread pointer of the thread they were made on
    SOCharOutFn charOut_;  // the SOCharOut routine they register
    SOCharOutFn direct_;   // charOut_ while they are current; null otherwise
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

// Opens the document and closes it again, reading nothing past what
// VwStreamOpen needs: whether the module takes the file (kDone), and
// otherwise why not. No output call reaches any listener.
DriveStatus ProbeDocument(const Entries& entries, HostFile* file);

const char* DescribeStatus(DriveStatus status);

}  // namespace hostcore
