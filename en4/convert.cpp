/*
 * Runs one document through the module and packs what comes back into a Result. Trace mode keeps
 * the driver's calls as text, while the other modes collect them in a ModelBuilder and render or
 * summarise the Document it yields. Failures are sorted out first, so only a drive that ended with
 * kDone reaches the views.
 */
#include "en4/convert.h"

#include <cstring>

#include "hostkit/trace_writer.h"

namespace en4 {

namespace {

// An all-zero entry between used ones is kept, so index still names the slot: with slots 0 and 2
// filled, three entries come back.
std::vector<FontInfo> FontsOf(const En4Save& save) {
    // The save area does not hold how many entries the font table had:
    // the listing runs to the last entry that is not all zero.
    int last = -1;
    for (int i = 0; i < EN4_FONTS_USED; ++i) {
        if (save.fonts[i].number != 0 || save.fonts[i].size != 0) last = i;
    }
    std::vector<FontInfo> fonts;
    for (int i = 0; i <= last; ++i) {
        FontInfo f;
        f.index = i;
        f.number = save.fonts[i].number;
        // Read as signed 16 bits: a stored 0xFFF4 is listed as -12.
        f.size = static_cast<std::int16_t>(save.fonts[i].size);
        fonts.push_back(f);
    }
    return fonts;
}

}  // namespace

Result Convert(const Context& ctx, const std::string& path, const std::string& title, Mode mode) {
    Result result;
    FdFile file(ctx.file);
    if (!file.Open(path, result.reason)) {
        result.outcome = Outcome::kUnreadable;
        return result;
    }

    hostkit::DriveResult drive;
    Document doc;
    if (mode == Mode::kTrace) {
        hostkit::TraceWriter trace;
        drive = hostkit::DriveDocument(*ctx.entries, file.file(), trace, ctx.drive);
        result.output = trace.text();
    } else {
        // The views other than the trace read each document in one go.
        ModelBuilder builder(ctx.codePage, ctx.fields);
        drive = hostkit::DriveDocument(*ctx.entries, file.file(), builder, hostkit::DriveOptions{});
        // Must come before the document is moved out, since it closes a last paragraph that had no
        // break after it.
        builder.Finish();
        doc = std::move(builder.document());
    }

    // Looked at before the drive status, because a failed read can make the module give up for a
    // reason that would mislead the user. Both kUnreadable returns leave status at its default
    // kDone, so callers must go by outcome.
    if (file.readError() != 0) {
        result.outcome = Outcome::kUnreadable;
        result.reason = std::strerror(file.readError());
        return result;
    }
    result.status = drive.status;
    switch (drive.status) {
    case hostkit::DriveStatus::kDone: break;
    case hostkit::DriveStatus::kNotThisFormat:
        result.outcome = Outcome::kNotThisFormat;
        if (mode != Mode::kTrace) result.output.clear();
        result.info.file = title;
        return result;
    default:
        result.outcome = Outcome::kHostError;
        result.reason = hostkit::DescribeStatus(drive.status);
        return result;
    }

    switch (mode) {
    case Mode::kTrace: break;
    case Mode::kText: result.output = RenderText(doc); break;
    case Mode::kHtml: result.output = RenderHtml(doc, title); break;
    case Mode::kInfo: {
        InfoRecord& r = result.info;
        r.file = title;
        r.document = true;
        // The length is bounded by the field, so a name that fills it without a closing zero is
        // not read past its end.
        r.formatName.assign(drive.identity.formatName,
                            strnlen(drive.identity.formatName, sizeof drive.identity.formatName));
        r.fileType = drive.identity.fileType;
        r.filterId = ctx.filterId;
        r.textStart = drive.afterSection.savedPos;
        r.fonts = FontsOf(drive.afterSection);
        r.counts = doc.counts;
        break;
    }
    }
    return result;
}

}  // namespace en4
