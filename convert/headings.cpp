/*
 * Decides which paragraphs are headings and passes them on to target_ in their original order.
 * JudgeHeading rates one paragraph from its tabs, font sizes and emphasis. HeadingStage forwards a
 * firm verdict at once, but keeps a line that only emphasis marks in held_, with the blank
 * paragraphs after it, until the next text settles it. Begin must come first, since it sets the
 * body size that the ratings compare with, and End releases what is still held.
 */
#include "convert/headings.h"

#include "convert/utf8.h"

namespace convert {

namespace {

// True for an empty string too; a tab character is not blank here.
bool IsBlankText(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

constexpr AttributeSet kEmphasis = Bit(Attribute::kBold) | Bit(Attribute::kUnderline);

// With a body of 12, size 22 gives level 1, 17 gives 2, 14 gives 3 and 13 gives 0.
int SizeLevel(std::int32_t size, std::int32_t body) {
    if (size * 10 >= body * 18) return 1;
    if (size * 10 >= body * 14) return 2;
    if (size >= body + 2) return 3;
    return 0;
}

}  // namespace

HeadingCandidate JudgeHeading(const Paragraph& p, std::int32_t bodySize) {
    HeadingCandidate c;
    for (const Item& it : p.items) {
        if (it.kind == Item::Kind::kText && !IsBlankText(p.TextOf(it))) {
            c.hasText = true;
            break;
        }
    }
    // hasText stays set on every refusal from here on: ParagraphOut needs it to tell body text
    // from a blank paragraph.
    if (!c.hasText || !p.first || !p.last) return c;
    // A quick refusal for the body text that is most of every document.
    if (p.text.size() > kHeadingChars * 4 + 64) return c;

    std::size_t leadingTabs = 0;
    std::size_t begin = 0;
    while (begin < p.items.size() && (p.items[begin].kind == Item::Kind::kTab ||
                                      (p.items[begin].kind == Item::Kind::kText && IsBlankText(p.TextOf(p.items[begin]))))) {
        if (p.items[begin].kind == Item::Kind::kTab) ++leadingTabs;
        ++begin;
    }
    std::size_t end = p.items.size();
    while (end > begin && (p.items[end - 1].kind == Item::Kind::kTab ||
                           (p.items[end - 1].kind == Item::Kind::kText && IsBlankText(p.TextOf(p.items[end - 1]))))) {
        --end;
    }
    std::size_t chars = 0;
    bool allEmphasis = true;
    std::int32_t smallest = 0;  // the smallest size of a run with text; 0 none named
    bool sized = true;
    char32_t lastChar = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const Item& it = p.items[i];
        if (it.kind != Item::Kind::kText) return c;  // a tab inside: a row; a page break
        const std::string_view text = p.TextOf(it);
        chars += CodePointCount(text);
        if (IsBlankText(text)) continue;
        if ((it.style.attributes & kEmphasis) == 0) allEmphasis = false;
        if (it.style.fontSize <= 0) sized = false;
        // The smallest run decides, so one large word in a line of body size makes no heading.
        if (smallest == 0 || it.style.fontSize < smallest) smallest = it.style.fontSize;
        const std::size_t last = text.find_last_not_of(' ');
        lastChar = LastCodePoint(text.substr(0, last + 1));
    }
    if (chars > kHeadingChars) return c;
    if (lastChar == U'.' || lastChar == U',' || lastChar == U';') return c;

    // A hanging indent reached by tabs is an outline entry: two tabs give level 2, and more than
    // six stay at 6. This outranks size and emphasis.
    if (leadingTabs > 0 && p.format.first < p.format.left) {
        c.level = leadingTabs > 6 ? 6 : static_cast<int>(leadingTabs);
        return c;
    }
    if (sized) {
        if (const int level = SizeLevel(smallest, bodySize); level != 0) {
            c.level = level;
            return c;
        }
    }
    if (allEmphasis) {
        c.level = 3;
        c.needsBody = true;
    }
    return c;
}

void HeadingStage::Begin(const DocumentStart& start) {
    bodySize_ = kDefaultBodySize;
    if (!start.fonts.empty() && start.fonts[0].size > 0 && start.fonts[0].size <= 999) bodySize_ = start.fonts[0].size;
    target_.Begin(start);
}

void HeadingStage::Forward(Paragraph p) {
    if (target_.OverBudget()) return;
    if (positions_) {
        p.textStart = textAt_;
        textAt_ += static_cast<std::int64_t>(CodePointCount(p.text)) + (p.last ? 1 : 0);
    }
    target_.ParagraphOut(p);
}

// Copies the contents into storage of its own, because the paragraph must outlast the call that
// brought it.
void HeadingStage::Hold(const Paragraph& p, int heading) {
    Held h;
    h.format = p.format;
    h.items.assign(p.items.begin(), p.items.end());
    h.text.assign(p.text);
    h.anchors.assign(p.anchors.begin(), p.anchors.end());
    h.sourceStart = p.sourceStart;
    h.sourceEnd = p.sourceEnd;
    h.heading = heading;
    held_.push_back(std::move(h));
}

void HeadingStage::Release(bool heading) {
    // Only the first held entry can be the candidate; the rest are blank paragraphs.
    for (std::size_t k = 0; k < held_.size(); ++k) {
        const Held& h = held_[k];
        Paragraph p = PieceOf(h.format, h.items, h.text, true, true);
        p.heading = k == 0 && heading ? h.heading : 0;
        p.sourceStart = h.sourceStart;
        p.sourceEnd = h.sourceEnd;
        p.anchors = h.anchors;
        Forward(p);
    }
    held_.clear();
}

void HeadingStage::ParagraphOut(const Paragraph& p) {
    if (!headings_) return Forward(p);
    if (!p.first) return Forward(p);  // a later piece: its first piece decided all
    const HeadingCandidate c = JudgeHeading(p, bodySize_);
    if (!held_.empty()) {
        // The candidate counts in size(), so up to kHeldEmpty blanks wait with it; one more
        // releases it as plain text.
        if (!c.hasText && held_.size() <= kHeldEmpty) {
            Hold(p, 0);
            return;
        }
        // Body text after the candidate makes it a heading.
        Release(c.hasText && c.level == 0);
    }
    if (c.needsBody) {
        Hold(p, c.level);
        return;
    }
    Paragraph own = p;
    own.heading = c.level;
    Forward(own);
}

void HeadingStage::End(const Counts& counts) {
    // A candidate with no text after it ends as plain text, and must go out before the target's
    // End.
    Release(false);
    target_.End(counts);
}

}  // namespace convert
