#include "office/revenge_sink.h"

#include <librevenge/librevenge.h>

#include <algorithm>
#include <ctime>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <unordered_map>
#include <vector>

#include "convert/convert.h"
#include "convert/tab_layout.h"
#include "convert/xml_text.h"

#ifndef EN4_VERSION
#define EN4_VERSION "0"
#endif

namespace office {

using namespace convert;

namespace {

using librevenge::RVNGPropertyList;
using librevenge::RVNGPropertyListVector;
using librevenge::RVNGString;

constexpr double kTwipsPerInch = 1440.0;
constexpr int kDefaultFontSize = 12;

double Inches(std::int64_t twips) { return static_cast<double>(twips) / kTwipsPerInch; }

const char* AlignName(Alignment a) {
    switch (a) {
    case Alignment::kCenter: return "center";
    case Alignment::kRight: return "end";
    case Alignment::kJustify: return "justify";
    case Alignment::kLeft: break;
    }
    return "left";
}

// ODF counts a tab position from the paragraph's left indent; the module
// counts it from the page's left edge. A hanging first line reaches the
// stops between its start and the indent: those go out at negative
// positions, which LibreOffice honours (a stop at the page position with
// the setting TabsRelativeToIndent off does not help: the tab still skips
// to the indent). libodfgen drops a stop at a negative position, so a
// host of the bridge that writes through it loses these. A stop at or left
// of where every line starts can never be reached by the text and is left
// out.
RVNGPropertyListVector TabStopsOf(const ParagraphFormat& f, const Indents& l) {
    RVNGPropertyListVector stops;
    const std::int64_t start = std::min(l.first, l.left);
    for (const TabStopInfo& t : f.tabs) {
        const std::int64_t at = static_cast<std::int64_t>(t.position) - l.left;
        if (static_cast<std::int64_t>(t.position) <= start || at > 2 * kPageTwips) continue;
        RVNGPropertyList stop;
        switch (t.type) {
        case TabType::kLeft: stop.insert("style:type", "left"); break;
        case TabType::kRight: stop.insert("style:type", "right"); break;
        case TabType::kCenter: stop.insert("style:type", "center"); break;
        case TabType::kChar:
            // A character stop without its character sets the text to end
            // at the stop, as the other views place it.
            if (t.alignText.empty()) {
                stop.insert("style:type", "right");
            } else {
                stop.insert("style:type", "char");
                stop.insert("style:char", t.alignText.c_str());
            }
            break;
        }
        stop.insert("style:position", Inches(at));
        stops.append(stop);
    }
    return stops;
}

RVNGPropertyList ParagraphProperties(const ParagraphFormat& f, bool breakBefore) {
    const Indents l = IndentsOf(f);
    RVNGPropertyList props;
    props.insert("fo:margin-left", Inches(l.left));
    props.insert("fo:margin-right", Inches(l.right));
    props.insert("fo:text-indent", Inches(l.first - l.left));
    props.insert("fo:text-align", AlignName(f.align));
    if (f.spacing > 0 && f.spacing != kSingleSpacing && f.spacing <= 10 * kSingleSpacing) {
        props.insert("fo:line-height", static_cast<double>(f.spacing) / kSingleSpacing, librevenge::RVNG_PERCENT);
    }
    const RVNGPropertyListVector stops = TabStopsOf(f, l);
    if (stops.count() != 0) props.insert("style:tab-stops", stops);
    if (breakBefore) props.insert("fo:break-before", "page");
    return props;
}

bool Has(const Style& s, Attribute a) { return (s.attributes & Bit(a)) != 0; }

RVNGPropertyList SpanProperties(const Style& s) {
    RVNGPropertyList props;
    props.insert("style:font-name", kMonospacedFont);
    props.insert("fo:font-size", s.fontSize > 0 ? s.fontSize : kDefaultFontSize, librevenge::RVNG_POINT);
    if (Has(s, Attribute::kBold)) props.insert("fo:font-weight", "bold");
    if (Has(s, Attribute::kItalic)) props.insert("fo:font-style", "italic");
    if (Has(s, Attribute::kUnderline)) {
        props.insert("style:text-underline-type", "single");
        props.insert("style:text-underline-style", "solid");
        props.insert("style:text-underline-width", "auto");
        props.insert("style:text-underline-color", "font-color");
    }
    if (Has(s, Attribute::kStrike)) {
        props.insert("style:text-line-through-type", "single");
        props.insert("style:text-line-through-style", "solid");
    }
    if (Has(s, Attribute::kSuperscript)) {
        props.insert("style:text-position", "super 58%");
    } else if (Has(s, Attribute::kSubscript)) {
        props.insert("style:text-position", "sub 58%");
    }
    return props;
}

class RevengeSink final : public ParagraphSink {
public:
    RevengeSink(librevenge::RVNGTextInterface& document, const RevengeDocumentInfo& info, CallBudget* budget,
                TextTaker* text)
        : doc_(document), info_(info), budget_(budget), text_(text), headings_(info.headings) {}

