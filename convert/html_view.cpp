#include <cstdio>

#include "convert/tab_layout.h"
#include "convert/views.h"

namespace en4 {

namespace {

std::string Points(std::int64_t twips) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(twips) / 20.0);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s + "pt";
}

std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string ParagraphStyle(const ParagraphFormat& f, const Indents& l) {
    std::string s;
    auto add = [&s](const std::string& prop) {
        if (!s.empty()) s += ';';
        s += prop;
    };
    if (l.left != 0) add("margin-left:" + Points(l.left));
    if (l.right != 0) add("margin-right:" + Points(l.right));
    if (l.first != l.left) add("text-indent:" + Points(l.first - l.left));
    switch (f.align) {
    case Alignment::kCenter: add("text-align:center"); break;
    case Alignment::kRight: add("text-align:right"); break;
    case Alignment::kJustify: add("text-align:justify"); break;
    case Alignment::kLeft: break;
    }
    if (f.spacing > 0 && f.spacing != kSingleSpacing) {
        add("line-height:" + Number(1.2 * f.spacing / kSingleSpacing));
    }
    return s;
}

struct Tag {
    Attribute attribute;
    std::string_view open;
    std::string_view close;
};
constexpr Tag kTags[] = {
    {Attribute::kBold, "<b>", "</b>"},         {Attribute::kItalic, "<i>", "</i>"},
    {Attribute::kUnderline, "<u>", "</u>"},    {Attribute::kStrike, "<s>", "</s>"},
    {Attribute::kSubscript, "<sub>", "</sub>"}, {Attribute::kSuperscript, "<sup>", "</sup>"},
};

bool HasFont(const Style& s) { return s.fontNumber >= 0 || s.fontSize > 0; }
bool SameFont(const Style& a, const Style& b) { return a.fontNumber == b.fontNumber && a.fontSize == b.fontSize; }

class HtmlView final : public ParagraphSink {
public:
    HtmlView(Output& out, const std::string& title) : out_(out), title_(ValidUtf8(title)) {}

    void Begin(const DocumentStart&) override {
        out_.Write(
            "<!DOCTYPE html>\n"
            "<html>\n"
            "<head>\n"
            "<meta charset=\"utf-8\">\n"
            "<meta name=\"generator\" content=\"en4\">\n"
            "<title>");
        EscapeHtml(out_, title_);
        out_.Write(
            "</title>\n"
            "<style>\n"
            "body { margin: 2em; }\n"
            ".page { width: 540pt; font-family: \"Courier New\", Courier, monospace; font-size: 12pt; }\n"
            ".page p { margin: 0; white-space: pre-wrap; }\n"
            ".tab { display: inline-block; }\n"
            ".page-break { display: block; border-top: 1px dashed #888; margin: 1em 0; }\n"
            "</style>\n"
            "</head>\n"
            "<body>\n"
            "<div class=\"page\">\n");
    }

    void ParagraphOut(const Paragraph& p) override {
        if (p.first) {
            indents_ = IndentsOf(p.format);
            const std::string style = ParagraphStyle(p.format, indents_);
            if (style.empty()) {
                out_.Write("<p>");
            } else {
                out_.Write("<p style=\"");
                out_.Write(style);
                out_.Write("\">");
            }
            if (p.last && p.items.empty()) out_.Write("<br>");
            cur_ = indents_.first;
        }
        const Style* font = nullptr;  // the font span open, if any
        for (std::size_t i = 0; i < p.items.size(); ++i) {
            const Item& it = p.items[i];
            switch (it.kind) {
            case Item::Kind::kText:
                if (font != nullptr && !SameFont(*font, it.style)) {
                    out_.Write("</span>");
                    font = nullptr;
                }
                if (font == nullptr && HasFont(it.style)) {
                    OpenFont(it.style);
                    font = &it.style;
                }
                StyledText(it, p.TextOf(it));
                cur_ += it.columns * kColumnTwips;
                break;
            case Item::Kind::kTab: {
                const std::int64_t target = TabTarget(p, i + 1, cur_);
                out_.Write("<span class=\"tab\" style=\"width:");
                out_.Write(Points(target - cur_));
                out_.Write("\"></span>");
                cur_ = target;
                break;
            }
            case Item::Kind::kPageBreak:
                if (font != nullptr) out_.Write("</span>");
                font = nullptr;
                out_.Write("<span class=\"page-break\"></span>");
                cur_ = indents_.left;
                break;
            }
        }
        if (font != nullptr) out_.Write("</span>");
        if (p.last) out_.Write("</p>\n");
    }

    void End(const Counts&) override {
        out_.Write(
            "</div>\n"
            "</body>\n"
            "</html>\n");
    }

private:
    // The font span of the items that follow, while they keep the same font.
    void OpenFont(const Style& s) {
        out_.Write("<span");
        if (s.fontNumber >= 0) {
            out_.Write(" class=\"f");
            out_.Write(std::to_string(s.fontNumber));
            out_.Put('"');
        }
        if (s.fontSize > 0) {
            out_.Write(" style=\"font-size:");
            out_.Write(std::to_string(s.fontSize));
            out_.Write("pt\"");
        }
        out_.Put('>');
    }

    void StyledText(const Item& it, std::string_view text) {
        for (const Tag& t : kTags) {
            if (it.style.attributes & Bit(t.attribute)) out_.Write(t.open);
        }
        EscapeHtml(out_, text);
        for (auto t = std::rbegin(kTags); t != std::rend(kTags); ++t) {
            if (it.style.attributes & Bit(t->attribute)) out_.Write(t->close);
        }
    }

    Output& out_;
    std::string title_;
    Indents indents_;
    std::int64_t cur_ = 0;  // twips from the page's left edge where the next item starts
};

}  // namespace

void EscapeHtml(Output& out, std::string_view text) {
    std::size_t plain = 0;  // start of the bytes not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view replacement;
        switch (c) {
        case '&': replacement = "&amp;"; break;
        case '<': replacement = "&lt;"; break;
        case '>': replacement = "&gt;"; break;
        case '"': replacement = "&quot;"; break;
        case '\'': replacement = "&#39;"; break;
        default:
            // Control characters never reach a page; the code page table
            // has none, and a title might.
            if (c >= 0x20 && c != 0x7F) continue;
            replacement = "\uFFFD";
            break;
        }
        out.Write(text.data() + plain, i - plain);
        out.Write(replacement);
        plain = i + 1;
    }
    out.Write(text.data() + plain, text.size() - plain);
}

std::string EscapeHtml(std::string_view text) {
    std::string s;
    {
        Output out(s);
        EscapeHtml(out, text);
        out.Flush();
    }
    return s;
}

std::unique_ptr<ParagraphSink> MakeHtmlView(Output& out, const std::string& title) {
    return std::make_unique<HtmlView>(out, title);
}

}  // namespace en4
