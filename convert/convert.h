// One document through the module, into one of the views, written to an
// Output as it is decoded. The one conversion core of en4, the office
// bridge and the Python package.
#pragma once

#include <string>
#include <string_view>

#include "convert/codepage.h"
#include "hostcore/fd_file.h"
#include "convert/output.h"
#include "convert/views.h"
#include "hostcore/driver.h"
#include "hostcore/entries.h"

namespace en4 {

enum class Mode { kTrace, kText, kHtml, kInfo, kLayout, kMarkdown, kJson, kOdt, kFodt, kRaw };

// What the command line and the other hosts know of each mode: its name,
// and for a view that converts documents into files, the extension of the
// files it writes (empty for the trace and info, which do not).
struct ModeInfo {
    Mode mode;
    const char* name;
    const char* extension;
    bool binary;  // its output is not text (never written to a terminal)
};

inline constexpr ModeInfo kModes[] = {
    {Mode::kTrace, "trace", "", false},
    {Mode::kText, "text", ".txt", false},
    {Mode::kHtml, "html", ".html", false},
    {Mode::kInfo, "info", "", false},
    {Mode::kLayout, "layout", ".txt", false},  // en4: text --layout
    {Mode::kMarkdown, "md", ".md", false},
    {Mode::kJson, "json", ".json", false},
    {Mode::kOdt, "odt", ".odt", true},
    {Mode::kFodt, "fodt", ".fodt", false},
    {Mode::kRaw, "raw", "", false},  // librevenge's listing, to standard output only
};

// The mode of a name, or null.
const ModeInfo* FindMode(std::string_view name);
const ModeInfo& InfoOf(Mode mode);

// Everything a conversion reads and nothing it writes: one Context serves
// all worker threads.
struct Context {
    const hostcore::Entries* entries = nullptr;
    CodePage codePage;
    FieldValues fields;
    std::uint32_t filterId = 0;   // VwGetInfo code 7
    hostcore::FdFileOptions file;         // the file object's behaviour
    hostcore::DriveOptions drive;  // stop at breaks, resume (trace only)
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
    InfoRecord info;     // for Mode::kInfo
    hostcore::DriveStatus status = hostcore::DriveStatus::kDone;
};

// Converts the document the host file object reads. title: the name an
// HTML page shows and info reports. What a view writes
// before a failure stays written: the caller that must not keep a partial
// output writes to a temporary file.
Result ConvertStream(const Context& ctx, HostFile* file, const std::string& title, Mode mode, Output& out);

// Drives the document into a sink of the caller's own (the office bridge's
// librevenge sink); the outcome as for ConvertStream.
Result ConvertToSink(const Context& ctx, HostFile* file, ParagraphSink& sink);

// The same for a file on disk; a read that fails makes the result
// kUnreadable.
Result Convert(const Context& ctx, const std::string& path, const std::string& title, Mode mode, Output& out);

}  // namespace en4
