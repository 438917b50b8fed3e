// Where things go on the word processor's line, shared by every view that
// lays text out: the page's geometry, the indents a page can show, and the
// rule that places the text after a tab at its stop.
#pragma once

#include <cstdint>

#include "convert/paragraph.h"

namespace en4 {

// One character column of the word processor is a tenth of an inch, and its
// lines are 75 columns wide; the page shows the text in a 12-point
// monospaced font, whose cells are exactly that wide.
inline constexpr std::int32_t kColumnTwips = 144;
inline constexpr std::int32_t kPageColumns = 75;
inline constexpr std::int32_t kPageTwips = kPageColumns * kColumnTwips;
inline constexpr std::int32_t kDefaultTabTwips = 5 * kColumnTwips;
inline constexpr std::int32_t kNarrowestText = 1440;  // a right indent leaving less is not applied
inline constexpr std::int32_t kSingleSpacing = 240;

struct Indents {
    std::int64_t left = 0;
    std::int64_t right = 0;
    std::int64_t first = 0;
};

// Indents as a page can show them: a first line never starts left of the
// page, a right indent that leaves less than an inch of line is dropped, and
// values from damaged rulers are held within a few page widths.
Indents IndentsOf(const ParagraphFormat& format);

// Where the text after the tab at items[next - 1] starts when the tab
// itself starts at cur (twips): at the first stop right of cur, set left,
// right, centred or on its alignment character by the stop's type; past the
// last stop, at the next default stop every half inch. Only the text of the
// items up to the next tab or page break is measured; a paragraph handed on
// in pieces is measured within its piece.
std::int64_t TabTarget(const Paragraph& paragraph, std::size_t next, std::int64_t cur);

}  // namespace en4
