// The heading rule, case by case, and the stage that holds an emphasised
// line until it sees what follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/headings.h"

namespace convert {
namespace {

constexpr AttributeSet kB = Bit(Attribute::kBold);
constexpr AttributeSet kU = Bit(Attribute::kUnderline);
constexpr AttributeSet kI = Bit(Attribute::kItalic);

// A paragraph built from parts: "\t" a tab, "\f" a page break, else a run.
struct Built {
    ParagraphFormat format;
    std::string text;
    std::vector<Item> items;

    Built& Run(const std::string& s, AttributeSet attrs = 0, std::int32_t size = 0) {
        Item it;
        if (s == "\t" || s == "\f") it.kind = s == "\t" ? Item::Kind::kTab : Item::Kind::kPageBreak;
        it.style.attributes = attrs;
        it.style.fontSize = size;
        it.begin = static_cast<std::uint32_t>(text.size());
        text += s;
        it.end = static_cast<std::uint32_t>(text.size());
        items.push_back(it);
        return *this;
    }
    Built& Indents(std::int32_t left, std::int32_t first) {
        format.left = left;
        format.first = first;
        return *this;
    }
    Paragraph Get(bool first = true, bool last = true) const { return PieceOf(format, items, text, first, last); }
};

TEST(HeadingRule, EachCase) {
    const std::string longTitle(81, 'x');
    struct Case {
        const char* what;
        Built paragraph;
        int level;
        bool needsBody;
    };
    const std::vector<Case> cases = {
        {"outline, one tab", Built().Indents(720, -1584).Run("\t").Run("Introduction"), 1, false},
        {"outline, two tabs", Built().Indents(1440, -2304).Run("\t").Run("\t").Run("Sales"), 2, false},
        {"outline past six tabs is six",
         Built().Indents(1440, 0).Run("\t").Run("\t").Run("\t").Run("\t").Run("\t").Run("\t").Run("\t").Run("Deep"), 6,
         false},
        {"tabs without a hanging indent", Built().Indents(0, 0).Run("\t").Run("Indented"), 0, false},
        {"hanging indent without a tab", Built().Indents(720, 0).Run("1. A list item"), 0, false},
        {"24 points over a 12-point body", Built().Run("Fonts and Styles", 0, 24), 1, false},
        {"18 points", Built().Run("A heading in eighteen points", 0, 18), 2, false},
        {"14 points", Built().Run("Small heading", 0, 14), 3, false},
        {"13 points is body", Built().Run("Nearly body", 0, 13), 0, false},
        {"a run of body size among large ones", Built().Run("Big ", 0, 24).Run("small", 0, 12), 0, false},
        {"a size named only in part", Built().Run("Big ", 0, 24).Run("none"), 0, false},
        {"bold", Built().Run("Terms of delivery", kB), 3, true},
        {"underlined, spaces plain", Built().Run("  ").Run("Payment", kU).Run(" "), 3, true},
        {"bold in part", Built().Run("Note: ", kB).Run("read this"), 0, false},
        {"italic is not emphasis enough", Built().Run("Aside", kI), 0, false},
        {"ends in a full stop", Built().Run("This is a sentence.", kB), 0, false},
        {"ends in a comma", Built().Run("Dear Sir,", 0, 24), 0, false},
        {"longer than the limit", Built().Run(longTitle, kB), 0, false},
        {"a tab inside: a table row", Built().Run("Shop", kB).Run("\t").Run("Sales", kB), 0, false},
        {"a page break", Built().Run("\f").Run("Appendix", kB), 0, false},
        {"empty", Built(), 0, false},
        {"blanks only", Built().Run("   ", kB), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HeadingCandidate h = JudgeHeading(c.paragraph.Get(), 12);
        EXPECT_EQ(h.level, c.level);
        EXPECT_EQ(h.needsBody, c.needsBody);
    }
    // The body size is the font table's: 18 points over an 18-point body is body.
    EXPECT_EQ(JudgeHeading(Built().Run("Plain", 0, 18).Get(), 18).level, 0);
    // A piece of a longer paragraph is never a heading.
    EXPECT_EQ(JudgeHeading(Built().Run("Big", 0, 24).Get(true, false), 12).level, 0);
}

class Recorder final : public ParagraphSink {
public:
    void ParagraphOut(const Paragraph& p) override { got.emplace_back(std::string(p.text), p.heading); }
    std::vector<std::pair<std::string, int>> got;
};

std::vector<std::pair<std::string, int>> Staged(const std::vector<Built>& paragraphs, bool headings = true) {
    Recorder r;
    HeadingStage stage(r, headings);
    stage.Begin(DocumentStart{});
    for (const Built& b : paragraphs) stage.ParagraphOut(b.Get());
    stage.End(Counts{});
    return r.got;
}

using Got = std::vector<std::pair<std::string, int>>;

TEST(HeadingStage, EmphasisIsAHeadingOnlyBeforeBodyText) {
    const Built bold = Built().Run("Terms", kB);
    const Built body = Built().Run("Goods are sent within a week.");
    const Built empty;
    // Before body text, across empty lines; the order is kept.
    EXPECT_EQ(Staged({bold, empty, empty, body}), (Got{{"Terms", 3}, {"", 0}, {"", 0}, {body.text, 0}}));
    // Before another emphasised line, a large one, or the document's end: not.
    EXPECT_EQ(Staged({bold, bold, body}), (Got{{"Terms", 0}, {"Terms", 3}, {body.text, 0}}));
    EXPECT_EQ(Staged({bold, Built().Run("Big", 0, 24)}), (Got{{"Terms", 0}, {"Big", 1}}));
    EXPECT_EQ(Staged({body, bold}), (Got{{body.text, 0}, {"Terms", 0}}));
    // Too many empty lines after it: not held longer.
    EXPECT_EQ(Staged({bold, empty, empty, empty, empty, empty, body}),
              (Got{{"Terms", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {body.text, 0}}));
    // Headings off: every paragraph body text, in its order.
    EXPECT_EQ(Staged({bold, body, Built().Run("Big", 0, 24)}, false),
              (Got{{"Terms", 0}, {body.text, 0}, {"Big", 0}}));
}

}  // namespace
}  // namespace convert
