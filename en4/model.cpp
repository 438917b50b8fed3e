/*
 * Turns the module's output calls into a Document. Text, tabs and page breaks gather in current_,
 * each item stamped with the style_ in force when it arrives, and a break moves the finished
 * paragraph into doc_ with format_ attached. Style and format carry over from one paragraph to the
 * next until a call changes them. Once ended_ is set, by the end break or by Finish, further
 * content is dropped.
 */
#include "en4/model.h"

namespace en4 {

namespace {

// Sizes outside this range are not font sizes a page can show: a size
// stored negative reaches the host as a large 16-bit value.
constexpr std::int32_t kLargestFontSize = 999;

}  // namespace

// 0 means the code has no bit here, and PropOut then leaves the style alone.
std::uint8_t AttributeForCode(std::int32_t code) {
    switch (code) {
    case 2: return kBold;
    case 3: return kUnderline;
    case 4: return kItalic;
    case 10: return kSubscript;
    case 11: return kSuperscript;
    case 12: return kStrike;
    default: return 0;
    }
}

// Text in an unchanged style joins the item before it: "a" then "b" gives one item "ab" with 2
// columns. Columns are passed in because one character may take several UTF-8 bytes.
void ModelBuilder::AddText(const std::string& utf8, int columns) {
    if (ended_) return;
    auto& items = current_.items;
    if (!items.empty() && items.back().kind == Inline::Kind::kText && items.back().style == style_) {
        items.back().text += utf8;
        items.back().columns += columns;
        return;
    }
    Inline item;
    item.style = style_;
    item.text = utf8;
    item.columns = columns;
    items.push_back(std::move(item));
}

void ModelBuilder::Add(Inline::Kind kind) {
    if (ended_) return;
    Inline item;
    item.kind = kind;
    item.style = style_;
    current_.items.push_back(std::move(item));
}

// The format is taken at the end of the paragraph, so a change that arrives midway applies to all
// of it.
void ModelBuilder::EndParagraph() {
    current_.format = format_;
    doc_.paragraphs.push_back(std::move(current_));
    current_ = Paragraph{};
    ++doc_.counts.paragraphs;
}

// Covers a stream that stops without an end break. A second call does nothing, as ended_ is
// already set.
void ModelBuilder::Finish() {
    if (!ended_ && !current_.items.empty()) EndParagraph();
    ended_ = true;
}

void ModelBuilder::CharOut(std::int32_t ch) {
    ++doc_.counts.characters;
    AddText(codePage_.Utf8(static_cast<std::uint8_t>(ch)), 1);
}

void ModelBuilder::SpecialOut(std::int32_t code) {
    switch (code) {
    case SO_SPECIAL_TAB:
        ++doc_.counts.tabs;
        Add(Inline::Kind::kTab);
        break;
    case SO_SPECIAL_PAGE_BREAK:
        Add(Inline::Kind::kPageBreak);
        break;
    case SO_SPECIAL_BYTE07:
        ++doc_.counts.characters;
        AddText("\u2022", 1);  // the bullet the PC showed for 0x07
        break;
    case SO_SPECIAL_BYTEC4:
        ++doc_.counts.characters;
        AddText("\u2500", 1);  // the line character 0xC4
        break;
    case SO_SPECIAL_DATE:
        ++doc_.counts.fields;
        AddText(fields_.date, static_cast<int>(fields_.date.size()));
        break;
    case SO_SPECIAL_TIME:
        ++doc_.counts.fields;
        AddText(fields_.time, static_cast<int>(fields_.time.size()));
        break;
    default:
        break;  // a special this host does not show
    }
}

void ModelBuilder::FontSizeOut(std::int32_t size) {
    // 12 stays 12, while a stored -12 arrives as 65524 and becomes 0, as does any size below 1.
    style_.fontSize = size > 0 && size <= kLargestFontSize ? size : 0;
}

void ModelBuilder::FontNumberOut(std::int32_t number) { style_.fontNumber = number; }

void ModelBuilder::TabStopOut(const SOTabStop& stop) {
    TabStopInfo tab;
    tab.type = static_cast<std::int32_t>(stop.type);
    tab.alignChar = static_cast<std::int32_t>(stop.alignChar);
    tab.position = static_cast<std::int32_t>(stop.position);
    // Only a value that fits one code page byte can be converted; otherwise alignText stays empty.
    if (tab.type == 4 && stop.alignChar != 0 && stop.alignChar < 256) {
        tab.alignText = codePage_.Utf8(static_cast<std::uint8_t>(stop.alignChar));
    }
    pendingTabs_.push_back(tab);
}

// A paragraph break closes even an empty paragraph, which keeps blank lines, but the end break
// adds one only if items are waiting.
void ModelBuilder::BreakOut(std::int32_t kind, std::int32_t) {
    if (ended_) return;
    if (kind == SO_BREAK_PARAGRAPH) {
        EndParagraph();
    } else if (kind == SO_BREAK_END) {
        if (!current_.items.empty()) EndParagraph();
        ended_ = true;
    }
}

void ModelBuilder::SpacingOut(std::int32_t mode, std::int32_t spacing, std::int32_t, std::int32_t) {
    if (mode == SO_SPACING_TWIPS) format_.spacing = spacing;
}

void ModelBuilder::PropOut(std::int32_t selector, std::int32_t v1, std::int32_t v2, std::int32_t v3) {
    switch (selector) {
    case SO_PROP_ATTRIBUTE:
        if (std::uint8_t bit = AttributeForCode(v1); bit != 0) {
            if (v2 != 0) {
                style_.attributes |= bit;
            } else {
                // Clears this bit alone: bold with underline, less bold, leaves underline.
                style_.attributes &= static_cast<std::uint8_t>(~bit);
            }
        }
        break;
    case SO_PROP_ALIGNMENT:
        format_.align = v1;
        break;
    case SO_PROP_INDENTS:
        format_.left = v1;
        format_.right = v2;
        format_.first = v3;
        break;
    case SO_PROP_TABS_BEGIN:
        pendingTabs_.clear();
        break;
    case SO_PROP_TABS_END:
        // The new list replaces the old one whole and only when complete, so a begin followed
        // directly by an end removes all tab stops.
        format_.tabs = pendingTabs_;
        pendingTabs_.clear();
        break;
    default:
        break;
    }
}

}  // namespace en4
