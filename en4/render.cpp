/*
 * Turns a finished Document into plain text or an HTML page, and a list of InfoRecords into text
 * or JSON. The HTML path does the real work: AppendParagraph walks the items with a running
 * position in twips, which text advances by its columns and tabs advance to the target that
 * TabTarget computes. A tab thus becomes an empty span of exact width, which lines up only while
 * text is drawn in cells of kColumnTwips. The functions keep no state between calls and return
 * their result as a string.
 */
#include "en4/render.h"

#include <algorithm>
#include <cstdio>

namespace en4 {

namespace {

// One character column of the word processor is a tenth of an inch, and its
// lines are 75 columns wide; the page shows the text in a 12-point
// monospaced font, whose cells are exactly that wide.
constexpr std::int32_t kColumnTwips = 144;
// 75 * 144 = 10800 twips, which is 540pt at 20 twips to the point. The .page width in RenderHtml
// repeats that number and must change with it.
constexpr std::int32_t kPageTwips = 75 * kColumnTwips;
constexpr std::int32_t kDefaultTabTwips = 5 * kColumnTwips;
constexpr std::int32_t kNarrowestText = 1440; // a right indent leaving less is not applied
// Twips per line, the default of ParagraphFormat::spacing; a paragraph with this value gets no
// line-height.
constexpr std::int32_t kSingleSpacing = 240;

// Formats twips as a CSS length, 20 twips to the point: 144 gives "7.20" and then "7.2pt", 720
// gives "36.00" and then "36pt". The two fixed decimals matter to the trimming: the point stops
// it, so the zero of a whole number such as 10 is kept.
std::string Points(std::int64_t twips) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(twips) / 20.0);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s + "pt";
}

