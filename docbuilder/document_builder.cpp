/*
 * Assembles a document as one growing byte string. The constructor lays down the header and pads
 * it to where the records start; the appending methods then add at the end and return the same
 * object, so calls chain and their order is the order in the file. The free functions return bytes
 * for use inside a text body and touch no document. Record stores its header fields as given,
 * without comparing the length to the body, so inconsistent documents can be built too.
 */
#include "docbuilder/document_builder.h"

namespace docbuilder {

namespace {

// Takes ints so that values above 0x7F can stand in braces without a narrowing error; the cast
// keeps the low eight bits.
Bytes Of(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

}  // namespace

// Low byte first: 300 (0x012C) is stored as 2C 01.
void PutU16(Bytes& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

Bytes Raw(std::initializer_list<int> bytes) { return Of(bytes); }

Bytes Attr(std::uint8_t attrs) { return Of({0xF8, attrs}); }
Bytes FontChange(std::uint8_t index) { return Of({0xF8, 0xE6, index}); }
Bytes AlignChange(std::uint8_t value) { return Of({0xF8, 0xE7, value}); }
Bytes AlignRight() { return AlignChange(0); }
Bytes AlignCenter() { return AlignChange(1); }
Bytes ToggleStrike() { return Of({0xF8, 0xFD, 0x04, 'O'}); }
Bytes Repeat(std::uint8_t n, std::uint8_t c) { return Of({0xF4, n, c}); }
Bytes Spaces(std::uint8_t n) { return Of({0xF5, n}); }
Bytes Dot(const std::string& keyword) { return "%" + keyword; }

Document::Document(std::uint16_t textStart) {
    bytes_ = Of({'E', 'W', '4'});
    PutU16(bytes_, textStart);
    bytes_ += '\0';
    bytes_.append(5, '\0');
    // The fields above take 11 bytes, so the default start of 16 adds five zeros. A textStart of
    // 11 or less adds none, and the first record then sits at offset 11.
    if (bytes_.size() < textStart) bytes_.append(textStart - bytes_.size(), '\0');
}

Document& Document::Record(std::uint16_t length, std::uint8_t flags, std::uint8_t kind, const Bytes& body) {
    PutU16(bytes_, length);
    bytes_ += static_cast<char>(flags);
    bytes_ += static_cast<char>(kind);
    bytes_ += body;
    return *this;
}

Document& Document::Append(const Bytes& raw) {
    bytes_ += raw;
    return *this;
}

Document& Document::Text(const Bytes& body, LineEnd end, std::uint8_t subcode) {
    // The sub-code counts towards the length: "Hi" gives a record of 3. The field has 16 bits, so
    // a body may hold at most 65534 bytes.
    const Bytes full = static_cast<char>(subcode) + body;
    const std::uint8_t flags = end == LineEnd::kParagraph ? 0x04 : 0x00;
    const std::uint8_t kind = end == LineEnd::kSoft ? 0x10 : 0x00;
    return Record(static_cast<std::uint16_t>(full.size()), flags, kind, full);
}

// The explicit vector selects the other overload; passing the list on unchanged would call this
// one again without end.
Document& Document::Fonts(std::initializer_list<Font> fonts) { return Fonts(std::vector<Font>(fonts)); }

Document& Document::Fonts(const std::vector<Font>& fonts) {
    return FontTable(static_cast<std::int16_t>(fonts.size()), fonts);
}

Document& Document::FontTable(std::int16_t count, const std::vector<Font>& fonts) {
    Bytes body;
    PutU16(body, 0);
    body += '\x09';
    PutU16(body, 0);
    PutU16(body, static_cast<std::uint16_t>(count));
    for (const Font& f : fonts) {
        PutU16(body, f.number);
        PutU16(body, 0);
        PutU16(body, static_cast<std::uint16_t>(f.size));
        body.append(7, '\0');
    }
    // The fixed part is 7 bytes and each entry 13, so one font already makes 20; only an empty
    // list is padded.
    if (body.size() < 16) body.append(16 - body.size(), '\0');
    return Record(static_cast<std::uint16_t>(body.size()), 0x80, 0x00, body);
}

Document& Document::Ruler(const Bytes& codes, std::uint8_t marker) {
    Bytes body;
    // Counts the codes alone, not the two zeros or the marker: 4 codes store 4 here in a record of
    // length 9.
    PutU16(body, static_cast<std::uint16_t>(codes.size()));
    body += codes;
    body.append(2, '\0');
    body += static_cast<char>(marker);
    return Record(static_cast<std::uint16_t>(body.size()), 0x08, 0x00, body);
}

Document& Document::Command(const Bytes& text, std::uint8_t code, std::uint8_t terminator) {
    Bytes body;
    // Empty text is stored as a single zero byte with m = 0, since size() - 1 would wrap. "cmd"
    // stores 2, and its record length is 7.
    PutU16(body, static_cast<std::uint16_t>(text.empty() ? 0 : text.size() - 1));
    body += text.empty() ? Bytes(1, '\0') : text;
    body += static_cast<char>(code);
    body += static_cast<char>(terminator);
    return Record(static_cast<std::uint16_t>(body.size()), 0xC0, 0x48, body);
}

Document& Document::LineSpacing(const std::string& value) {
    // The word processor writes the command as its name, a space, the
    // setting's label ending in "g", two separator bytes and the value.
    return Command("ls spacing: " + value + "  ", 6, 0x0D);
}

Document& Document::ForcedBreak() { return Command("pa", 8, 0x0C); }
Document& Document::PageBreak() { return Command("cmd", 10, 0x0A); }
Document& Document::Empty() { return Record(0, 0x04, 0x00, ""); }
// The length here is a marker, not a size: no body follows the four header bytes.
Document& Document::End() { return Record(0xFFFF, 0x00, 0x00, ""); }

}  // namespace docbuilder