    bool OverBudget() const override { return budget_ != nullptr && budget_->over(); }
    std::string Failure() const override { return OverBudget() ? budget_->Reason() : std::string(); }

    void Begin(const DocumentStart&) override {
        RVNGPropertyList meta;
        if (!info_.title.empty()) meta.insert("dc:title", XmlText(info_.title).c_str());
        if (!info_.generator.empty()) meta.insert("meta:generator", XmlText(info_.generator).c_str());
        if (!info_.creationDate.empty()) meta.insert("meta:creation-date", XmlText(info_.creationDate).c_str());
        doc_.setDocumentMetaData(meta);
        doc_.startDocument(RVNGPropertyList());
        RVNGPropertyList page;
        page.insert("fo:page-width", kPageWidthInches);
        page.insert("fo:page-height", kPageHeightInches);
        page.insert("fo:margin-left", kSideMarginInches);
        page.insert("fo:margin-right", kSideMarginInches);
        page.insert("fo:margin-top", kTopBottomMarginInches);
        page.insert("fo:margin-bottom", kTopBottomMarginInches);
        doc_.openPageSpan(page);
        begun_ = true;
    }

    void ParagraphOut(const Paragraph& p) override {
        if (!begun_) Begin(DocumentStart{});
        const Indents indents = IndentsOf(p.format);
        if (p.first) {
            open_ = false;
            closedForBreak_ = false;
            heading_ = headings_ ? p.heading : 0;
            cur_ = indents.first;
        }
        for (std::size_t i = 0; i < p.items.size(); ++i) {
            const Item& it = p.items[i];
            if (OverBudget()) return;
            switch (it.kind) {
            case Item::Kind::kText:
                EnsureOpen(p.format);
                OpenSpan(it.style);
                Text(p.TextOf(it));
                cur_ += it.columns * CellTwips(it.style, Cells::kFontSize);
                break;
            case Item::Kind::kTab: {
                EnsureOpen(p.format);
                // A tab that ends the paragraph at or past the right indent
                // would carry nothing to a line of its own; LibreOffice
                // would still print that line, blank.
                const std::int64_t target = TabTarget(p, i + 1, cur_, Cells::kFontSize);
                const bool trailing = p.last && i + 1 == p.items.size();
                if (!trailing || target < kPageTwips - indents.right) {
                    CloseSpan();
                    doc_.insertTab();
                    Elements(1);
                }
                cur_ = target;
                afterSpace_ = true;
                break;
            }
            case Item::Kind::kPageBreak:
                // ODF breaks pages between paragraphs: the text after the
                // break goes on in a paragraph of the same format that starts
                // the next page.
                breakPending_ = true;
                cur_ = indents.left;
                if (open_) {
                    CloseSpan();
                    doc_.closeParagraph();
                    open_ = false;
                    closedForBreak_ = true;
                }
                break;
            }
        }
        if (p.last) {
            // A paragraph ended by its page break has its text already out;
            // any other paragraph, empty ones too, keeps its line.
            if (!open_ && !closedForBreak_) EnsureOpen(p.format);
            CloseSpan();
            if (open_) doc_.closeParagraph();
            open_ = false;
        }
    }