// The same trimming without a unit, for line-height: 1.8 is printed as "1.80" and returned as
// "1.8".
std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once.
int CodePoints(const std::string& utf8) {
    int n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

struct Segment {
    std::int64_t width = 0;    // twips of the text up to the next tab
    std::int64_t before = -1;  // twips before the alignment text, -1 if absent
};

// Measures the run of text items from index from up to the next tab, page break or the end of the
// paragraph. For "18.50" with alignment text "." the width is 5 * 144 = 720 and before is 2 * 144
// = 288. No text at all gives width 0 and before -1.
Segment MeasureSegment(const std::vector<Inline>& items, std::size_t from, const std::string& alignText) {
    Segment seg;
    for (std::size_t i = from; i < items.size() && items[i].kind == Inline::Kind::kText; ++i) {
        const Inline& it = items[i];
        // Only the first hit counts. An empty alignText has to be skipped, since find would match
        // it at position 0 and set before to 0.
        if (seg.before < 0 && !alignText.empty()) {
            if (std::size_t at = it.text.find(alignText); at != std::string::npos) {
                seg.before = seg.width + CodePoints(it.text.substr(0, at)) * kColumnTwips;
            }
        }
        // Added after the search, so that before takes in the items ahead of this one but not the
        // whole of this one.
        seg.width += static_cast<std::int64_t>(it.columns) * kColumnTwips;
    }
    return seg;
}

// Where the text after a tab at cur starts: at the first stop right of cur,
// set left, right, centred or on its alignment character by the stop's type;
// past the last stop, at the next default stop every half inch.
std::int64_t TabTarget(const ParagraphFormat& f, const std::vector<Inline>& items, std::size_t next,
                       std::int64_t cur) {
    const TabStopInfo* stop = nullptr;
    for (const TabStopInfo& t : f.tabs) {
        // The stops need not be sorted: the nearest one wins. A stop exactly at cur does not
        // count, or a second tab would stay where the first one landed.
        if (t.position > cur && (stop == nullptr || t.position < stop->position)) stop = &t;
    }
    // The division rounds down to the last default stop and the + 1 moves on to the next: 1000
    // gives 1440, and 720, already on a stop, also gives 1440.
    if (stop == nullptr) return (cur / kDefaultTabTwips + 1) * kDefaultTabTwips;
    const Segment seg = MeasureSegment(items, next, stop->alignText);
    std::int64_t start = stop->position;
    // With a stop at 7200 and "18.50" after the tab, type 2 starts the text at 7200 - 720 = 6480
    // and type 4 at 7200 - 288 = 6912. Type 4 without its character in the text falls back to
    // ending the text at the stop, as type 2 does.
    switch (stop->type) {
    case 2: start -= seg.width; break;
    case 3: start -= seg.width / 2; break;
    case 4: start -= seg.before >= 0 ? seg.before : seg.width; break;
    default: break;
    }
    // Text too wide for the room before its stop starts at cur, so the tab span gets width 0 and
    // never a negative one.
    return std::max(start, cur);
}

// The indents of ParagraphFormat after limiting, in twips. Both left and first are measured from
// the page's left edge; first is not relative to left.
struct Layout {
    std::int64_t left = 0;
    std::int64_t right = 0;
    std::int64_t first = 0;
};

// Indents as a page can show them: a first line never starts left of the
// page, a right indent that leaves less than an inch of line is dropped, and
// values from damaged rulers are held within a few page widths.
Layout LayoutOf(const ParagraphFormat& f) {
    Layout l;
    l.left = std::clamp<std::int64_t>(f.left, 0, 2 * kPageTwips);
    l.first = std::clamp<std::int64_t>(f.first, 0, 2 * kPageTwips);
    // A negative right indent is kept, down to one page width: it lets the lines run past column
    // 75.
    l.right = std::clamp<std::int64_t>(f.right, -kPageTwips, kPageTwips);
    // With left 8000 and right 2000 only 800 twips would remain, less than 1440, so right becomes
    // 0. The left indent is kept as it is.
    if (kPageTwips - l.left - l.right < kNarrowestText) l.right = 0;
    return l;
}

// Builds the style attribute's value and leaves out whatever equals the page's default. A plain
// paragraph yields an empty string, which AppendParagraph turns into a bare <p>.
std::string ParagraphStyle(const ParagraphFormat& f, const Layout& l) {
    std::string s;
    auto add = [&s](const std::string& prop) {
        if (!s.empty()) s += ';';
        s += prop;
    };
    if (l.left != 0) add("margin-left:" + Points(l.left));
    if (l.right != 0) add("margin-right:" + Points(l.right));
    // CSS measures text-indent from the left margin, so the difference is written: left 1440 with
    // first 720 gives -36pt, a hanging indent.
    if (l.first != l.left) add("text-indent:" + Points(l.first - l.left));
    switch (f.align) {
    case kAlignCenter: add("text-align:center"); break;
    case kAlignRight: add("text-align:right"); break;
    case kAlignJustify: add("text-align:justify"); break;
    default: break;
    }
    if (f.spacing > 0 && f.spacing != kSingleSpacing) {
        // 1.2 is the factor for single spacing, so 360 twips give 1.2 * 360 / 240 = 1.8. Zero and
        // negative spacings are left out by the test above.
        add("line-height:" + Number(1.2 * f.spacing / kSingleSpacing));
    }
    return s;
}

struct Tag {
    std::uint8_t bit;
    const char* name;
};
// The order is the nesting order of the tags. AppendStyledText opens them forwards and closes them
// backwards, so bold italic text becomes <b><i>...</i></b>.
constexpr Tag kTags[] = {{kBold, "b"},    {kItalic, "i"},    {kUnderline, "u"},
                         {kStrike, "s"},  {kSubscript, "sub"}, {kSuperscript, "sup"}};

// Font number 0 is a real number, since -1 stands for none; for the size it is 0 that stands for
// none.
bool HasFont(const Style& s) { return s.fontNumber >= 0 || s.fontSize > 0; }
bool SameFont(const Style& a, const Style& b) { return a.fontNumber == b.fontNumber && a.fontSize == b.fontSize; }

// The font span of the items that follow, while they keep the same font.
void OpenFont(std::string& out, const Style& s) {
    out += "<span";
    if (s.fontNumber >= 0) out += " class=\"f" + std::to_string(s.fontNumber) + "\"";
    if (s.fontSize > 0) out += " style=\"font-size:" + std::to_string(s.fontSize) + "pt\"";
    out += '>';
}

// Opens and closes the attribute tags around this one item, so no attribute tag is open between
// items and AppendParagraph can end a font span at any item boundary.
void AppendStyledText(std::string& out, const Inline& it) {
    for (const Tag& t : kTags) {
        if (it.style.attributes & t.bit) out += std::string("<") + t.name + ">";
    }
    out += EscapeHtml(it.text);
    for (auto t = std::rbegin(kTags); t != std::rend(kTags); ++t) {
        if (it.style.attributes & t->bit) out += std::string("</") + t->name + ">";
    }
}

// Writes one paragraph and tracks in cur where the next item starts, in twips from the page's left
// edge. That position must agree with what the browser draws, as each tab's width is computed from
// it.
void AppendParagraph(std::string& out, const Paragraph& p) {
    const Layout l = LayoutOf(p.format);
    const std::string style = ParagraphStyle(p.format, l);
    out += style.empty() ? "<p>" : "<p style=\"" + style + "\">";
    // A paragraph without content would have no height in the page; the break keeps its blank
    // line.
    if (p.items.empty()) out += "<br>";
    std::int64_t cur = l.first;
    const Style* font = nullptr;  // the font span open, if any
    for (std::size_t i = 0; i < p.items.size(); ++i) {
        const Inline& it = p.items[i];
        switch (it.kind) {
        case Inline::Kind::kText:
            // A span is closed only when the next text has another font, so runs that differ just
            // in attributes share one span. A tab in between stays inside the open span.
            if (font != nullptr && !SameFont(*font, it.style)) {
                out += "</span>";
                font = nullptr;
            }
            if (font == nullptr && HasFont(it.style)) {
                OpenFont(out, it.style);
                font = &it.style;
            }
            AppendStyledText(out, it);
            cur += static_cast<std::int64_t>(it.columns) * kColumnTwips;
            break;
        case Inline::Kind::kTab: {
            // The search starts at the item after the tab, because right, centred and character
            // stops depend on the text that follows.
            const std::int64_t target = TabTarget(p.format, p.items, i + 1, cur);
            out += "<span class=\"tab\" style=\"width:" + Points(target - cur) + "\"></span>";
            cur = target;
            break;
        }
        case Inline::Kind::kPageBreak:
            // The span must end before the rule is drawn; the next text item opens a new one if it
            // names a font.
            if (font != nullptr) out += "</span>";
            font = nullptr;
            out += "<span class=\"page-break\"></span>";
            // What follows the break is no longer the paragraph's first line, so it starts at the
            // left indent and not at first.
            cur = l.left;
            break;
        }
    }
    if (font != nullptr) out += "</span>";
    out += "</p>\n";
}

// Encodes a code point of at most 0xFFFF in one to three bytes; there is no four-byte form here.
// 0xFFFD becomes EF BF BD.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Works byte by byte: the bytes of multi-byte UTF-8 characters are 0x80 or above and pass through
// unchanged. Both quote characters are replaced too, so the result also fits inside an attribute
// value. Tabs and line feeds count as control characters here and become U+FFFD.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control characters never reach a page; the code page table
            // has none, and a title might.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out += "\uFFFD";
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string QuoteJson(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Keep well-formed UTF-8; a byte that is not (a file name in
            // another encoding) becomes U+FFFD, so the output stays valid JSON.
            int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            // A sequence cut off by the end of the text fails here, before the loop below reads
            // its bytes.
            bool ok = len > 0 && i + len <= text.size();
            for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (ok && len == 3) {
                const auto c1 = static_cast<unsigned char>(text[i + 1]);
                // After E0 a second byte below A0 would be an overlong form; after ED one from A0
                // up would encode a surrogate.
                ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            }
            if (ok && len == 4) {
                const auto c1 = static_cast<unsigned char>(text[i + 1]);
                // After F0 a second byte below 90 would be an overlong form; after F4 one from 90
                // up would lie beyond U+10FFFF.
                ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
            }
            if (ok) {
                out.append(text, i, static_cast<std::size_t>(len));
                i += static_cast<std::size_t>(len);
            } else {
                AppendUtf8(out, 0xFFFD);
                // Moves on by one byte only, so the bytes after a bad one are judged afresh: a
                // lone E9 before "t" gives U+FFFD and then "t".
                ++i;
            }
        }
    }
    return out + "\"";
}

