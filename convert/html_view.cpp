#include <algorithm>
#include <cstdio>

#include "convert/escape.h"
#include "convert/tab_layout.h"
#include "convert/utf8.h"
#include "convert/views.h"

namespace convert {

namespace {

// Lengths on the page are in rem: the root font size is the page's 12
// points (240 twips), shrunk when the window or the printed page is too
// narrow for the widest line, so that everything scales together and the
// layout holds. Four decimals keep a position within a thousandth of a
// point.
std::string Rem(std::int64_t twips) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(twips) / 240.0);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s + "rem";
}

// A line that runs past column 75 (a ruler whose right margin is beyond the
// page) names how far, in steps of kWideStep columns, so that the page's
// style can shrink the whole page to fit it on a screen and on paper.
constexpr std::int64_t kWideStep = 5;
constexpr std::int64_t kWidest = 2 * kPageColumns;  // IndentsOf holds the right indent to one page width

std::int64_t WideColumns(const Indents& l) {
    if (l.right >= 0) return 0;
    const std::int64_t end = kPageColumns + (-l.right + kColumnTwips - 1) / kColumnTwips;
    return std::min(kWidest, (end + kWideStep - 1) / kWideStep * kWideStep);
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
    if (l.left != 0) add("margin-left:" + Rem(l.left));
    if (l.right != 0) add("margin-right:" + Rem(l.right));
    if (l.first != l.left) add("text-indent:" + Rem(l.first - l.left));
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
    HtmlView(Output& out, const std::string& title, const std::string& lang, bool xml, bool headings)
        : out_(out), title_(ValidUtf8(title)), lang_(ValidLanguageTag(lang) ? lang : "en"), xml_(xml),
          headings_(headings), br_(xml ? "<br />" : "<br>") {}

    void Begin(const DocumentStart&) override {
        // The same page as XML differs only in its head and its empty
        // elements: the style and every escape are XML already.
        if (xml_) {
            out_.Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
                       "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"");
            EscapeHtml(out_, lang_);
            out_.Write("\" lang=\"");
        } else {
            out_.Write("<!DOCTYPE html>\n<html lang=\"");
        }
        EscapeHtml(out_, lang_);
        const std::string_view end = xml_ ? " />\n" : ">\n";
        out_.Write("\">\n<head>\n<meta charset=\"utf-8\"");
        out_.Write(end);
        out_.Write("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"");
        out_.Write(end);
        out_.Write("<meta name=\"generator\" content=\"en4\"");
        out_.Write(end);
        out_.Write("<title>");
        EscapeHtml(out_, title_);
        // The root font size is the page's 12 points unless the widest line
        // (75 columns, or a wide ruler's) and the body's margins would not
        // fit the window: then everything, set in rem, shrinks together. In
        // print the margins are the printer's. Every cell is made 0.6 em
        // wide whatever the advance of the monospaced font the reader has
        // (1ch), so that a full line fits its box and the stops hold.
        out_.Write(
            "</title>\n"
            "<style>\n"
            "html { --columns: 75; font-size: min(12pt, 100vw / (var(--columns) * 0.6 + 5)); }\n");
        for (std::int64_t n = kPageColumns + kWideStep; n <= kWidest; n += kWideStep) {
            const std::string c = std::to_string(n);
            out_.Write("html:has(.w" + c + ") { --columns: " + c + "; }\n");
        }
        out_.Write(
            "body { margin: 2rem; }\n"
            ".page { width: 45rem; font-family: \"Courier New\", Courier, monospace; font-size: 1rem; line-height: 1.2; }\n"
            ".page p { margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; }\n");
        // A heading looks as the paragraph it is: the size and weight are
        // its runs' own, as they are in a p.
        if (headings_) {
            out_.Write(
                ".page h1, .page h2, .page h3, .page h4, .page h5, .page h6 { margin: 0; white-space: pre-wrap; "
                "overflow-wrap: anywhere; font: inherit; }\n");
        }
        out_.Write(
            ".page, .page * { letter-spacing: calc(0.6em - 1ch); }\n"
            ".page sub, .page sup { font-size: 75%; line-height: 0; }\n"
            ".tab { display: inline-block; tab-size: 0; }\n"
            ".page-break { display: block; border-top: 1px dashed #888; margin: 1em 0; }\n"
            ".page-break br { display: none; }\n"
            "@media print {\n"
            "  html { font-size: min(12pt, 100vw / (var(--columns) * 0.6)); }\n"
            "  body { margin: 0; }\n"
            "  .page-break { break-before: page; border: 0; margin: 0; }\n"
            "}\n"
            "</style>\n"
            "</head>\n"
            "<body>\n"
            "<div class=\"page\">\n");
    }

    void ParagraphOut(const Paragraph& p) override {
        if (p.first) {
            indents_ = IndentsOf(p.format);
            const std::string style = ParagraphStyle(p.format, indents_);
            tag_ = headings_ && p.heading > 0 ? kHeadingTags[p.heading - 1] : "p";
            out_.Put('<');
            out_.Write(tag_);
            if (const std::int64_t wide = WideColumns(indents_); wide != 0) {
                out_.Write(" class=\"w");
                out_.Write(std::to_string(wide));
                out_.Put('"');
            }
            if (!style.empty()) {
                out_.Write(" style=\"");
                out_.Write(style);
                out_.Put('"');
            }
            out_.Put('>');
            if (p.last && p.items.empty()) out_.Write(br_);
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
                cur_ += it.columns * CellTwips(it.style, Cells::kFontSize);
                break;
            case Item::Kind::kTab: {
                // Consecutive tabs are one span as wide as all of them, each
                // placed from where the one before it ends. A tab character
                // per tab inside keeps the text apart for a reader without
                // the style: copied, read aloud or in a text browser.
                const std::int64_t from = cur_;
                std::int64_t end = cur_;
                std::size_t tabs = 0;
                for (; i < p.items.size() && p.items[i].kind == Item::Kind::kTab; ++i, ++tabs) {
                    const std::int64_t target = TabTarget(p, i + 1, cur_, Cells::kFontSize);
                    // A tab that ends the paragraph past the right indent
                    // fills only the room left: wider, it would wrap to a
                    // blank line of its own, which the laid-out text does
                    // not have.
                    const bool trailing = p.last && i + 1 == p.items.size();
                    const std::int64_t limit = kPageTwips - indents_.right;
                    end = trailing && target > limit ? std::max(limit, cur_) : target;
                    cur_ = target;
                }
                --i;
                out_.Write("<span class=\"tab\" style=\"width:");
                out_.Write(Rem(end - from));
                out_.Write("\">");
                for (std::size_t t = 0; t < tabs; ++t) out_.Write("&#9;");
                out_.Write("</span>");
                break;
            }
            case Item::Kind::kPageBreak:
                if (font != nullptr) out_.Write("</span>");
                font = nullptr;
                // A line break inside, for a reader without the style: the
                // text after a page break starts on a line of its own.
                out_.Write("<span class=\"page-break\">");
                out_.Write(br_);
                out_.Write("</span>");
                cur_ = indents_.left;
                break;
            }
        }
        if (font != nullptr) out_.Write("</span>");
        if (p.last) {
            out_.Write("</");
            out_.Write(tag_);
            out_.Write(">\n");
        }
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
            out_.Write(Rem(static_cast<std::int64_t>(s.fontSize) * 20));
            out_.Put('"');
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
    std::string lang_;
    bool xml_;
    bool headings_;
    static constexpr std::string_view kHeadingTags[6] = {"h1", "h2", "h3", "h4", "h5", "h6"};
    std::string_view tag_ = "p";  // of the paragraph in progress
    std::string_view br_;
    Indents indents_;
    std::int64_t cur_ = 0;  // twips from the page's left edge where the next item starts
};

}  // namespace

bool ValidLanguageTag(std::string_view tag) {
    // Subtags of one to eight letters or digits joined by hyphens, the
    // first of letters: the shape of a BCP 47 tag, at most 35 characters.
    if (tag.empty() || tag.size() > 35) return false;
    std::size_t subtag = 0;
    bool first = true;
    for (const char c : tag) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (c == '-') {
            if (subtag == 0) return false;
            subtag = 0;
            first = false;
        } else if (letter || (digit && !first)) {
            if (++subtag > 8) return false;
        } else {
            return false;
        }
    }
    return subtag != 0;
}

std::unique_ptr<ParagraphSink> MakeHtmlView(Output& out, const std::string& title, const std::string& lang,
                                            bool headings) {
    return std::make_unique<HtmlView>(out, title, lang, false, headings);
}

std::unique_ptr<ParagraphSink> MakeXhtmlView(Output& out, const std::string& title, const std::string& lang,
                                             bool headings) {
    return std::make_unique<HtmlView>(out, title, lang, true, headings);
}

}  // namespace convert
