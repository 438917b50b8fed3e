// One document through the module, into one of the views, written to an
// Output as it is decoded. The one conversion core of en4, the office
// bridge and the Python package.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/chunker.h"
#include "convert/codepage.h"
#include "hostcore/fd_file.h"
#include "convert/output.h"
#include "convert/views.h"
#include "hostcore/driver.h"
#include "hostcore/entries.h"

namespace convert {

struct Context;

// The views read whole documents: a 64 KiB input buffer reads them in a few
// large reads where the module's default of 2 KiB would make thousands.
inline constexpr std::uint32_t kViewBufferKb = 64;

// A view of a document, made for one conversion: a sink writing to out.
using ViewFactory = std::unique_ptr<ParagraphSink> (*)(const Context& ctx, Output& out, const std::string& title);

enum class ModeKind {
    kTrace,  // the module's calls, one line each
    kInfo,   // the summary record of each file
    kView,   // a view of the document's paragraphs, made by ModeInfo::make
};

// What the command line and the other hosts know of each mode.
struct ModeInfo {
    const char* name;
    const char* extension;  // of the files it writes; "" for a mode that writes none
    bool binary;            // its output is not text (never written to a terminal)
    ModeKind kind;
    ViewFactory make;       // kView only
    // Its output goes to the C library's standard output as the calls come
    // (librevenge's raw listing), not to the conversion's Output.
    bool toProcessStdout = false;
    // The media type of its output as an HTTP answer names it, parameters
    // and all ("text/html; charset=UTF-8"); null for the plain default
    // that ContentType gives.
    const char* contentType = nullptr;
    // One of the views of a document's text that Tika's clients choose by
    // Accept (en4 serve's /tika): at most one such mode for each type.
    bool tikaText = false;
    // It converts documents into files (a batch may write them).
    bool WritesFiles() const { return *extension != '\0'; }
    // contentType, else UTF-8 text or, for a binary output, bytes.
    const char* ContentType() const {
        if (contentType != nullptr) return contentType;
        return binary ? "application/octet-stream" : "text/plain; charset=UTF-8";
    }
};

// The conversion core's own modes. The laid-out text is a mode here; en4
// spells it text --layout.
extern const ModeInfo kTraceMode, kTextMode, kHtmlMode, kInfoMode, kLayoutMode, kMarkdownMode, kJsonMode;
// The chunks of convert/chunker.h, as JSON Lines. Not in a ModeTable: a
// host offers it by its own name (en4 chunks, enable4.chunks, PUT /chunks),
// with the document's digest in Context::chunks.
extern const ModeInfo kChunksMode;

// The modes a host offers: the core's own, and those that the layers above
// it add (the office views). Names are unique; the first added wins.
class ModeTable {
public:
    ModeTable();
    void Add(std::span<const ModeInfo> modes);
    // The mode of a name, or null.
    const ModeInfo* Find(std::string_view name) const;
    const std::vector<const ModeInfo*>& all() const { return modes_; }

private:
    std::vector<const ModeInfo*> modes_;
};

// The work budget of one conversion. A document of a few kilobytes can ask
// for gigabytes (a repeat run is 255 cells from 3 bytes): past either bound
// the conversion stops and fails (Result::overBudget), its reason naming
// the bound. 0 is no bound.
struct Budget {
    // Bytes the view may write. Every real document is far below: the most
    // verbose mode (the trace) writes at most 13 bytes per input byte of the
    // samples, so the default takes a 70 MiB document, and a document of the
    // format's era is a few hundred KiB.
    static constexpr std::uint64_t kDefaultMaxOutput = std::uint64_t{1} << 30;  // 1 GiB
    // Bytes a view may hold in memory until the document is over: the office
    // views' copy of the whole document in the ODF generator (estimated from
    // the calls made to it) and the package's members, and a result kept in
    // a string (the Python package), where the output is held too (up to
    // half the bound: a growing string holds two buffers at once). A real
    // document needs some 300 bytes per styled run: the default takes a
    // megabyte of input with an attribute change at every character.
    static constexpr std::uint64_t kDefaultMaxHeld = std::uint64_t{128} << 20;  // 128 MiB
    std::uint64_t maxOutput = kDefaultMaxOutput;
    std::uint64_t maxHeld = kDefaultMaxHeld;
};

// The reason of a conversion stopped by its budget: "the output exceeds the
// work budget of 1 GiB".
std::string OverBudgetReason(const char* what, std::uint64_t limit);
// A size in the budget's terms: "1 GiB", "512 KiB", "1000 bytes".
std::string BudgetSize(std::uint64_t bytes);
// A size as a command line gives it: a number of bytes, or of KiB, MiB or
// GiB with the suffix K, M or G (KiB, MiB, GiB also taken); 0 is no bound.
// false when it is none or does not fit in 64 bits.
bool ParseBudgetSize(std::string_view text, std::uint64_t& bytes);

// Everything a conversion reads and nothing it writes: one Context serves
// all worker threads. A caller that wants another budget for one
// conversion passes a copy with its own.
struct Context {
    const hostcore::Entries* entries = nullptr;
    CodePage codePage;
    FieldValues fields;
    std::uint32_t filterId = 0;   // the module's filter identity (hostcore::FilterIdentity)
    hostcore::FdFileOptions file;         // the file object's behaviour
    hostcore::DriveOptions drive;  // stop at breaks, resume (trace only); the interrupt (every mode)
    // The moment of the conversion, seconds since 1970 (SOURCE_DATE_EPOCH
    // when set): the ODF creation date and the package's time stamps.
    std::int64_t moment = 0;
    std::string lang = "en";      // the language an HTML page names
    // Headings (convert/headings.h) in the views, and the JSON view's
    // ranges; off gives the views as they were before either.
    bool headings = true;
    ChunkSettings chunks;  // the chunks mode's
    Budget budget;
};

enum class Outcome {
    kConverted,
    kUnreadable,     // the file cannot be opened or read
    kNotThisFormat,  // VwStreamOpen gave 11
    kHostError,      // the module or the host failed (no record, no stream, wrong user values),
                     // or the conversion stopped at its work budget (Result::overBudget)
};

struct Result {
    Outcome outcome = Outcome::kConverted;
    std::string reason;  // for kUnreadable, kNotThisFormat and kHostError
    // kHostError because the conversion exceeded its work budget or ran out
    // of memory: the reason names the bound; nothing written is whole.
    bool overBudget = false;
    InfoRecord info;     // for the info mode
    hostcore::DriveStatus status = hostcore::DriveStatus::kDone;
};

// Converts the document the host file object reads. title: the name an
// HTML page shows and info reports. What a view writes
// before a failure stays written: the caller that must not keep a partial
// output writes to a temporary file. ctx.budget.maxOutput bounds what goes
// to out (and half ctx.budget.maxHeld when out is a string); an allocation
// that fails ends the conversion as over its budget, "out of memory",
// without ending the process.
Result ConvertStream(const Context& ctx, HostFile* file, const std::string& title, const ModeInfo& mode, Output& out);

// Drives the document into a sink of the caller's own (the office bridge's
// librevenge sink); the outcome as for ConvertStream.
Result ConvertToSink(const Context& ctx, HostFile* file, ParagraphSink& sink);

// The same for a file on disk; a read that fails makes the result
// kUnreadable.
Result Convert(const Context& ctx, const std::string& path, const std::string& title, const ModeInfo& mode, Output& out);

}  // namespace convert