// Styles, indents and alignment are dropped. The last paragraph also ends with a line feed, an
// empty paragraph gives an empty line, and a document without paragraphs gives an empty string.
std::string RenderText(const Document& doc) {
    std::string out;
    for (const Paragraph& p : doc.paragraphs) {
        for (const Inline& it : p.items) {
            switch (it.kind) {
            case Inline::Kind::kText: out += it.text; break;
            case Inline::Kind::kTab: out += '\t'; break;
            case Inline::Kind::kPageBreak: out += '\f'; break;
            }
        }
        out += '\n';
    }
    return out;
}

std::string RenderHtml(const Document& doc, const std::string& title) {
    // The style sheet and AppendParagraph depend on each other: pre-wrap keeps runs of spaces,
    // which count as columns, and inline-block lets the empty tab spans take a width.
    std::string out =
        "<!DOCTYPE html>\n"
        "<html>\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<meta name=\"generator\" content=\"en4\">\n"
        "<title>" + EscapeHtml(title) + "</title>\n"
        "<style>\n"
        "body { margin: 2em; }\n"
        ".page { width: 540pt; font-family: \"Courier New\", Courier, monospace; font-size: 12pt; }\n"
        ".page p { margin: 0; white-space: pre-wrap; }\n"
        ".tab { display: inline-block; }\n"
        ".page-break { display: block; border-top: 1px dashed #888; margin: 1em 0; }\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<div class=\"page\">\n";
    for (const Paragraph& p : doc.paragraphs) AppendParagraph(out, p);
    out +=
        "</div>\n"
        "</body>\n"
        "</html>\n";
    return out;
}

