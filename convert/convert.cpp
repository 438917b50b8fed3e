#include "convert/convert.h"

#include <cstring>
#include <ctime>

#include "convert/assembler.h"
#include "hostcore/trace_writer.h"
#include "revenge/odf_views.h"

#ifndef EN4_VERSION
#define EN4_VERSION "0"
#endif

namespace en4 {

namespace {

// The creation date an ODF document carries: the moment of the conversion.
std::string IsoTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    return std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) ? buf : "";
}

RevengeDocumentInfo OfficeInfo(const Context& ctx, const std::string& title) {
    return RevengeDocumentInfo{title, "enable4/" EN4_VERSION, IsoTime(ctx.moment)};
}

std::unique_ptr<ParagraphSink> MakeSink(const Context& ctx, Mode mode, Output& out, const std::string& title) {
    switch (mode) {
    case Mode::kText: return MakeTextView(out);
    case Mode::kHtml: return MakeHtmlView(out, title, ctx.lang);
    case Mode::kLayout: return MakeLayoutView(out);
    case Mode::kMarkdown: return MakeMarkdownView(out);
    case Mode::kJson: return MakeJsonView(out, title);
    case Mode::kOdt: return MakeOdfView(out, OdfForm::kPackage, OfficeInfo(ctx, title), ctx.moment);
    case Mode::kFodt: return MakeOdfView(out, OdfForm::kFlat, OfficeInfo(ctx, title), ctx.moment);
    case Mode::kRaw: return MakeRawView(OfficeInfo(ctx, title));
    case Mode::kTrace:
    case Mode::kInfo: break;
    }
    return MakeNullView();
}

// The views read each document in one go: a read stopped at a break would
// restate the format and could end a paragraph differently.
hostcore::DriveResult DriveInto(const Context& ctx, HostFile* file, ParagraphSink& sink, Counts& counts) {
    ParagraphAssembler assembler(ctx.codePage, ctx.fields, sink);
    hostcore::MeaningAdapterOf<ParagraphAssembler> adapter(assembler);
    const hostcore::DriveResult drive = hostcore::DriveDocument(*ctx.entries, file, adapter, hostcore::DriveOptions{});
    assembler.Finish();
    counts = assembler.counts();
    return drive;
}

// What a drive and the view's own failure, if any, make of a conversion.
Result ResultOf(const hostcore::DriveResult& drive, std::string failure) {
    Result result;
    result.status = drive.status;
    switch (drive.status) {
    case hostcore::DriveStatus::kDone: break;
    case hostcore::DriveStatus::kNotThisFormat: result.outcome = Outcome::kNotThisFormat; return result;
    default:
        result.outcome = Outcome::kHostError;
        result.reason = hostcore::DescribeStatus(drive.status);
        return result;
    }
    if (!failure.empty()) {
        result.outcome = Outcome::kHostError;
        result.reason = std::move(failure);
    }
    return result;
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

Result ConvertToSink(const Context& ctx, HostFile* file, ParagraphSink& sink) {
    Counts counts;
    const hostcore::DriveResult drive = DriveInto(ctx, file, sink, counts);
    return ResultOf(drive, sink.Failure());
}

Result ConvertStream(const Context& ctx, HostFile* file, const std::string& title, Mode mode, Output& out) {
    Result result;
    hostcore::DriveResult drive;
    Counts counts;
    std::string failure;
    if (mode == Mode::kTrace) {
        hostcore::TraceWriter trace([&out](const std::string& lines) { out.Write(lines); });
        drive = hostcore::DriveDocument(*ctx.entries, file, trace, ctx.drive);
        trace.Flush();
    } else {
        const std::unique_ptr<ParagraphSink> sink = MakeSink(ctx, mode, out, title);
        drive = DriveInto(ctx, file, *sink, counts);
        failure = sink->Failure();
    }

    result = ResultOf(drive, std::move(failure));
    result.info.file = title;
    if (result.outcome != Outcome::kConverted) return result;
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
    hostcore::FdFile file(ctx.file);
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
