// Where things go on the word processor's line, shared by every view that
// lays text out: the page's geometry, the indents a page can show, and the
// rule that places the text after a tab at its stop.
#pragma once

#include <cstdint>

#include "convert/paragraph.h"
#include "enable4/filter/en4_save.h"

namespace convert {

// One character column of the word processor is a tenth of an inch, and its
// lines are 75 columns wide; the page shows the text in a 12-point
// monospaced font, whose cells are exactly that wide.
inline constexpr std::int32_t kColumnTwips = 144;
inline constexpr std::int32_t kPageColumns = 75;
inline constexpr std::int32_t kPageTwips = kPageColumns * kColumnTwips;
inline constexpr std::int32_t kDefaultTabTwips = 5 * kColumnTwips;
inline constexpr std::int32_t kNarrowestText = 1440;  // a right indent leaving less is not applied
inline constexpr std::int32_t kSingleSpacing = 240;

// The most tabs in a row that one line can take. Each tab goes on to a stop
// right of where the one before left the text: a ruler holds at most
// EN4_TAB_SLOTS stops, and past the last one the default stops every half
// inch of the widest line (twice the page: a right indent may reach past
// its edge) add the rest; the tab after those has passed the line's end.
// The tabs of a longer row add nothing on the line the row started on, only
// blank lines after it, so the paragraph assembler keeps this many of a row
// and counts the rest (a repeat run of tabs is 255 of them from 3 bytes:
// a few kilobytes would be a million blank lines for a page view to lay out).
inline constexpr std::size_t kMostTabsInARow = EN4_TAB_SLOTS + 2 * kPageTwips / kDefaultTabTwips + 1;

struct Indents {
    std::int64_t left = 0;
    std::int64_t right = 0;
    std::int64_t first = 0;
};

// Indents as a page can show them: a first line never starts left of the
// page, a right indent that leaves less than an inch of line is dropped, and
// values from damaged rulers are held within a few page widths.
Indents IndentsOf(const ParagraphFormat& format);

// How wide a character cell of a text run is. The word processor's screen
// (and the laid-out text) gives every character one column; a page set in a
// monospaced font gives each character 0.6 of its font size, and a sub- or
// superscript is set at three quarters of the size around it.
enum class Cells : std::uint8_t { kColumns, kFontSize };
inline constexpr std::int32_t kPageFontSize = 12;  // points; a run that names no size

std::int64_t CellTwips(const Style& style, Cells cells);

// Where the text after the tab at items[next - 1] starts when the tab
// itself starts at cur (twips): at the first stop right of cur, set left,
// right, centred or on its alignment character by the stop's type; past the
// last stop, at the next default stop every half inch. Only the text of the
// items up to the next tab or page break is measured, each cell as cells
// says; a paragraph handed on in pieces is measured within its piece. Text
// that does not fit before its stop starts at cur.
std::int64_t TabTarget(const Paragraph& paragraph, std::size_t next, std::int64_t cur, Cells cells);

}  // namespace convert
