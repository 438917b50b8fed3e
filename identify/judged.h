// One judged conversion: a document is judged by the identification and,
// unless its verdict refuses it, converted, in one call that every front end
// makes (en4 for a file or standard input, the batch engine, the service and
// the Python package). The refusal of a file is worded here alone, and so is
// the rule of which verdict lets a conversion go on; how a front end then
// tells a damaged document (a line on standard error, a warning, a header)
// is its own.
//
// Only a view is judged: the trace and the summary are the module's raw
// answer, made of whatever it takes.
#pragma once

#include <string>

#include "convert/convert.h"
#include "hostcore/fd_file.h"
#include "identify/identify.h"

namespace identify {

struct JudgeOptions {
    bool any = false;           // convert an implausible file too
    bool refuseDamaged = false; // refuse a damaged document before converting it
    bool hash = false;          // read every byte for the SHA-256 (a batch's fixity)
    // Judge the trace and the summary too: the service answers only what
    // the identification lets through, whatever it is asked for.
    bool everyMode = false;
};

struct JudgedConversion {
    bool judged = false;     // the mode's view was judged (id holds the verdict)
    Identification id;
    // The verdict refused the file: nothing was converted, and refusal says
    // why; result.outcome is kNotThisFormat (not this format, implausible,
    // damaged under refuseDamaged) or kUnreadable.
    bool refused = false;
    std::string refusal;
    convert::Result result;  // the conversion's, when not refused
    // Converted, and the verdict was damaged: the front end tells its first
    // finding (id.cause).
    bool damaged() const { return judged && !refused && id.verdict == Verdict::kDamaged; }
};

// "not an Enable Word Processor 4.x document" for a header the module
// refuses, "... (the header passes, but CAUSE)" for an implausible file, the
// first finding for a damaged one, the reason for an unreadable one.
std::string Refusal(const Identification& id);

// Judges the document the host file object reads, then converts it through
// the same file object unless the verdict refuses it.
JudgedConversion ConvertJudged(const convert::Context& ctx, HostFile* file, const std::string& title,
                               const convert::ModeInfo& mode, convert::Output& out, const JudgeOptions& options = {});

// The same into a sink of the caller's own (the service's metadata, which
// takes the view's paragraphs on their way); always judged.
JudgedConversion ConvertJudgedToSink(const convert::Context& ctx, HostFile* file, convert::ParagraphSink& sink,
                                     const JudgeOptions& options = {});

// The same for a file on disk, opened once for the judgement and the
// conversion; one that cannot be opened, or a read that fails, makes it
// unreadable.
JudgedConversion ConvertJudgedFile(const convert::Context& ctx, const std::string& path, const std::string& title,
                                   const convert::ModeInfo& mode, convert::Output& out,
                                   const JudgeOptions& options = {});
// The same for a file the caller has opened (file.Open succeeded), which
// keeps it to learn what it opened.
JudgedConversion ConvertJudgedFile(const convert::Context& ctx, hostcore::FdFile& file, const std::string& title,
                                   const convert::ModeInfo& mode, convert::Output& out,
                                   const JudgeOptions& options = {});

}  // namespace identify
