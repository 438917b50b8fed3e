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
    // It converts documents into files (a batch may write them).
    bool WritesFiles() const { return *extension != '\0'; }
};

// The conversion core's own modes. The laid-out text is a mode here; en4
// spells it text --layout.
extern const ModeInfo kTraceMode, kTextMode, kHtmlMode, kInfoMode, kLayoutMode, kMarkdownMode, kJsonMode;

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

// Everything a conversion reads and nothing it writes: one Context serves
// all worker threads.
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
};

enum class Outcome {
    kConverted,
    kUnreadable,     // the file cannot be opened or read
    kNotThisFormat,  // VwStreamOpen gave 11
    kHostError,      // the module or the host failed (no record, no stream, wrong user values)
};

struct Result {
    Outcome outcome = Outcome::kConverted;
    std::string reason;  // for kUnreadable and kHostError
    InfoRecord info;     // for the info mode
    hostcore::DriveStatus status = hostcore::DriveStatus::kDone;
};

// Converts the document the host file object reads. title: the name an
// HTML page shows and info reports. What a view writes
// before a failure stays written: the caller that must not keep a partial
// output writes to a temporary file.
Result ConvertStream(const Context& ctx, HostFile* file, const std::string& title, const ModeInfo& mode, Output& out);

// Drives the document into a sink of the caller's own (the office bridge's
// librevenge sink); the outcome as for ConvertStream.
Result ConvertToSink(const Context& ctx, HostFile* file, ParagraphSink& sink);

// The same for a file on disk; a read that fails makes the result
// kUnreadable.
Result Convert(const Context& ctx, const std::string& path, const std::string& title, const ModeInfo& mode, Output& out);

}  // namespace convert