    void End(const Counts&) override {
        if (!begun_) Begin(DocumentStart{});
        CloseSpan();
        if (open_) doc_.closeParagraph();
        open_ = false;
        doc_.closePageSpan();
        doc_.endDocument();
    }

private:
    // Each distinct paragraph format and span style is defined once, by
    // number, and opened by its number after: a long document repeats a
    // few formats many times, and a generator then finds each by the number
    // instead of comparing whole property lists.
    void EnsureOpen(const ParagraphFormat& f) {
        if (open_) return;
        // Paragraphs mostly come in runs of one format: the last one's
        // number, without making its key again.
        if (lastId_ != 0 && breakPending_ == lastBreak_ && SameStyle(f, lastFormat_)) {
            Open(lastId_);
            return;
        }
        key_.clear();
        auto add = [this](std::int64_t v) {
            key_.append(std::to_string(v));
            key_.push_back(',');
        };
        add(f.left), add(f.right), add(f.first), add(static_cast<int>(f.align)), add(f.spacing), add(breakPending_);
        for (const TabStopInfo& t : f.tabs) {
            add(static_cast<int>(t.type)), add(t.position);
            key_.append(t.alignText);
            key_.push_back(';');
        }
        auto [at, fresh] = paragraphIds_.try_emplace(key_, static_cast<int>(paragraphIds_.size()) + 1);
        if (fresh) {
            RVNGPropertyList props = ParagraphProperties(f, breakPending_);
            props.insert("librevenge:paragraph-id", at->second);
            doc_.defineParagraphStyle(props);
        }
        lastFormat_ = f;
        lastBreak_ = breakPending_;
        lastId_ = at->second;
        Open(at->second);
    }

    // What the key of EnsureOpen holds.
    static bool SameStyle(const ParagraphFormat& a, const ParagraphFormat& b) {
        if (a.left != b.left || a.right != b.right || a.first != b.first || a.align != b.align ||
            a.spacing != b.spacing || a.tabs.size() != b.tabs.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.tabs.size(); ++i) {
            if (a.tabs[i].type != b.tabs[i].type || a.tabs[i].position != b.tabs[i].position ||
                a.tabs[i].alignText != b.tabs[i].alignText) {
                return false;
            }
        }
        return true;
    }

    void Open(int id) {
        if (heading_ > 0) {
            RVNGPropertyList props = Opening(paragraphOpenings_, "librevenge:paragraph-id", id);
            props.insert("text:outline-level", heading_);
            doc_.openParagraph(props);
        } else {
            doc_.openParagraph(Opening(paragraphOpenings_, "librevenge:paragraph-id", id));
        }
        Elements(1);
        breakPending_ = false;
        open_ = true;
        afterSpace_ = true;
    }

    // Runs that differ in nothing a span shows (a font number, a size that
    // is the default's) go on in the span that is open: a document that
    // changes the font at every character is otherwise a span for each.
    void OpenSpan(const Style& style) {
        const std::int32_t size = style.fontSize > 0 ? style.fontSize : kDefaultFontSize;  // as the span says it
        const std::uint64_t key = (static_cast<std::uint64_t>(style.attributes) << 32) | static_cast<std::uint32_t>(size);
        if (spanOpen_ && key == spanKey_) return;
        CloseSpan();
        if (budget_ != nullptr) budget_->Count(budget_->perRun);
        auto [at, fresh] = spanIds_.try_emplace(key, static_cast<int>(spanIds_.size()) + 1);
        if (fresh) {
            RVNGPropertyList props = SpanProperties(style);
            props.insert("librevenge:span-id", at->second);
            doc_.defineCharacterStyle(props);
        }
        doc_.openSpan(Opening(spanOpenings_, "librevenge:span-id", at->second));
        spanOpen_ = true;
        spanKey_ = key;
    }

    void CloseSpan() {
        if (!spanOpen_) return;
        doc_.closeSpan();
        spanOpen_ = false;
    }

    // The property list that opens a paragraph or span by its style's
    // number, made once for each number: a long document opens the same
    // few styles again and again.
    static const RVNGPropertyList& Opening(std::vector<RVNGPropertyList>& made, const char* key, int id) {
        const auto at = static_cast<std::size_t>(id - 1);
        while (made.size() <= at) {
            made.emplace_back();
            made.back().insert(key, static_cast<int>(made.size()));
        }
        return made[at];
    }

