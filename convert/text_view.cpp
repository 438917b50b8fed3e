#include "convert/views.h"

namespace convert {

namespace {

// A paragraph's text already holds its tabs and page breaks as the control
// characters this view shows, so a paragraph is one write.
class TextView final : public ParagraphSink {
public:
    explicit TextView(Output& out) : out_(out) {}
    void ParagraphOut(const Paragraph& p) override {
        out_.Write(p.text);
        if (p.last) out_.Put('\n');
    }
    bool WantsHeadings() const override { return false; }

private:
    Output& out_;
};

class NullView final : public ParagraphSink {
public:
    void ParagraphOut(const Paragraph&) override {}
    bool WantsHeadings() const override { return false; }
};

}  // namespace

std::unique_ptr<ParagraphSink> MakeTextView(Output& out) { return std::make_unique<TextView>(out); }
std::unique_ptr<ParagraphSink> MakeNullView() { return std::make_unique<NullView>(); }

}  // namespace convert
