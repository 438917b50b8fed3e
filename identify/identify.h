// What a file is, judged by the host: the module's own verdict (it takes
// the header or not) and then the records as the module walks them, from
// the text start to the end-of-text record, header by header, by the
// decoder's own record rules (decoder/record_rules.h). One verdict
// for every file, with the findings that led to it; used by every front end
// before it converts (en4, the batch engine, the Python package).
//
// The module's rules do not change here: what it takes is still taken by
// en4 trace and en4 info. This is the host's judgement of whether what the
// module takes is whole, and whether it is a document at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/sink.h"
#include "hostcore/fd_file.h"

namespace identify {

enum class Verdict {
    kDocument,       // the records run from the text start to the end-of-text record
    kDamaged,        // a document, but cut, or with bytes after its end, or a font table too large for its record
    kImplausible,    // the module takes the header, but what follows is no document
    kNotThisFormat,  // the module refuses the header
    kUnreadable,     // the file cannot be opened or read
};

// "document", "damaged", "implausible", "not-this-format", "unreadable".
const char* VerdictName(Verdict verdict);

// The finding of a 0-byte file (not-this-format) and the refusal of its
// conversion.
inline constexpr const char kEmptyFile[] = "empty file";

struct Finding {
    std::int64_t offset = 0;  // the byte of the file it is about
    std::string text;         // "cut at byte 120, before its end-of-text record"
};

struct Identification {
    Verdict verdict = Verdict::kUnreadable;
    std::vector<Finding> findings;  // in file order
    // The finding that decided a damaged or implausible verdict: for a
    // damaged file the first found, for an implausible one the one that
    // refuses it (a finding before it in the file may be a lesser one); for
    // a file of no bytes at all, that it is empty.
    std::string cause;
    std::string reason;             // kUnreadable: why
    std::int64_t size = 0;
    std::string sha256;             // "" unless the identification read every byte
    // The module's answers, for a file it takes: the file identity that
    // VwStreamOpen fills and the text start it finds; the font table as
    // the module's section scan finds it (its first font-table record).
    bool accepted = false;
    convert::DocumentStart start;
    std::uint32_t filterId = 0;
    std::uint32_t records = 0;  // records walked, the end-of-text record included
};

struct IdentifyOptions {
    // Read every byte, once and in order, and give the SHA-256. Without it
    // only the records' headers (and a font table's head, and a text
    // record's last bytes) are read: a body is passed over unless an escape
    // at its end could run past it.
    bool hash = true;
};

// The file as the host file object reads it (its size by a seek to the end).
Identification IdentifyStream(const convert::Context& ctx, HostFile* file, const IdentifyOptions& options = {});
// A file on disk, opened as a conversion opens it.
Identification IdentifyFile(const convert::Context& ctx, const std::string& path, const IdentifyOptions& options = {});
// A file the caller has opened (its Open, OpenPath or Adopt succeeded): a
// read that fails makes it unreadable.
Identification IdentifyFile(const convert::Context& ctx, hostcore::FdFile& file, const IdentifyOptions& options = {});
// A read of the file failed (reason): what was walked is not the file, and
// the verdict says so alone.
void MarkUnreadable(Identification& id, std::string reason);

// The record of identify --json (one line, no newline): path, verdict,
// findings, size, sha256 and the module's answers.
std::string IdentifyJson(const Identification& id, const std::string& path);
// The findings as a JSON array.
std::string FindingsJson(const std::vector<Finding>& findings);
// The short human form: "NAME: VERDICT" and a line for each finding; name
// shown escaped.
std::string IdentifyText(const Identification& id, const std::string& path);

// en4's exit status for a verdict: 0 document or damaged, 4 not this format
// or implausible, 3 unreadable.
int VerdictExit(Verdict verdict);

}  // namespace identify