    // ODF keeps one space between words and drops the rest of a run, and
    // any space at the start of a line: every space that follows a space,
    // a tab or the start of the paragraph goes out as a space element. (An
    // ODF writer writes the spaces of a text as they stand, so they cannot
    // stay in it; en4's writer joins a run of space elements into one with
    // a count.)
    void Text(std::string_view t) {
        if (t.empty()) return;
        // The spaces that become elements are those after a space: found
        // as pairs, since prose has few.
        std::size_t from = 0;
        std::size_t k = afterSpace_ && t[0] == ' ' ? 0 : SecondOfTwoSpaces(t, 1);
        while (k != std::string_view::npos) {
            Send(t.substr(from, k - from));
            doc_.insertSpace();
            Elements(1);
            if (OverBudget()) return;
            from = k + 1;
            k = SecondOfTwoSpaces(t, k + 1);
        }
        Send(t.substr(from));
        afterSpace_ = t.back() == ' ';
    }

    // The first j >= from (from >= 1) where t[j - 1] and t[j] are spaces,
    // or npos.
    static std::size_t SecondOfTwoSpaces(std::string_view t, std::size_t from) {
        const std::size_t n = t.size();
        std::size_t i = from - 1;  // looking for a pair that starts at i
#if defined(__SSE2__)
        const __m128i space = _mm_set1_epi8(' ');
        for (; i + 17 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i + 1));
            const int pairs = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, space), _mm_cmpeq_epi8(b, space)));
            if (pairs != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(pairs))) + 1;
        }
#endif
        for (; i + 1 < n; ++i) {
            if (t[i] == ' ' && t[i + 1] == ' ') return i + 1;
        }
        return std::string_view::npos;
    }

    void Send(std::string_view t) {
        if (t.empty()) return;
        if (budget_ != nullptr) {
            // A text that would pass the bound is counted, not sent: a
            // piece of a paragraph is up to a mebibyte of text.
            budget_->Count(t.size());
            if (budget_->over()) return;
        }
        if (text_ != nullptr) {
            text_->TakeText(t);
            return;
        }
        scratch_.assign(t.data(), t.size());
        doc_.insertText(RVNGString(scratch_.c_str()));
    }

    void Elements(std::uint64_t n) {
        if (budget_ != nullptr) budget_->Count(n * budget_->perElement);
    }

    librevenge::RVNGTextInterface& doc_;
    RevengeDocumentInfo info_;
    CallBudget* budget_;
    TextTaker* text_;
    std::string scratch_;
    std::string key_;
    std::unordered_map<std::string, int> paragraphIds_;
    std::unordered_map<std::uint64_t, int> spanIds_;
    std::vector<RVNGPropertyList> paragraphOpenings_;  // [id - 1]: opens paragraph style id
    bool headings_;
    int heading_ = 0;  // of the paragraph in progress
    std::vector<RVNGPropertyList> spanOpenings_;
    ParagraphFormat lastFormat_;  // the format, page break and number EnsureOpen found last
    bool lastBreak_ = false;
    int lastId_ = 0;
    bool begun_ = false;
    bool open_ = false;            // a paragraph is open
    bool closedForBreak_ = false;  // this paragraph was closed by its page break
    bool breakPending_ = false;    // the next paragraph opened starts a page
    bool afterSpace_ = true;
    bool spanOpen_ = false;  // a span is open, in the style of spanKey_
    std::uint64_t spanKey_ = 0;
    std::int64_t cur_ = 0;  // twips from the page's left edge where the next item starts
};

}  // namespace

std::string CallBudget::Reason() const { return OverBudgetReason(what, limit); }

std::unique_ptr<ParagraphSink> MakeRevengeSink(librevenge::RVNGTextInterface& document,
                                               const RevengeDocumentInfo& info, CallBudget* budget,
                                               TextTaker* text) {
    return std::make_unique<RevengeSink>(document, info, budget, text);
}

namespace {

// The creation date an ODF document carries: the moment of the conversion.
std::string IsoTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    return std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) ? buf : "";
}

}  // namespace

RevengeDocumentInfo DocumentInfoOf(const convert::Context& ctx, const std::string& title) {
    return RevengeDocumentInfo{title, "enable4/" EN4_VERSION, IsoTime(ctx.moment), ctx.headings};
}

}  // namespace office
