#include "office/office_modes.h"

#include <ctime>

#include "office/odf_views.h"

#ifndef EN4_VERSION
#define EN4_VERSION "0"
#endif

namespace office {

using namespace convert;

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
    return RevengeDocumentInfo{title, "enable4/" EN4_VERSION, IsoTime(ctx.moment), ctx.headings};
}

std::unique_ptr<ParagraphSink> OdtView(const Context& ctx, Output& out, const std::string& title) {
    return MakeOdfView(out, OdfForm::kPackage, OfficeInfo(ctx, title), ctx.moment, ctx.budget.maxOutput,
                       ctx.budget.maxHeld);
}
std::unique_ptr<ParagraphSink> FodtView(const Context& ctx, Output& out, const std::string& title) {
    return MakeOdfView(out, OdfForm::kFlat, OfficeInfo(ctx, title), ctx.moment, ctx.budget.maxOutput,
                       ctx.budget.maxHeld);
}
std::unique_ptr<ParagraphSink> RawView(const Context& ctx, Output&, const std::string& title) {
    return MakeRawView(OfficeInfo(ctx, title), ctx.budget.maxOutput);
}

constexpr ModeInfo kOfficeModes[] = {
    {.name = "odt", .extension = ".odt", .binary = true, .kind = ModeKind::kView, .make = &OdtView,
     .contentType = "application/vnd.oasis.opendocument.text"},
    {.name = "fodt", .extension = ".fodt", .binary = false, .kind = ModeKind::kView, .make = &FodtView,
     .contentType = "application/vnd.oasis.opendocument.text-flat-xml"},
    // librevenge's listing goes to the C library's standard output only, so
    // it writes no files.
    {.name = "raw", .extension = "", .binary = false, .kind = ModeKind::kView, .make = &RawView,
     .toProcessStdout = true},
};

}  // namespace

std::span<const ModeInfo> OfficeModes() { return kOfficeModes; }

}  // namespace office
