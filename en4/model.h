// The document as the host program understands it: paragraphs of styled
// text, tabs and fields, each paragraph with its indents, alignment, tab
// stops and line spacing. Built from the module's output calls by
// ModelBuilder; rendered as text, HTML or a summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "en4/codepage.h"
#include "hostkit/listener.h"

namespace en4 {

// Character attributes, one bit each, from the attribute codes of the
// SOPropOut attribute selector.
enum Attribute : std::uint8_t {
    kBold = 1 << 0,        // code 2
    kUnderline = 1 << 1,   // code 3
    kItalic = 1 << 2,      // code 4
    kSubscript = 1 << 3,   // code 10
    kSuperscript = 1 << 4, // code 11
    kStrike = 1 << 5,      // code 12
};

// The attribute bit for a code, 0 for a code without one.
std::uint8_t AttributeForCode(std::int32_t code);

struct Style {
    std::uint8_t attributes = 0;
    std::int32_t fontNumber = -1; // -1: none named yet
    std::int32_t fontSize = 0;    // points; 0: none named yet
    bool operator==(const Style&) const = default;
};

struct Inline {
    enum class Kind { kText, kTab, kPageBreak };
    Kind kind = Kind::kText;
    Style style;
    std::string text; // UTF-8, for kText
    int columns = 0;  // character cells the text takes, for kText
};

// Alignment codes of the SOPropOut alignment selector.
enum Alignment : std::int32_t {
    kAlignLeft = 1,
    kAlignCenter = 2,
    kAlignRight = 3,
    kAlignJustify = 4,
};

struct TabStopInfo {
    std::int32_t type = 1;      // 1 left, 2 right, 3 centre, 4 on a character
    std::int32_t alignChar = 0; // for type 4
    std::int32_t position = 0;  // twips
    std::string alignText;      // the alignment character in UTF-8, for type 4
};

struct ParagraphFormat {
    std::int32_t left = 0;   // twips
    std::int32_t right = 0;  // twips, from column 75
    std::int32_t first = 0;  // twips, where the first line starts
    std::int32_t align = kAlignLeft;
    std::vector<TabStopInfo> tabs;
    std::int32_t spacing = 240; // twips per line
};

struct Paragraph {
    ParagraphFormat format;
    std::vector<Inline> items;
};

struct Counts {
    long paragraphs = 0;
    long characters = 0;
    long tabs = 0;
    long fields = 0;
};

struct Document {
    std::vector<Paragraph> paragraphs;
    Counts counts;
};

// What the date and time fields show.
struct FieldValues {
    std::string date;
    std::string time;
};

// Listens to one document. A paragraph takes the paragraph format that is in
// force when it ends, so that a format sent in the middle of a paragraph (a
// line alignment, an outline indent) applies to the paragraph it is sent in.
class ModelBuilder : public hostkit::Listener {
public:
    ModelBuilder(const CodePage& codePage, const FieldValues& fields) : codePage_(codePage), fields_(fields) {}

    // Closes a last paragraph that no paragraph break ended (a document that
    // stops without its end-of-text record). Call once the reads are done.
    void Finish();
    Document& document() { return doc_; }

    void CharOut(std::int32_t ch) override;
    void SpecialOut(std::int32_t code) override;
    void FontSizeOut(std::int32_t size) override;
    void FontNumberOut(std::int32_t number) override;
    void TabStopOut(const SOTabStop& stop) override;
    void BreakOut(std::int32_t kind, std::int32_t arg) override;
    void SpacingOut(std::int32_t mode, std::int32_t spacing, std::int32_t a, std::int32_t b) override;
    void PropOut(std::int32_t selector, std::int32_t v1, std::int32_t v2, std::int32_t v3) override;

private:
    void AddText(const std::string& utf8, int columns);
    void Add(Inline::Kind kind);
    void EndParagraph();

    const CodePage& codePage_;
    const FieldValues& fields_;
    Document doc_;
    Paragraph current_;
    ParagraphFormat format_;
    std::vector<TabStopInfo> pendingTabs_;
    Style style_;
    bool ended_ = false;
};

}  // namespace en4
