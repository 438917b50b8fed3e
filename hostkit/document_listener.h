// What a document says, in the terms of a word processor rather than of the
// module's numbered calls: characters, tabs and fields, attributes switched
// on and off, the paragraph's indents, alignment, tab stops and spacing, and
// where paragraphs, pages and the document end.
//
// MeaningAdapter is the one place where the module's codes are decoded: it is
// a Listener that turns each output call into the DocumentListener call it
// means. A code this host does not know reaches Unknown(), so nothing the
// module sends is lost silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hostkit/listener.h"

namespace hostkit {

enum class Attribute : std::uint8_t { kBold, kUnderline, kItalic, kSubscript, kSuperscript, kStrike };
inline constexpr int kAttributeCount = 6;

enum class Alignment : std::uint8_t { kLeft, kCenter, kRight, kJustify };

enum class TabType : std::uint8_t { kLeft, kRight, kCenter, kChar };

struct TabStop {
    TabType type = TabType::kLeft;
    std::uint8_t alignChar = 0;  // kChar: the code-page byte set on the stop; 0 when none
    std::int32_t position = 0;   // twips from the page's left edge
};

// Characters the module reports by a special code rather than as a byte.
enum class Symbol : std::uint8_t { kByte07, kByteC4 };

enum class Field : std::uint8_t { kDate, kTime };

class DocumentListener {
public:
    virtual ~DocumentListener() = default;

    // The document is open and its section read, before any of the calls
    // below: what the open found, and the save area as it then stands (the
    // font table among it).
    virtual void DocumentOpened(const FileIdentity& /*identity*/, const En4Save& /*save*/) {}

    // One byte of the document's text, in its DOS code page.
    virtual void Character(std::uint8_t /*byte*/) {}
    virtual void SymbolOut(Symbol /*symbol*/) {}
    virtual void Tab() {}
    virtual void FieldOut(Field /*field*/) {}
    virtual void PageBreak() {}

    virtual void AttributeChange(Attribute /*attribute*/, bool /*on*/) {}
    virtual void FontNumber(std::int32_t /*number*/) {}
    virtual void FontSize(std::int32_t /*size*/) {}  // the stored 16-bit size, zero-extended

    // Paragraph format: each call restates one part of it, for the paragraph
    // in progress and the ones after it.
    virtual void Indents(std::int32_t /*left*/, std::int32_t /*right*/, std::int32_t /*first*/) {}
    virtual void AlignmentChange(Alignment /*alignment*/) {}
    // The whole list of stops, in the order the ruler gave them; valid during
    // the call only.
    virtual void TabStops(const TabStop* /*stops*/, std::size_t /*count*/) {}
    virtual void LineSpacing(std::int32_t /*twips*/) {}

    virtual void ParagraphBreak() {}
    virtual void EndOfDocument() {}

    // A call or code without a meaning above: the routine's name and its
    // arguments as the module sent them.
    virtual void Unknown(const char* /*routine*/, std::int32_t /*a*/, std::int32_t /*b*/, std::int32_t /*c*/,
                         std::int32_t /*d*/) {}
};

class MeaningAdapter final : public Listener {
public:
    explicit MeaningAdapter(DocumentListener& target) : target_(target) { stops_.reserve(64); }

    void CharOut(std::int32_t ch) override { target_.Character(static_cast<std::uint8_t>(ch)); }
    void SpecialOut(std::int32_t code) override;
    void FontSizeOut(std::int32_t size) override { target_.FontSize(size); }
    void FontNumberOut(std::int32_t number) override { target_.FontNumber(number); }
    void TabStopOut(const SOTabStop& stop) override;
    void BreakOut(std::int32_t kind, std::int32_t arg) override;
    void SectionOut(std::int32_t a, std::int32_t b, std::int32_t c) override;
    void SpacingOut(std::int32_t mode, std::int32_t spacing, std::int32_t a, std::int32_t b) override;
    void PropOut(std::int32_t selector, std::int32_t v1, std::int32_t v2, std::int32_t v3) override;
    void SectionReady(const FileIdentity& identity, const En4Save& save) override {
        target_.DocumentOpened(identity, save);
    }

    // The attribute a code of the attribute selector stands for; false for a
    // code without one.
    static bool AttributeOf(std::int32_t code, Attribute& attribute);

private:
    DocumentListener& target_;
    std::vector<TabStop> stops_;  // since the last begin or end of a tab list
};

}  // namespace hostkit
