#include "convert/convert.h"

#include <iterator>

#include "convert/assembler.h"
#include "hostcore/trace_writer.h"

namespace convert {

namespace {

std::unique_ptr<ParagraphSink> TextView(const Context&, Output& out, const std::string&) { return MakeTextView(out); }
std::unique_ptr<ParagraphSink> HtmlView(const Context& ctx, Output& out, const std::string& title) {
    return MakeHtmlView(out, title, ctx.lang);
}
std::unique_ptr<ParagraphSink> LayoutView(const Context&, Output& out, const std::string&) {
    return MakeLayoutView(out);
}
std::unique_ptr<ParagraphSink> MarkdownView(const Context&, Output& out, const std::string&) {
    return MakeMarkdownView(out);
}
std::unique_ptr<ParagraphSink> JsonView(const Context&, Output& out, const std::string& title) {
    return MakeJsonView(out, title);
}

// The views read each document in one go: a read stopped at a break would
// restate the format and could end a paragraph differently.
hostcore::DriveResult DriveInto(const Context& ctx, HostFile* file, ParagraphSink& sink, Counts& counts) {
    ParagraphAssembler assembler(ctx.codePage, ctx.fields, sink);
    hostcore::MeaningAdapterOf<ParagraphAssembler> adapter(assembler);
    hostcore::DriveOptions options;
    options.interrupt = ctx.drive.interrupt;
    const hostcore::DriveResult drive = hostcore::DriveDocument(*ctx.entries, file, adapter, options);
    // A document given up is not ended: an office view would write out all
    // it holds, for an output no one takes.
    if (drive.status == hostcore::DriveStatus::kInterrupted) return drive;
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

const ModeInfo kTraceMode{"trace", "", false, ModeKind::kTrace, nullptr};
const ModeInfo kTextMode{"text", ".txt", false, ModeKind::kView, &TextView};
const ModeInfo kHtmlMode{"html", ".html", false, ModeKind::kView, &HtmlView};
const ModeInfo kInfoMode{"info", "", false, ModeKind::kInfo, nullptr};
const ModeInfo kLayoutMode{"layout", ".txt", false, ModeKind::kView, &LayoutView};
const ModeInfo kMarkdownMode{"md", ".md", false, ModeKind::kView, &MarkdownView};
const ModeInfo kJsonMode{"json", ".json", false, ModeKind::kView, &JsonView};

ModeTable::ModeTable() {
    static constexpr const ModeInfo* kOwn[] = {&kTraceMode, &kTextMode,     &kHtmlMode, &kInfoMode,
                                               &kLayoutMode, &kMarkdownMode, &kJsonMode};
    modes_.assign(std::begin(kOwn), std::end(kOwn));
}

void ModeTable::Add(std::span<const ModeInfo> modes) {
    for (const ModeInfo& m : modes) {
        if (Find(m.name) == nullptr) modes_.push_back(&m);
    }
}

const ModeInfo* ModeTable::Find(std::string_view name) const {
    for (const ModeInfo* m : modes_) {
        if (name == m->name) return m;
    }
    return nullptr;
}

Result ConvertToSink(const Context& ctx, HostFile* file, ParagraphSink& sink) {
    Counts counts;
    const hostcore::DriveResult drive = DriveInto(ctx, file, sink, counts);
    return ResultOf(drive, sink.Failure());
}

Result ConvertStream(const Context& ctx, HostFile* file, const std::string& title, const ModeInfo& mode, Output& out) {
    Result result;
    hostcore::DriveResult drive;
    Counts counts;
    std::string failure;
    if (mode.kind == ModeKind::kTrace) {
        hostcore::TraceWriter trace([&out](const std::string& lines) { out.Write(lines); });
        drive = hostcore::DriveDocument(*ctx.entries, file, trace, ctx.drive);
        trace.Flush();
    } else {
        const std::unique_ptr<ParagraphSink> sink = mode.kind == ModeKind::kView ? mode.make(ctx, out, title) : MakeNullView();
        drive = DriveInto(ctx, file, *sink, counts);
        failure = sink->Failure();
    }

    result = ResultOf(drive, std::move(failure));
    result.info.file = title;
    if (result.outcome != Outcome::kConverted) return result;
    if (mode.kind == ModeKind::kInfo) {
        InfoRecord& r = result.info;
        r.document = true;
        r.start = StartOf(drive.identity, drive.afterSection);
        r.filterId = ctx.filterId;
        r.counts = counts;
    }
    return result;
}

Result Convert(const Context& ctx, const std::string& path, const std::string& title, const ModeInfo& mode,
               Output& out) {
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

}  // namespace convert
