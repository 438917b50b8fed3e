// One document through the module, into one of the host program's views.
#pragma once

#include <string>

#include "en4/codepage.h"
#include "en4/fd_file.h"
#include "en4/model.h"
#include "en4/render.h"
#include "hostkit/driver.h"
#include "hostkit/entries.h"

namespace en4 {

enum class Mode { kTrace, kText, kHtml, kInfo };

// Everything a conversion reads and nothing it writes: one Context serves
// all worker threads.
struct Context {
    const hostkit::Entries* entries = nullptr;
    CodePage codePage;
    FieldValues fields;
    std::uint32_t filterId = 0;       // VwGetInfo code 7
    FdFileOptions file;               // the file object's behaviour
    hostkit::DriveOptions drive;      // stop at breaks, resume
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
    std::string output;  // the rendered view (for trace also on kNotThisFormat)
    InfoRecord info;     // for Mode::kInfo
    hostkit::DriveStatus status = hostkit::DriveStatus::kDone;
};

// title: the name shown in an HTML page's title and in info.
Result Convert(const Context& ctx, const std::string& path, const std::string& title, Mode mode);

}  // namespace en4
