// One paragraph as the views see it: its format, its text in UTF-8 and the
// items that divide the text into styled runs, tabs and page breaks.
//
// The text holds every item in reading order: a text run's characters, a
// tab as '\t' and a page break as '\f' (the code page table never yields a
// control character, so these two are never document text). The plain text
// view of a paragraph is therefore its text and a newline.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostcore/document_listener.h"

namespace convert {

using hostcore::Alignment;
using hostcore::Attribute;
using hostcore::TabType;

// Character attributes as a set, one bit per hostcore::Attribute.
using AttributeSet = std::uint8_t;
constexpr AttributeSet Bit(Attribute a) { return static_cast<AttributeSet>(1u << static_cast<unsigned>(a)); }

struct Style {
    AttributeSet attributes = 0;
    std::int32_t fontNumber = -1;  // -1: none named yet
    std::int32_t fontSize = 0;     // points; 0: none named yet
    bool operator==(const Style&) const = default;
};

struct Item {
    enum class Kind : std::uint8_t { kText, kTab, kPageBreak };
    Kind kind = Kind::kText;
    Style style;
    std::uint32_t begin = 0;  // the item's bytes in Paragraph::text
    std::uint32_t end = 0;
    std::int64_t columns = 0;  // character cells a text run takes
    // A text run that is a date or time field: its text is the field's
    // value, in a run of its own so that views which name fields can.
    bool isField = false;
    hostcore::Field field = hostcore::Field::kDate;
};

struct TabStopInfo {
    TabType type = TabType::kLeft;
    std::uint8_t alignChar = 0;  // kChar: the code-page byte, 0 when none
    std::int32_t position = 0;   // twips
    std::string alignText;       // kChar: the character in UTF-8, empty when none
};

struct ParagraphFormat {
    std::int32_t left = 0;   // twips
    std::int32_t right = 0;  // twips, from column 75
    std::int32_t first = 0;  // twips, where the first line starts
    Alignment align = Alignment::kLeft;
    std::vector<TabStopInfo> tabs;
    std::int32_t spacing = 240;  // twips per line
};

// Where a piece's characters came from in the file, from its text byte
// textByte on: one character from each byte from source on (advances), or
// every character from the one byte at source (a field's value, a run of
// repeats). A sink gets them only when it asks (ParagraphSink::WantsAnchors).
struct SourceAnchor {
    std::uint32_t textByte = 0;
    bool advances = true;
    std::int64_t source = 0;
};

// What a view is handed: one paragraph, or one piece of a paragraph too
// large to hold (see ParagraphAssembler). The views it points into are
// valid during the call only.
struct Paragraph {
    const ParagraphFormat& format;
    std::span<const Item> items;
    std::string_view text;
    bool first = true;  // the paragraph's first piece
    bool last = true;   // its last piece: the paragraph ends here
    // 0 for body text, 1..6 for a heading of that level (convert/headings.h).
    int heading = 0;
    // The file offsets of the paragraph: the byte of its first character and
    // the stream's position at its break (on the last piece); -1 when the
    // host does not know where the module stands.
    std::int64_t sourceStart = -1;
    std::int64_t sourceEnd = -1;
    // The code points of the plain text view before this piece (its lines
    // and their newlines), when a sink asks (ParagraphSink::WantsTextPositions).
    std::int64_t textStart = 0;
    std::span<const SourceAnchor> anchors;

    std::string_view TextOf(const Item& item) const { return text.substr(item.begin, item.end - item.begin); }
};

// A paragraph or piece with none of the later members known yet.
inline Paragraph PieceOf(const ParagraphFormat& format, std::span<const Item> items, std::string_view text,
                         bool first = true, bool last = true) {
    return Paragraph{format, items, text, first, last, 0, -1, -1, 0, {}};
}

struct Counts {
    std::int64_t paragraphs = 0;
    std::int64_t characters = 0;
    std::int64_t tabs = 0;
    std::int64_t fields = 0;
};

// What the date and time fields show.
struct FieldValues {
    std::string date;
    std::string time;
};

}  // namespace convert
