// Builds "Enable Word Processor 4.x" documents byte by byte: the header, the
// font table, text records with their line ends and escapes, rulers, command
// records, empty and end-of-text records. Tests, the sample builder, fuzz
// seeds and benchmarks describe documents with it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace docbuilder {

using Bytes = std::string;  // binary-safe byte string

// How a text record's line ends.
enum class LineEnd {
    kParagraph, // flags 0x04: the line ends its paragraph
    kSoft,      // kind 0x10: the line runs on (a space joins it to the next)
    kDecide,    // flags and kind 0: the width rule decides
};

struct Font {
    std::uint16_t number;
    std::int16_t size; // as stored: ten times the size value sent
};

// Escapes and special bytes inside a text body.
Bytes Attr(std::uint8_t attrs);            // 0xF8 s, s from 0x01 to 0xDF
Bytes FontChange(std::uint8_t index);      // 0xF8 0xE6 x
// 0xF8 0xE7 v, the line alignment: v 0 sends SO_ALIGN_RIGHT, v 1
// SO_ALIGN_CENTER, any other v nothing.
Bytes AlignChange(std::uint8_t value);
Bytes AlignRight();                        // AlignChange(0)
Bytes AlignCenter();                       // AlignChange(1)
Bytes ToggleStrike();                      // 0xF8 0xFD 0x04 'O': SO_ATTR_STRIKE on or off
Bytes Repeat(std::uint8_t n, std::uint8_t c); // 0xF4 n c
Bytes Spaces(std::uint8_t n);              // 0xF5 n
Bytes Dot(const std::string& keyword);     // '%' keyword
inline constexpr char kTab = '\x09';
// Bytes given by value, for bodies that are easiest to read in hexadecimal.
Bytes Raw(std::initializer_list<int> bytes);

// Attribute bytes as the decoder reads them.
inline constexpr std::uint8_t kPlain = 0x10;
inline constexpr std::uint8_t kBold = 0x14;      // bit 0x04: SO_ATTR_BOLD
inline constexpr std::uint8_t kUnderline = 0x18; // bit 0x08: SO_ATTR_UNDERLINE
inline constexpr std::uint8_t kItalic = 0x50;    // bit 0x40: SO_ATTR_ITALIC

class Document {
public:
    // A header whose text start is textStart (bytes 6 to 10 zero). The
    // records follow at textStart.
    explicit Document(std::uint16_t textStart = 16);

    // A text record: the opening sub-code (0xFF does nothing; 0x01 to 0xDF
    // sets the attributes) then the body.
    Document& Text(const Bytes& body, LineEnd end = LineEnd::kParagraph, std::uint8_t subcode = 0xFF);
    Document& Fonts(std::initializer_list<Font> fonts);
    Document& Fonts(const std::vector<Font>& fonts);
    // A font-table record whose entry count is stored as given, whatever the
    // number of entries that follow it.
    Document& FontTable(std::int16_t count, const std::vector<Font>& entries);
    // A ruler with these codes; a marker from 20 to 23 leaves them unparsed.
    Document& Ruler(const Bytes& codes, std::uint8_t marker = 0);
    // A command record: text length m = text.size() - 1, code, terminator.
    Document& Command(const Bytes& text, std::uint8_t code, std::uint8_t terminator);
    // Line spacing in lines and tenths, as "D.F" (e.g. "1.5", "2").
    Document& LineSpacing(const std::string& value);
    Document& ForcedBreak();   // code 8, terminator 0x0C
    Document& PageBreak();     // code 10, terminator 0x0A: SO_SPECIAL_PAGE_BREAK
    Document& Empty();         // length 0: a paragraph break
    Document& End();           // length 0xFFFF
    // Any record: header fields as stored, then the body.
    Document& Record(std::uint16_t length, std::uint8_t flags, std::uint8_t kind, const Bytes& body);
    Document& Append(const Bytes& raw);

    const Bytes& bytes() const { return bytes_; }
    std::vector<std::uint8_t> Vector() const { return {bytes_.begin(), bytes_.end()}; }

private:
    Bytes bytes_;
};

void PutU16(Bytes& out, std::uint16_t v);

}  // namespace docbuilder
