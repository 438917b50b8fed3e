/*
 * Computes line positions in twips. TabTarget picks the stop for a tab, has MeasureSegment add up
 * the text that follows it, and moves the start back from the stop by as much as the stop's type
 * asks; CellTwips supplies the width of each character cell. IndentsOf separately bounds a
 * paragraph's indents.
 */
#include "convert/tab_layout.h"

#include <algorithm>

#include "convert/utf8.h"

namespace convert {

namespace {

struct Segment {
    std::int64_t width = 0;    // twips of the text up to the next tab
    std::int64_t before = -1;  // twips before the alignment text, -1 if absent
};

Segment MeasureSegment(const Paragraph& p, std::size_t from, const std::string& alignText, Cells cells) {
    Segment seg;
    for (std::size_t i = from; i < p.items.size() && p.items[i].kind == Item::Kind::kText; ++i) {
        const Item& it = p.items[i];
        const std::int64_t cell = CellTwips(it.style, cells);
        if (seg.before < 0 && !alignText.empty()) {
            const std::string_view text = p.TextOf(it);
            // Each run is searched on its own, so an alignment text split across two runs is not
            // found. The first match in the segment counts.
            if (std::size_t at = text.find(alignText); at != std::string_view::npos) {
                // For "12.50" aligned on "." in 144-twip columns, before is 288 and the full width
                // 720.
                seg.before = seg.width + static_cast<std::int64_t>(CodePointCount(text.substr(0, at))) * cell;
            }
        }
        seg.width += it.columns * cell;
    }
    return seg;
}

}  // namespace

std::int64_t CellTwips(const Style& s, Cells cells) {
    if (cells == Cells::kColumns) return kColumnTwips;
    // 0.6 of a point is 12 twips; a script's three quarters of that, 9.
    const std::int64_t size = s.fontSize > 0 ? s.fontSize : kPageFontSize;
    const AttributeSet script = Bit(Attribute::kSubscript) | Bit(Attribute::kSuperscript);
    // A 12-point cell is 144 twips, the same as one column; as a superscript it is 108.
    return size * ((s.attributes & script) != 0 ? 9 : 12);
}

Indents IndentsOf(const ParagraphFormat& f) {
    Indents l;
    l.left = std::clamp<std::int64_t>(f.left, 0, 2 * kPageTwips);
    l.first = std::clamp<std::int64_t>(f.first, 0, 2 * kPageTwips);
    l.right = std::clamp<std::int64_t>(f.right, -kPageTwips, kPageTwips);
    // Checked after clamping: left 7200 and right 2880 would leave 720 of 10800, so right becomes
    // 0.
    if (kPageTwips - l.left - l.right < kNarrowestText) l.right = 0;
    return l;
}

std::int64_t TabTarget(const Paragraph& p, std::size_t next, std::int64_t cur, Cells cells) {
    const TabStopInfo* stop = nullptr;
    for (const TabStopInfo& t : p.format.tabs) {
        // The stops may be in any order; the nearest one strictly beyond cur wins.
        if (t.position > cur && (stop == nullptr || t.position < stop->position)) stop = &t;
    }
    // A tab standing exactly on a default stop still advances: 720 goes to 1440, as does 1000.
    if (stop == nullptr) return (cur / kDefaultTabTwips + 1) * kDefaultTabTwips;
    const Segment seg = MeasureSegment(p, next, stop->alignText, cells);
    std::int64_t start = stop->position;
    switch (stop->type) {
    case TabType::kRight: start -= seg.width; break;
    case TabType::kCenter: start -= seg.width / 2; break;
    // Without the alignment character the text ends at the stop, as at a right tab.
    case TabType::kChar: start -= seg.before >= 0 ? seg.before : seg.width; break;
    case TabType::kLeft: break;
    }
    return std::max(start, cur);
}

}  // namespace convert
