#include "convert/docling_view.h"

#include <cstdint>
#include <string_view>

#include "convert/escape.h"
#include "convert/utf8.h"

namespace convert {

namespace {

// The oldest schema of the items written here: every docling-core 1.x
// reads it (a reader takes a document of its own minor version or older).
constexpr const char* kSchemaVersion = "1.0.0";

// The page in points: a US Letter sheet, the paper of the format's era.
constexpr int kPageWidth = 612;
constexpr int kPageHeight = 792;
// Where the text area starts (one inch margins) and how wide it is: the
// word processor's 75 columns of 144 twips.
constexpr double kMargin = 72.0;
constexpr double kTwipsPerPoint = 20.0;
constexpr double kLineWidth = 75.0 * 144.0 / kTwipsPerPoint;

class DoclingView final : public ParagraphSink {
public:
    DoclingView(Output& out, const std::string& title) : out_(out), name_(Stem(title)) {}

    void Begin(const DocumentStart&) override {
        out_.Write("{\"schema_name\": \"DoclingDocument\", \"version\": \"");
        out_.Write(kSchemaVersion);
        out_.Write("\", \"name\": ");
        QuoteJson(out_, name_);
        out_.Write(", \"texts\": [");
    }

    // One item per piece the assembler hands over: a paragraph too large to
    // hold goes out as several items in a row, so nothing is held here.
    void ParagraphOut(const Paragraph& p) override {
        const std::uint64_t start = chars_;
        chars_ += CodePointCount(p.text) + (p.last ? 1 : 0);
        // Tabs inside stay (they part a line's columns); the indenting ones
        // around it and a page break are no text of the item. Its charspan
        // is still the whole paragraph's in the text view.
        std::string text;
        text.reserve(p.text.size());
        for (const char c : p.text) {
            if (c != '\f') text.push_back(c);
        }
        const std::size_t from = text.find_first_not_of(" \t");
        if (from == std::string::npos) return;
        text = text.substr(from, text.find_last_not_of(" \t") + 1 - from);
        // The core's heading rule, or 0 everywhere with the headings off.
        const int level = p.heading;
        out_.Write(items_ == 0 ? "\n" : ",\n");
        out_.Write("{\"self_ref\": \"#/texts/" + std::to_string(items_) +
                   "\", \"parent\": {\"$ref\": \"#/body\"}, \"children\": [], \"label\": ");
        out_.Write(level > 0 ? "\"section_header\", \"level\": " + std::to_string(level) : std::string("\"text\""));
        // The module reports no geometry: the box is the paragraph's indents
        // across and one line of its spacing down, in reading order.
        const double left = kMargin + p.format.left / kTwipsPerPoint;
        const double right = kMargin + kLineWidth - p.format.right / kTwipsPerPoint;
        const double top = y_;
        y_ += p.format.spacing / kTwipsPerPoint;
        out_.Write(", \"prov\": [{\"page_no\": 1, \"bbox\": {\"l\": " + Number(left) + ", \"t\": " + Number(top) +
                   ", \"r\": " + Number(right > left ? right : left) + ", \"b\": " + Number(y_) +
                   ", \"coord_origin\": \"TOPLEFT\"}, \"charspan\": [" + std::to_string(start) + ", " +
                   std::to_string(start + CodePointCount(p.text)) + "]}], \"orig\": ");
        QuoteJson(out_, text);
        out_.Write(", \"text\": ");
        QuoteJson(out_, text);
        out_.Put('}');
        ++items_;
    }

    void End(const Counts&) override {
        out_.Write(items_ == 0 ? "]" : "\n]");
        out_.Write(", \"body\": {\"self_ref\": \"#/body\", \"children\": [");
        for (std::uint64_t i = 0; i < items_; ++i) {
            out_.Write((i == 0 ? "{\"$ref\": \"#/texts/" : ", {\"$ref\": \"#/texts/") + std::to_string(i) + "\"}");
        }
        out_.Write("], \"name\": \"_root_\", \"label\": \"unspecified\"}"
                   ", \"furniture\": {\"self_ref\": \"#/furniture\", \"children\": [], \"name\": \"_root_\", "
                   "\"label\": \"unspecified\"}"
                   ", \"groups\": [], \"pictures\": [], \"tables\": [], \"key_value_items\": []"
                   ", \"pages\": {\"1\": {\"size\": {\"width\": " +
                   std::to_string(kPageWidth) + ", \"height\": " + std::to_string(kPageHeight) +
                   "}, \"page_no\": 1}}}\n");
    }

private:
    static std::string Stem(const std::string& title) {
        const std::size_t dot = title.rfind('.');
        return dot == std::string::npos || dot == 0 ? title : title.substr(0, dot);
    }
    // Points to a hundredth, without the locale's decimal comma.
    static std::string Number(double v) {
        const auto hundredths = static_cast<std::int64_t>(v * 100.0 + (v < 0 ? -0.5 : 0.5));
        const std::int64_t whole = hundredths / 100;
        const std::int64_t part = (hundredths < 0 ? -hundredths : hundredths) % 100;
        std::string s = (hundredths < 0 && whole == 0 ? "-" : "") + std::to_string(whole);
        if (part != 0) s += (part < 10 ? ".0" : ".") + std::to_string(part);
        return s;
    }

    Output& out_;
    std::string name_;
    std::uint64_t chars_ = 0;  // code points of the text view so far
    std::uint64_t items_ = 0;
    double y_ = kMargin;
};

std::unique_ptr<ParagraphSink> DoclingFactory(const Context&, Output& out, const std::string& title) {
    return MakeDoclingView(out, title);
}

}  // namespace

std::unique_ptr<ParagraphSink> MakeDoclingView(Output& out, const std::string& title) {
    return std::make_unique<DoclingView>(out, title);
}

const ModeInfo kDoclingMode{.name = "docling", .extension = ".docling.json", .binary = false,
                            .kind = ModeKind::kView, .make = &DoclingFactory, .contentType = "application/json"};

}  // namespace convert