std::string RenderInfoText(const std::vector<InfoRecord>& records) {
    std::string out;
    for (const InfoRecord& r : records) {
        out += r.file + ":\n";
        // The error is tested before the document flag, so a file that could not be read is not
        // reported as being no document.
        if (!r.error.empty()) {
            out += "  error: " + r.error + "\n";
            continue;
        }
        if (!r.document) {
            out += "  document: no (not an Enable Word Processor 4.x document)\n";
            continue;
        }
        out += "  document: yes\n";
        out += "  format: " + r.formatName + "\n";
        out += "  file type: " + std::to_string(r.fileType) + "\n";
        out += "  filter identity: " + std::to_string(r.filterId) + "\n";
        out += "  text start: " + std::to_string(r.textStart) + "\n";
        out += "  fonts: " + std::to_string(r.fonts.size()) + "\n";
        for (const FontInfo& f : r.fonts) {
            out += "    " + std::to_string(f.index) + ": number " + std::to_string(f.number) + ", size " +
                   std::to_string(f.size) + "\n";
        }
        out += "  paragraphs: " + std::to_string(r.counts.paragraphs) + "\n";
        out += "  characters: " + std::to_string(r.counts.characters) + "\n";
        out += "  tabs: " + std::to_string(r.counts.tabs) + "\n";
        out += "  fields: " + std::to_string(r.counts.fields) + "\n";
    }
    return out;
}

// Writes an array with one object per record. An object with "error" has no "document" key, and
// one whose "document" is false ends there, so a reader must test these before using the other
// keys.
std::string RenderInfoJson(const std::vector<InfoRecord>& records) {
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const InfoRecord& r = records[i];
        out += i == 0 ? "\n" : ",\n";
        out += "  {\"file\": " + QuoteJson(r.file);
        if (!r.error.empty()) {
            out += ", \"error\": " + QuoteJson(r.error) + "}";
            continue;
        }
        out += std::string(", \"document\": ") + (r.document ? "true" : "false");
        if (r.document) {
            out += ", \"format\": " + QuoteJson(r.formatName);
            out += ", \"fileType\": " + std::to_string(r.fileType);
            out += ", \"filterIdentity\": " + std::to_string(r.filterId);
            out += ", \"textStart\": " + std::to_string(r.textStart);
            out += ", \"fonts\": [";
            for (std::size_t k = 0; k < r.fonts.size(); ++k) {
                const FontInfo& f = r.fonts[k];
                if (k != 0) out += ", ";
                out += "{\"index\": " + std::to_string(f.index) + ", \"number\": " + std::to_string(f.number) +
                       ", \"size\": " + std::to_string(f.size) + "}";
            }
            out += "]";
            out += ", \"paragraphs\": " + std::to_string(r.counts.paragraphs);
            out += ", \"characters\": " + std::to_string(r.counts.characters);
            out += ", \"tabs\": " + std::to_string(r.counts.tabs);
            out += ", \"fields\": " + std::to_string(r.counts.fields);
        }
        out += "}";
    }
    // No records give "[]" on one line; otherwise the closing bracket gets a line of its own.
    out += records.empty() ? "]\n" : "\n]\n";
    return out;
}

}  // namespace en4
