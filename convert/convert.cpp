#include "convert/convert.h"

#include <cstdint>
#include <iterator>
#include <new>

#include "convert/assembler.h"
#include "hostcore/trace_writer.h"

namespace convert {

namespace {

// The trace's writer as a final type, so that the module's characters
// reach it by the routes' direct routine.
class StreamedTrace final : public hostcore::TraceWriter {
public:
    using TraceWriter::TraceWriter;
};

std::unique_ptr<ParagraphSink> TextView(const Context&, Output& out, const std::string&) { return MakeTextView(out); }
std::unique_ptr<ParagraphSink> HtmlView(const Context& ctx, Output& out, const std::string& title) {
    return MakeHtmlView(out, title, ctx.lang, ctx.headings);
}
std::unique_ptr<ParagraphSink> LayoutView(const Context&, Output& out, const std::string&) {
    return MakeLayoutView(out);
}
std::unique_ptr<ParagraphSink> MarkdownView(const Context&, Output& out, const std::string&) {
    return MakeMarkdownView(out);
}
std::unique_ptr<ParagraphSink> JsonView(const Context& ctx, Output& out, const std::string& title) {
    return MakeJsonView(out, title, ctx.headings);
}

std::unique_ptr<ParagraphSink> ChunkView(const Context& ctx, Output& out, const std::string&) {
    return MakeChunkView(out, ctx.chunks, ctx.codePage.name());
}

// The views read each document in one go: a read stopped at a break would
// restate the format and could end a paragraph differently.
// out: the view's Output, whose limit stops the assembler (null for a sink
// of the caller's own). outOfMemory: the view could not allocate.
hostcore::DriveResult DriveInto(const Context& ctx, HostFile* file, ParagraphSink& sink, const Output* out,
                                Counts& counts, bool& outOfMemory) {
    ParagraphAssembler assembler(ctx.codePage, ctx.fields, sink);
    assembler.StopWhenOver(out);
    assembler.SetHeadings(ctx.headings);
    hostcore::StreamPosition position;
    // The file's size, asked of the file object as the module would, the
    // position kept where it stood.
    std::uint32_t at = 0;
    std::uint32_t size = 0;
    if (file->tell(file, &at) == 0 && file->seek(file, 2, 0) == 0 && file->tell(file, &size) == 0) {
        position.Limit(size);
    }
    file->seek(file, 0, static_cast<std::int32_t>(at));
    assembler.FollowPositions(&position);
    hostcore::MeaningAdapterOf<ParagraphAssembler> adapter(assembler);
    hostcore::DriveOptions options;
    options.interrupt = ctx.drive.interrupt;
    options.position = &position;
    const hostcore::DriveResult drive = hostcore::DriveDocument(*ctx.entries, file, adapter, options);
    // A document given up is not ended: an office view would write out all
    // it holds, for an output no one takes.
    if (drive.status == hostcore::DriveStatus::kInterrupted) return drive;
    try {
        assembler.Finish();
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    outOfMemory = outOfMemory || assembler.outOfMemory();
    counts = assembler.counts();
    return drive;
}

// A conversion past its budget fails whatever else it met.
void OverBudget(Result& result, std::string reason) {
    result.outcome = Outcome::kHostError;
    result.overBudget = true;
    result.reason = std::move(reason);
}

// The first bound found passed names the reason: memory, then the output, then the sink's own. A
// null pointer skips its test, for a caller without that part.
void CheckBudget(Result& result, bool outOfMemory, const ParagraphSink* sink, const Output* out) {
    if (outOfMemory) return OverBudget(result, "out of memory");
    if (out != nullptr && out->over()) {
        return OverBudget(result, OverBudgetReason(out->holds() ? "the output held in memory" : "the output",
                                                   out->limit()));
    }
    if (sink != nullptr && sink->OverBudget()) OverBudget(result, sink->Failure());
}

// With the default budget an Output that holds its text gets 64 MiB (half of 128 MiB) instead of 1
// GiB. A maxHeld of 0 leaves maxOutput alone to decide, and a maxOutput of 0 gives way to the held
// half.
std::size_t OutputLimit(const Budget& budget, const Output& out) {
    std::uint64_t limit = budget.maxOutput;
    // A string holds its output: half the held bound is the output's too,
    // since a string that grows holds its old and its new buffer at once,
    // and the caller's copy of the result (Python's bytes) is one more.
    const std::uint64_t held = budget.maxHeld / 2;
    if (out.holds() && budget.maxHeld != 0 && (limit == 0 || held < limit)) limit = held;
    return static_cast<std::size_t>(limit);
}

// What a drive and the view's own failure, if any, make of a conversion.
Result ResultOf(const hostcore::DriveResult& drive, std::string failure) {
    Result result;
    result.status = drive.status;
    switch (drive.status) {
    case hostcore::DriveStatus::kDone: break;
    case hostcore::DriveStatus::kNotThisFormat:
        result.outcome = Outcome::kNotThisFormat;
        result.reason = hostcore::DescribeStatus(drive.status);
        return result;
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

const ModeInfo kTraceMode{.name = "trace", .extension = "", .binary = false, .kind = ModeKind::kTrace, .make = nullptr};
const ModeInfo kTextMode{.name = "text", .extension = ".txt", .binary = false, .kind = ModeKind::kView,
                         .make = &TextView, .tikaText = true};
const ModeInfo kHtmlMode{.name = "html", .extension = ".html", .binary = false, .kind = ModeKind::kView,
                         .make = &HtmlView, .contentType = "text/html; charset=UTF-8", .tikaText = true};
const ModeInfo kInfoMode{.name = "info", .extension = "", .binary = false, .kind = ModeKind::kInfo, .make = nullptr,
                         .contentType = "application/json"};
// Tika's plain text is the text mode; the laid-out one is asked for apart.
const ModeInfo kLayoutMode{.name = "layout", .extension = ".txt", .binary = false, .kind = ModeKind::kView,
                           .make = &LayoutView};
const ModeInfo kMarkdownMode{.name = "md", .extension = ".md", .binary = false, .kind = ModeKind::kView,
                             .make = &MarkdownView, .contentType = "text/markdown; charset=UTF-8", .tikaText = true};
const ModeInfo kJsonMode{.name = "json", .extension = ".json", .binary = false, .kind = ModeKind::kView,
                         .make = &JsonView, .contentType = "application/json", .tikaText = true};

const ModeInfo kChunksMode{.name = "chunks", .extension = "", .binary = false, .kind = ModeKind::kView,
                           .make = &ChunkView, .contentType = "application/x-ndjson"};

ModeTable::ModeTable() {
    static constexpr const ModeInfo* kOwn[] = {&kTraceMode, &kTextMode,     &kHtmlMode, &kInfoMode,
                                               &kLayoutMode, &kMarkdownMode, &kJsonMode};
    modes_.assign(std::begin(kOwn), std::end(kOwn));
}

// The table keeps the addresses of the span's elements, not copies, so the array behind the span
// must outlive the table. Find also sees what this same call has added, so a name repeated within
// one span is dropped too.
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

// Picks the largest unit that divides the size exactly, so nothing is rounded: 1.5 GiB prints as
// "1536 MiB". Zero is divisible by every unit, hence the test that sends it on to "0 bytes".
std::string BudgetSize(std::uint64_t bytes) {
    if (bytes != 0 && bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes != 0 && bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % (std::uint64_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

bool ParseBudgetSize(std::string_view text, std::uint64_t& bytes) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. At v =
        // 1844674407370955161 a further digit 5 gives exactly UINT64_MAX and passes, while a 6
        // lowers the quotient to 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    // Turns away an empty text, a sign and a bare suffix such as "K".
    if (i == 0) return false;
    const std::string_view unit = text.substr(i);
    int shift = 0;
    if (unit == "K" || unit == "KiB") {
        shift = 10;
    } else if (unit == "M" || unit == "MiB") {
        shift = 20;
    } else if (unit == "G" || unit == "GiB") {
        shift = 30;
    } else if (!unit.empty()) {
        return false;
    }
    // The shift must not push bits off the top: for G the largest number taken is 17179869183.
    // "2G" becomes 2147483648. The caller's value is written only after this last test, so a
    // refused text leaves it untouched.
    if (shift != 0 && v > (UINT64_MAX >> shift)) return false;
    bytes = v << shift;
    return true;
}

std::string OverBudgetReason(const char* what, std::uint64_t limit) {
    return std::string(what) + " exceeds the work budget of " + BudgetSize(limit);
}

Result ConvertToSink(const Context& ctx, HostFile* file, ParagraphSink& sink) {
    Counts counts;
    bool outOfMemory = false;
    Result result;
    try {
        const hostcore::DriveResult drive = DriveInto(ctx, file, sink, nullptr, counts, outOfMemory);
        result = ResultOf(drive, sink.Failure());
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    // After a bad_alloc the result is still a default one, which reads as converted; this call
    // turns it into a failure. With no Output, only memory and the sink's own bound are tested.
    CheckBudget(result, outOfMemory, &sink, nullptr);
    return result;
}

Result ConvertStream(const Context& ctx, HostFile* file, const std::string& title, const ModeInfo& mode, Output& out) {
    Result result;
    hostcore::DriveResult drive;
    Counts counts;
    std::string failure;
    bool outOfMemory = false;
    bool sinkOver = false;
    std::string sinkReason;
    out.SetLimit(OutputLimit(ctx.budget, out));
    try {
        if (mode.kind == ModeKind::kTrace) {
            // The trace is the module's calls as they come: past the limit
            // its lines are dropped, at the cost of formatting them.
            StreamedTrace trace([&out](std::string_view lines) {
                if (!out.over()) out.Write(lines);
            });
            drive = hostcore::DriveDocument(*ctx.entries, file, trace, ctx.drive);
            trace.Flush();
        } else {
            const std::unique_ptr<ParagraphSink> sink =
                mode.kind == ModeKind::kView ? mode.make(ctx, out, title) : MakeNullView();
            drive = DriveInto(ctx, file, *sink, &out, counts, outOfMemory);
            failure = sink->Failure();
            sinkOver = sink->OverBudget();
            if (sinkOver) sinkReason = failure;
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }

    result = ResultOf(drive, std::move(failure));
    if (outOfMemory) {
        OverBudget(result, "out of memory");
    } else if (out.over()) {
        CheckBudget(result, false, nullptr, &out);
    } else if (sinkOver) {
        OverBudget(result, sinkReason);
    }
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
    // Asked last and put above any other outcome: the module sees a failed read only as a file
    // operation that failed, and may have ended in any status, even done, on a document it did not
    // fully get.
    if (std::string failure = file.ReadFailure(); !failure.empty()) {
        result.outcome = Outcome::kUnreadable;
        result.reason = std::move(failure);
    }
    return result;
}

}  // namespace convert
