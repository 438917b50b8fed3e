/*
 * Ties each mode's name to a factory in a constant table, so that a host picks a row and calls its
 * make pointer with the context, output and title to get a paragraph sink it owns.
 */
#include "office/office_modes.h"

#include <ctime>

#include "office/odf_views.h"


namespace office {

using namespace convert;

namespace {

// The table holds plain function pointers, so all three factories keep this one signature.
// ctx.moment is used twice: passed here, and formatted by DocumentInfoOf as the creation date.
std::unique_ptr<ParagraphSink> OdtView(const Context& ctx, Output& out, const std::string& title) {
    return MakeOdfView(out, OdfForm::kPackage, DocumentInfoOf(ctx, title), ctx.moment, ctx.budget.maxOutput,
                       ctx.budget.maxHeld);
}
std::unique_ptr<ParagraphSink> FodtView(const Context& ctx, Output& out, const std::string& title) {
    return MakeOdfView(out, OdfForm::kFlat, DocumentInfoOf(ctx, title), ctx.moment, ctx.budget.maxOutput,
                       ctx.budget.maxHeld);
}
// The output parameter stays unnamed because the view is given no way to reach it; maxOutput is
// still passed on, maxHeld is not.
std::unique_ptr<ParagraphSink> RawView(const Context& ctx, Output&, const std::string& title) {
    return MakeRawView(DocumentInfoOf(ctx, title), ctx.budget.maxOutput);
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

// The span points into a static array, so callers neither copy nor free it, and it holds while
// this code stays loaded.
std::span<const ModeInfo> OfficeModes() { return kOfficeModes; }

}  // namespace office
