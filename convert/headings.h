// Which paragraphs are headings, and at what level: the one rule every view
// takes its headings from (Markdown's '#', JSON's "heading", HTML's h1-h6,
// ODF's text:h).
//
// The format names no styles, so the rule reads what a writer of the time
// did to make a heading. A paragraph is a heading candidate only when it is
// whole (not in pieces), holds no page break, has some text, at most
// kHeadingChars code points once the blanks and tabs at either end are left
// aside, no tab after its text begins, and does not end in '.', ',' or ';'.
// A candidate is a heading
//   1. of the outline: its first line hangs left of its other lines
//      (first indent < left indent) and its text follows one or more tabs:
//      level = the number of those tabs (an outline's level is how many
//      stops in it starts), at most 6;
//   2. of a larger font: every run of its text is set larger than the
//      body's size (the size of the font table's first entry, else 12
//      points): at least 1.8 times it is level 1, 1.4 times level 2, two
//      points or more above it level 3;
//   3. of emphasis: every run of its text is bold or underlined, and the
//      next paragraph with text (past at most kHeldEmpty empty ones) is
//      body text, not a candidate of any of these kinds: level 3 (below the
//      outline's and the large fonts' top levels).
// The first that applies gives the level. The third needs the paragraph
// after it, so the stage holds such a candidate, and the empty paragraphs
// after it, until that paragraph comes: a few short paragraphs at most.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/paragraph.h"
#include "convert/sink.h"

namespace convert {

inline constexpr std::size_t kHeadingChars = 80;
inline constexpr std::size_t kHeldEmpty = 4;
inline constexpr std::int32_t kDefaultBodySize = 12;

// What the rule makes of one paragraph on its own.
struct HeadingCandidate {
    int level = 0;             // 0: not a candidate
    bool needsBody = false;    // emphasis: a heading only when body text follows
    bool hasText = false;      // not empty (blanks only count as empty)
};
HeadingCandidate JudgeHeading(const Paragraph& p, std::int32_t bodySize);

// The stage between the assembler and a view: sets each paragraph's
// heading (when headings are on) and its place in the text view (when the
// view asks), holding back what the emphasis rule must look past.
class HeadingStage final : public ParagraphSink {
public:
    HeadingStage(ParagraphSink& target, bool headings)
        : target_(target), headings_(headings && target.WantsHeadings()), positions_(target.WantsTextPositions()) {}
    // On only for a target that reads them.
    void SetHeadings(bool on) { headings_ = on && target_.WantsHeadings(); }

    void Begin(const DocumentStart& start) override;
    void ParagraphOut(const Paragraph& p) override;
    void End(const Counts& counts) override;
    // The document has no paragraph more: what is held goes on.
    void Flush() { Release(false); }
    std::string Failure() const override { return target_.Failure(); }
    bool OverBudget() const override { return target_.OverBudget(); }
    bool WantsAnchors() const override { return target_.WantsAnchors(); }
    bool WantsHeadings() const override { return target_.WantsHeadings(); }

private:
    struct Held {
        ParagraphFormat format;
        std::vector<Item> items;
        std::string text;
        std::vector<SourceAnchor> anchors;
        std::int64_t sourceStart = -1;
        std::int64_t sourceEnd = -1;
        int heading = 0;
    };
    void Hold(const Paragraph& p, int heading);
    // Hands the held paragraphs on, the first a heading or not.
    void Release(bool heading);
    void Forward(Paragraph p);

    ParagraphSink& target_;
    bool headings_;
    bool positions_;
    std::int32_t bodySize_ = kDefaultBodySize;
    std::vector<Held> held_;  // [0] the candidate, then empty paragraphs
    std::int64_t textAt_ = 0;  // code points of the text view so far
};

}  // namespace convert
