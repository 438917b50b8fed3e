// The JSON view: one document, written as the module decodes it. The head
// (file, format, font table) goes out when the document opens, each
// paragraph as one line when it ends, the closing brackets when the document
// is over; nothing is held but the paragraph in progress.
//
// Values are the module's own: indents and tab positions in twips as sent,
// font sizes in points, font numbers as the font table gives them. Joining a
// paragraph's text and field items, with a tab for each tab item and a form
// feed for each page break, gives its line in the plain text view; a tab
// item stands for as many tabs as its count (1 when it has none).
#include <string>

#include "convert/escape.h"
#include "convert/utf8.h"
#include "convert/views.h"

namespace convert {

namespace {

const char* AlignName(Alignment a) {
    switch (a) {
    case Alignment::kCenter: return "center";
    case Alignment::kRight: return "right";
    case Alignment::kJustify: return "justify";
    case Alignment::kLeft: break;
    }
    return "left";
}

const char* TabName(TabType t) {
    switch (t) {
    case TabType::kRight: return "right";
    case TabType::kCenter: return "center";
    case TabType::kChar: return "char";
    case TabType::kLeft: break;
    }
    return "left";
}

struct StyleKey {
    Attribute attribute;
    const char* key;
};
constexpr StyleKey kStyleKeys[] = {
    {Attribute::kBold, ", \"bold\": true"},           {Attribute::kItalic, ", \"italic\": true"},
    {Attribute::kUnderline, ", \"underline\": true"}, {Attribute::kStrike, ", \"strike\": true"},
    {Attribute::kSubscript, ", \"subscript\": true"}, {Attribute::kSuperscript, ", \"superscript\": true"},
};

class JsonView final : public ParagraphSink {
public:
    JsonView(Output& out, const std::string& title, bool ranges) : out_(out), title_(title), ranges_(ranges) {}

    bool WantsTextPositions() const override { return ranges_; }

    void Begin(const DocumentStart& start) override {
        out_.Write("{\"file\": ");
        QuoteJson(out_, title_);
        out_.Write(", \"format\": ");
        QuoteJson(out_, start.formatName);
        out_.Write(", \"fonts\": [");
        for (std::size_t k = 0; k < start.fonts.size(); ++k) {
            const FontInfo& f = start.fonts[k];
            if (k != 0) out_.Write(", ");
            out_.Write("{\"index\": ");
            Number(f.index);
            out_.Write(", \"number\": ");
            Number(f.number);
            out_.Write(", \"size\": ");
            Number(f.size);
            out_.Put('}');
        }
        out_.Write("],\n\"paragraphs\": [");
    }

    void ParagraphOut(const Paragraph& p) override {
        // A paragraph that comes in pieces takes the format of its first
        // piece: that part of the line is written before the rest arrives.
        if (p.first) {
            out_.Write(any_ ? ",\n" : "\n");
            any_ = true;
            Format(p.format);
            out_.Write(", \"content\": [");
            firstItem_ = true;
            textStart_ = p.textStart;
        }
        for (std::size_t i = 0; i < p.items.size(); ++i) {
            const Item& it = p.items[i];
            const std::string_view text = p.TextOf(it);
            switch (it.kind) {
            case Item::Kind::kText:
                if (text.empty()) break;
                Separator();
                if (it.isField) {
                    out_.Write(it.field == hostcore::Field::kDate ? "{\"field\": \"date\", \"text\": "
                                                                 : "{\"field\": \"time\", \"text\": ");
                } else {
                    out_.Write("{\"text\": ");
                }
                QuoteJson(out_, text);
                StyleKeys(it.style);
                out_.Put('}');
                break;
            case Item::Kind::kTab: {
                // Consecutive tabs are one item with their count.
                std::size_t tabs = 1;
                while (i + 1 < p.items.size() && p.items[i + 1].kind == Item::Kind::kTab) ++i, ++tabs;
                Separator();
                if (tabs == 1) {
                    out_.Write("{\"tab\": true}");
                } else {
                    out_.Write("{\"tab\": true, \"count\": ");
                    Number(static_cast<std::int64_t>(tabs));
                    out_.Put('}');
                }
                break;
            }
            case Item::Kind::kPageBreak:
                Separator();
                out_.Write("{\"pageBreak\": true}");
                break;
            }
        }
        if (p.last) {
            out_.Put(']');
            if (ranges_) Ranges(p);
            out_.Put('}');
        }
    }

    void End(const Counts&) override { out_.Write(any_ ? "\n]}\n" : "]}\n"); }

private:
    void Number(std::int64_t v) { out_.Write(std::to_string(v)); }

    // Written after the content: the paragraph's end is known at its last
    // piece only.
    void Ranges(const Paragraph& p) {
        if (p.heading > 0) {
            out_.Write(", \"heading\": ");
            Number(p.heading);
        }
        if (p.sourceStart >= 0) {
            out_.Write(", \"source\": [");
            Number(p.sourceStart);
            out_.Write(", ");
            Number(p.sourceEnd);
            out_.Put(']');
        }
        out_.Write(", \"text\": [");
        Number(textStart_);
        out_.Write(", ");
        Number(p.textStart + static_cast<std::int64_t>(CodePointCount(p.text)));
        out_.Put(']');
    }

    void Separator() {
        if (!firstItem_) out_.Write(", ");
        firstItem_ = false;
    }

    void Format(const ParagraphFormat& f) {
        out_.Write("{\"left\": ");
        Number(f.left);
        out_.Write(", \"right\": ");
        Number(f.right);
        out_.Write(", \"first\": ");
        Number(f.first);
        out_.Write(", \"align\": \"");
        out_.Write(AlignName(f.align));
        out_.Write("\", \"spacing\": ");
        Number(f.spacing);
        out_.Write(", \"tabs\": [");
        for (std::size_t k = 0; k < f.tabs.size(); ++k) {
            const TabStopInfo& t = f.tabs[k];
            if (k != 0) out_.Write(", ");
            out_.Write("{\"type\": \"");
            out_.Write(TabName(t.type));
            out_.Write("\", \"position\": ");
            Number(t.position);
            if (t.type == TabType::kChar && !t.alignText.empty()) {
                out_.Write(", \"char\": ");
                QuoteJson(out_, t.alignText);
            }
            out_.Put('}');
        }
        out_.Put(']');
    }

    void StyleKeys(const Style& s) {
        for (const StyleKey& k : kStyleKeys) {
            if (s.attributes & Bit(k.attribute)) out_.Write(k.key);
        }
        if (s.fontSize > 0) {
            out_.Write(", \"size\": ");
            Number(s.fontSize);
        }
        if (s.fontNumber >= 0) {
            out_.Write(", \"font\": ");
            Number(s.fontNumber);
        }
    }

    Output& out_;
    std::string title_;
    bool ranges_;
    std::int64_t textStart_ = 0;  // of the paragraph in progress
    bool any_ = false;        // a paragraph has been written
    bool firstItem_ = true;  // no item of the paragraph in progress yet
};

}  // namespace

std::unique_ptr<ParagraphSink> MakeJsonView(Output& out, const std::string& title, bool ranges) {
    return std::make_unique<JsonView>(out, title, ranges);
}

}  // namespace convert
