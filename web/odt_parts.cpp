#include "web/odt_parts.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "convert/spool.h"
#include "office/odf_writer.h"
#include "office/revenge_sink.h"


extern "C" {
// Supplied by the page's script: the bytes that follow belong to this
// member; the time stamp of every member (seconds since 1970, in UTC).
void en4web_member(const char* name, int stored);
// The member's body begins (1) or ends (0): en4's package deflates
// content.xml's head, body and tail as pieces of its stream, the body in
// blocks, and the page's zip does the same.
void en4web_body(int begins);
void en4web_package_time(double seconds);
}

namespace web {

using namespace convert;

namespace {

// en4's odt view up to the zip: the body spooled as the paragraphs come,
// the parts written when the document ends.
class OdtParts final : public ParagraphSink {
public:
    OdtParts(Output& out, const office::RevengeDocumentInfo& info, std::int64_t packageTime, std::uint64_t maxBody,
             std::uint64_t maxHeld)
        : out_(out),
          packageTime_(packageTime),
          maxBody_(maxBody),
          held_{maxHeld, 0, 0, 0, "the memory the office view holds for its styles"},
          writer_(body_, maxBody, &held_),
          sink_(office::MakeRevengeSink(writer_, info, nullptr, &writer_)) {}

    void Begin(const DocumentStart& start) override { sink_->Begin(start); }
    void ParagraphOut(const Paragraph& p) override { sink_->ParagraphOut(p); }
    bool OverBudget() const override { return writer_.over() || held_.over(); }

    void End(const Counts& counts) override {
        sink_->End(counts);
        if (OverBudget() || !body_.spool.ok()) return;
        en4web_package_time(static_cast<double>(packageTime_));
        Member("mimetype", true);
        out_.Write(office::kOdfTextMimeType);
        Member("content.xml", false);
        out_.Write(writer_.ContentHead());
        Body(true);
        if (!body_.spool.ReadAll([this](std::string_view piece) { out_.Write(piece); })) failure_ = body_.spool.error();
        Body(false);
        out_.Write(office::OdfWriter::ContentTail());
        Member("styles.xml", false);
        out_.Write(writer_.StylesXml());
        Member("meta.xml", false);
        out_.Write(writer_.MetaXml());
        Member("META-INF/manifest.xml", false);
        out_.Write(office::OdfWriter::ManifestXml());
        out_.Flush();
    }

    std::string Failure() const override {
        if (writer_.over()) return OverBudgetReason("the ODF XML", maxBody_);
        if (held_.over()) return held_.Reason();
        if (!body_.spool.ok()) return body_.spool.error();
        return failure_;
    }

private:
    // What was written belongs to the member before: it goes out first.
    void Member(const char* name, bool stored) {
        out_.Flush();
        en4web_member(name, stored ? 1 : 0);
    }
    void Body(bool begins) {
        out_.Flush();
        en4web_body(begins ? 1 : 0);
    }

    Output& out_;
    std::int64_t packageTime_;
    std::uint64_t maxBody_;
    office::CallBudget held_;
    office::SpooledBody body_;
    office::OdfWriter writer_;
    std::unique_ptr<ParagraphSink> sink_;
    std::string failure_;
};

std::unique_ptr<ParagraphSink> OdtView(const Context& ctx, Output& out, const std::string& title) {
    const office::RevengeDocumentInfo info = office::DocumentInfoOf(ctx, title);
    return std::make_unique<OdtParts>(out, info, ctx.moment, ctx.budget.maxOutput, ctx.budget.maxHeld);
}

constexpr ModeInfo kModes[] = {
    {.name = "odt", .extension = ".odt", .binary = true, .kind = ModeKind::kView, .make = &OdtView,
     .contentType = "application/vnd.oasis.opendocument.text"},
};

}  // namespace

std::span<const ModeInfo> OdtPartsModes() { return kModes; }

}  // namespace web
