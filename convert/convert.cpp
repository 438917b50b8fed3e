#include "convert/convert.h"

#include <cstring>

#include "convert/assembler.h"
#include "harness/trace_writer.h"

namespace en4 {

namespace {

std::unique_ptr<ParagraphSink> MakeSink(Mode mode, Output& out, const std::string& title) {
    switch (mode) {
    case Mode::kText: return MakeTextView(out);
    case Mode::kHtml: return MakeHtmlView(out, title);
    case Mode::kTrace:
    case Mode::kInfo: break;
    }
    return MakeNullView();
}

}  // namespace

const ModeInfo* FindMode(std::string_view name) {
    for (const ModeInfo& m : kModes) {
        if (name == m.name) return &m;
    }
    return nullptr;
}

const ModeInfo& InfoOf(Mode mode) {
    for (const ModeInfo& m : kModes) {
        if (m.mode == mode) return m;
    }
    return kModes[0];
}

Result ConvertStream(const Context& ctx, HostFile* file, const std::string& title, Mode mode, Output& out) {
    Result result;
    harness::DriveResult drive;
    Counts counts;
    if (mode == Mode::kTrace) {
        harness::TraceWriter trace([&out](const std::string& lines) { out.Write(lines); });
        drive = harness::DriveDocument(*ctx.entries, file, trace, ctx.drive);
        trace.Flush();
    } else {
        // The views read each document in one go: a read stopped at a break
        // would restate the format and could end a paragraph differently.
        const std::unique_ptr<ParagraphSink> sink = MakeSink(mode, out, title);
        ParagraphAssembler assembler(ctx.codePage, ctx.fields, *sink);
        harness::MeaningAdapterOf<ParagraphAssembler> adapter(assembler);
        drive = harness::DriveDocument(*ctx.entries, file, adapter, harness::DriveOptions{});
        assembler.Finish();
        counts = assembler.counts();
    }

    result.status = drive.status;
    result.info.file = title;
    switch (drive.status) {
    case harness::DriveStatus::kDone: break;
    case harness::DriveStatus::kNotThisFormat: result.outcome = Outcome::kNotThisFormat; return result;
    default:
        result.outcome = Outcome::kHostError;
        result.reason = harness::DescribeStatus(drive.status);
        return result;
    }
    if (mode == Mode::kInfo) {
        InfoRecord& r = result.info;
        r.document = true;
        r.start = StartOf(drive.identity, drive.afterSection);
        r.filterId = ctx.filterId;
        r.counts = counts;
    }
    return result;
}

Result Convert(const Context& ctx, const std::string& path, const std::string& title, Mode mode, Output& out) {
    Result result;
    FdFile file(ctx.file);
    if (!file.Open(path, result.reason)) {
        result.outcome = Outcome::kUnreadable;
        return result;
    }
    result = ConvertStream(ctx, file.file(), title, mode, out);
    if (std::string failure = file.ReadFailure(); !failure.empty()) {
        result.outcome = Outcome::kUnreadable;
        result.reason = std::move(failure);
    }
    return result;
}

}  // namespace en4
