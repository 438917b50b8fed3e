/*
 * Turns a stream of paragraphs into an ODF document, or into librevenge's raw listing on standard
 * output. Both views forward Begin, ParagraphOut and End to a revenge sink, which makes
 * text-interface calls on an OdfWriter or on librevenge's generator. The ODF view lets the body
 * collect in a spool or deflater and touches the Output only in End, once the sink has ended and
 * the writer's styles are complete. OverBudget reports a passed limit along the way, and Failure
 * gives the reason.
 */
#include "office/odf_views.h"

#include <cstdio>

#include <librevenge-generators/librevenge-generators.h>

#include "office/odf_writer.h"
#include "office/package.h"
#include "office/revenge_sink.h"

namespace office {

using namespace convert;

namespace {

// The ODF of the document, written as the paragraphs come (odf_writer.h):
// the body into a spool (flat) or deflated as it comes (a package), and the
// whole file or package, with the styles before the body, when the
// document ends.
class OdfView final : public ParagraphSink {
public:
    // Members are built in declaration order, and this relies on it: writer_ takes a reference to
    // the body in flat_ or deflated_ and a pointer to held_, and sink_ is built on writer_.
    // Exactly one of flat_ and deflated_ is set, and a non-null flat_ stands for the flat form in
    // the other methods.
    OdfView(Output& out, OdfForm form, const RevengeDocumentInfo& info, std::int64_t packageTime,
            std::uint64_t maxBody, std::uint64_t maxHeld)
        : out_(out),
          packageTime_(packageTime),
          maxBody_(maxBody),
          held_{maxHeld, 0, 0, 0, "the memory the office view holds for its styles"},
          flat_(form == OdfForm::kFlat ? std::make_unique<SpooledBody>() : nullptr),
          deflated_(form == OdfForm::kFlat ? nullptr : std::make_unique<DeflatedBody>()),
          writer_(flat_ ? static_cast<BodyOut&>(*flat_) : *deflated_, maxBody, &held_),
          sink_(MakeRevengeSink(writer_, info, nullptr, &writer_)) {}

    void Begin(const DocumentStart& start) override { sink_->Begin(start); }
    void ParagraphOut(const Paragraph& p) override { sink_->ParagraphOut(p); }
    bool OverBudget() const override { return writer_.over() || held_.over(); }

    void End(const Counts& counts) override {
        sink_->End(counts);
        // Nothing has gone to out_ yet, so returning here writes no part of a document that
        // failed.
        if (OverBudget() || !BodyOk()) return;
        if (flat_) {
            out_.Write(writer_.FlatHead());
            // The head is already out when the spool is read back, so a failure here leaves a cut
            // file, and failure_ is what tells of it.
            if (!flat_->spool.ReadAll([this](std::string_view piece) { out_.Write(piece); })) {
                failure_ = flat_->spool.error();
            }
            out_.Write(OdfWriter::FlatTail());
            return;
        }
        if (!deflated_->Finish()) return;
        // ODF wants mimetype first and uncompressed, so that a reader finds the type at a fixed
        // place. Only content.xml has a streamed body, set between its head and tail. A member
        // added here needs an entry in ManifestXml too.
        const std::vector<PackageMember> members = {
            {"mimetype", kOdfTextMimeType, nullptr, "", true},
            {"content.xml", writer_.ContentHead(), deflated_.get(), std::string(OdfWriter::ContentTail()), false},
            {"styles.xml", writer_.StylesXml(), nullptr, "", false},
            {"meta.xml", writer_.MetaXml(), nullptr, "", false},
            {"META-INF/manifest.xml", OdfWriter::ManifestXml(), nullptr, "", false},
        };
        std::string error;
        if (!WritePackage(members, packageTime_, out_, error)) failure_ = "cannot write the package: " + error;
    }

    std::string Failure() const override {
        if (writer_.over()) return OverBudgetReason("the ODF XML", maxBody_);
        if (held_.over()) return held_.Reason();
        if (!BodyOk()) return flat_ ? flat_->spool.error() : deflated_->error();
        return failure_;
    }

private:
    bool BodyOk() const { return flat_ ? flat_->spool.ok() : deflated_->ok(); }

    Output& out_;
    std::int64_t packageTime_;
    std::uint64_t maxBody_;
    CallBudget held_;
    std::unique_ptr<SpooledBody> flat_;
    std::unique_ptr<DeflatedBody> deflated_;
    OdfWriter writer_;
    std::unique_ptr<ParagraphSink> sink_;
    std::string failure_;
};

// The listing goes to the C library's standard output, which no Output
// counts: the sink's calls are counted against the output budget instead,
// as the lines they make (an element's line, a span's three).
constexpr std::uint64_t kRawBytesPerElement = 22;
// Both figures are flat estimates, so the budget bounds the listing roughly, not to the byte.
constexpr std::uint64_t kRawBytesPerRun = 80;

// The raw listing shows librevenge's calls as they were before headings.
RevengeDocumentInfo WithoutHeadings(RevengeDocumentInfo info) {
    info.headings = false;
    return info;
}

class RawView final : public ParagraphSink {
public:
    RawView(const RevengeDocumentInfo& info, std::uint64_t maxOutput)
        : budget_{maxOutput, kRawBytesPerElement, kRawBytesPerRun, 0, "the listing"},
          generator_(false),
          sink_(MakeRevengeSink(generator_, WithoutHeadings(info), &budget_)) {}
    void Begin(const DocumentStart& start) override { sink_->Begin(start); }
    void ParagraphOut(const Paragraph& p) override { sink_->ParagraphOut(p); }
    bool OverBudget() const override { return sink_->OverBudget(); }
    std::string Failure() const override { return sink_->Failure(); }
    void End(const Counts& counts) override {
        sink_->End(counts);
        // The generator writes through C stdio, so the listing may still sit in its buffer until
        // this flush.
        std::fflush(stdout);
    }

private:
    CallBudget budget_;
    librevenge::RVNGRawTextGenerator generator_;
    std::unique_ptr<ParagraphSink> sink_;
};

}  // namespace

std::unique_ptr<ParagraphSink> MakeOdfView(Output& out, OdfForm form, const RevengeDocumentInfo& info,
                                           std::int64_t packageTime, std::uint64_t maxBody, std::uint64_t maxHeld) {
    return std::make_unique<OdfView>(out, form, info, packageTime, maxBody, maxHeld);
}

std::unique_ptr<ParagraphSink> MakeRawView(const RevengeDocumentInfo& info, std::uint64_t maxOutput) {
    return std::make_unique<RawView>(info, maxOutput);
}

}  // namespace office
