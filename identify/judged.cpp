#include "identify/judged.h"

#include "hostcore/driver.h"

namespace identify {

using convert::ModeKind;
using convert::Outcome;

namespace {

// Whether the verdict lets the conversion go on; fills the refusal when not.
bool Admit(const Identification& id, const JudgeOptions& options, JudgedConversion& j) {
    switch (id.verdict) {
    case Verdict::kDocument: return true;
    case Verdict::kDamaged:
        if (!options.refuseDamaged) return true;
        break;
    case Verdict::kImplausible:
        if (options.any) return true;
        break;
    case Verdict::kNotThisFormat:
    case Verdict::kUnreadable: break;
    }
    j.refused = true;
    j.refusal = Refusal(id);
    j.result.outcome = id.verdict == Verdict::kUnreadable ? Outcome::kUnreadable : Outcome::kNotThisFormat;
    j.result.reason = j.refusal;
    return false;
}

// A mode that is not judged (the trace, info) still says "empty file" where
// the module refused a file of no bytes, as identify and the judged modes
// do: the module's own answer cannot tell that from another format's
// header.
template <class Judge, class Convert, class Empty>
JudgedConversion Run(bool judged, const JudgeOptions& options, Judge judge, Convert convert, Empty empty) {
    JudgedConversion j;
    if (judged || options.everyMode) {
        IdentifyOptions how;
        how.hash = options.hash;
        j.id = judge(how);
        j.judged = true;
        if (!Admit(j.id, options, j)) return j;
    }
    j.result = convert();
    if (!j.judged && j.result.outcome == Outcome::kNotThisFormat && empty()) j.result.reason = kEmptyFile;
    return j;
}

// Whether the file object holds no bytes.
bool IsEmpty(HostFile* file) {
    std::uint32_t size = 0;
    return file->seek(file, 2, 0) == 0 && file->tell(file, &size) == 0 && size == 0;
}

}  // namespace

std::string Refusal(const Identification& id) {
    const std::string notThis = hostcore::DescribeStatus(hostcore::DriveStatus::kNotThisFormat);
    switch (id.verdict) {
    case Verdict::kNotThisFormat: return id.cause.empty() ? notThis : id.cause;
    case Verdict::kImplausible: return notThis + " (the header passes, but " + id.cause + ")";
    case Verdict::kDamaged: return id.cause;
    case Verdict::kUnreadable: return id.reason;
    case Verdict::kDocument: break;
    }
    return "";
}

JudgedConversion ConvertJudged(const convert::Context& ctx, HostFile* file, const std::string& title,
                               const convert::ModeInfo& mode, convert::Output& out, const JudgeOptions& options) {
    return Run(
        mode.kind == ModeKind::kView, options, [&](const IdentifyOptions& how) { return IdentifyStream(ctx, file, how); },
        [&] {
            // The conversion finds the file object where a fresh one stands.
            file->seek(file, 0, 0);
            return convert::ConvertStream(ctx, file, title, mode, out);
        },
        [&] { return IsEmpty(file); });
}

JudgedConversion ConvertJudgedToSink(const convert::Context& ctx, HostFile* file, convert::ParagraphSink& sink,
                                     const JudgeOptions& options) {
    return Run(
        true, options, [&](const IdentifyOptions& how) { return IdentifyStream(ctx, file, how); },
        [&] {
            file->seek(file, 0, 0);
            return convert::ConvertToSink(ctx, file, sink);
        },
        [] { return false; });
}

JudgedConversion ConvertJudgedFile(const convert::Context& ctx, hostcore::FdFile& file, const std::string& title,
                                   const convert::ModeInfo& mode, convert::Output& out,
                                   const JudgeOptions& options) {
    // A read that fails makes the file unreadable: what was judged or
    // decoded is not the document. A failure while judging refuses it.
    return Run(
        mode.kind == ModeKind::kView, options,
        [&](const IdentifyOptions& how) { return IdentifyFile(ctx, file, how); },
        [&] {
            file.file()->seek(file.file(), 0, 0);
            convert::Result r = convert::ConvertStream(ctx, file.file(), title, mode, out);
            if (std::string failure = file.ReadFailure(); !failure.empty()) {
                r.outcome = Outcome::kUnreadable;
                r.reason = std::move(failure);
            }
            return r;
        },
        [&] { return IsEmpty(file.file()); });
}

JudgedConversion ConvertJudgedFile(const convert::Context& ctx, const std::string& path, const std::string& title,
                                   const convert::ModeInfo& mode, convert::Output& out,
                                   const JudgeOptions& options) {
    hostcore::FdFile file(ctx.file);
    std::string reason;
    if (!file.Open(path, reason)) {
        JudgedConversion j;
        j.judged = mode.kind == ModeKind::kView || options.everyMode;
        j.id.filterId = ctx.filterId;
        j.id.reason = reason;  // kUnreadable
        j.refused = j.judged;
        if (j.judged) j.refusal = reason;
        j.result.outcome = Outcome::kUnreadable;
        j.result.reason = std::move(reason);
        return j;
    }
    return ConvertJudgedFile(ctx, file, title, mode, out, options);
}

}  // namespace identify
