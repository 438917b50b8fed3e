// What a document says, in the terms of a word processor rather than of the
// module's numbered calls: characters, tabs and fields, attributes switched
// on and off, the paragraph's indents, alignment, tab stops and spacing, and
// where paragraphs, pages and the document end.
//
// MeaningAdapterOf is the one place where the module's codes are decoded: it is
// a Listener that turns each output call into the DocumentListener call it
// means. A code this host does not know reaches Unknown(), so nothing the
// module sends is lost silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hostcore/listener.h"

namespace hostcore {

enum class Attribute : std::uint8_t { kBold, kUnderline, kItalic, kSubscript, kSuperscript, kStrike };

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
    // An alignment code this host does not know: a view lays the paragraph
    // out as it would with no alignment sent, flush left. Unknown() follows
    // with what the module sent.
    virtual void UnknownAlignment(std::int32_t /*code*/) {}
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

// The attribute a code of the attribute selector stands for; false for a
// code without one.
bool AttributeOfCode(std::int32_t code, Attribute& attribute);

// Target is DocumentListener or a final class derived from it: with the
// latter the calls are direct, so the character path costs no second
// virtual call.
template <class Target>
class MeaningAdapterOf final : public Listener {
public:
    explicit MeaningAdapterOf(Target& target) : target_(target) { stops_.reserve(64); }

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

private:
    Target& target_;
    std::vector<TabStop> stops_;  // since the last begin or end of a tab list
};

using MeaningAdapter = MeaningAdapterOf<DocumentListener>;

inline bool AttributeOfCode(std::int32_t code, Attribute& attribute) {
    switch (code) {
    case SO_ATTR_BOLD: attribute = Attribute::kBold; return true;
    case SO_ATTR_UNDERLINE: attribute = Attribute::kUnderline; return true;
    case SO_ATTR_ITALIC: attribute = Attribute::kItalic; return true;
    case SO_ATTR_SUBSCRIPT: attribute = Attribute::kSubscript; return true;
    case SO_ATTR_SUPERSCRIPT: attribute = Attribute::kSuperscript; return true;
    case SO_ATTR_STRIKE: attribute = Attribute::kStrike; return true;
    default: return false;
    }
}

template <class Target>
void MeaningAdapterOf<Target>::SpecialOut(std::int32_t code) {
    switch (code) {
    case SO_SPECIAL_TAB: target_.Tab(); break;
    case SO_SPECIAL_PAGE_BREAK: target_.PageBreak(); break;
    case SO_SPECIAL_BYTE07: target_.SymbolOut(Symbol::kByte07); break;
    case SO_SPECIAL_BYTEC4: target_.SymbolOut(Symbol::kByteC4); break;
    case SO_SPECIAL_DATE: target_.FieldOut(Field::kDate); break;
    case SO_SPECIAL_TIME: target_.FieldOut(Field::kTime); break;
    default: target_.Unknown("SOSpecialOut", code, 0, 0, 0); break;
    }
}

template <class Target>
void MeaningAdapterOf<Target>::TabStopOut(const SOTabStop& stop) {
    TabStop t;
    switch (stop.type) {
    case SO_TAB_LEFT: t.type = TabType::kLeft; break;
    case SO_TAB_RIGHT: t.type = TabType::kRight; break;
    case SO_TAB_CENTER: t.type = TabType::kCenter; break;
    case SO_TAB_CHAR: t.type = TabType::kChar; break;
    default:
        target_.Unknown("SOTabStopOut", static_cast<std::int32_t>(stop.type), static_cast<std::int32_t>(stop.alignChar),
                        static_cast<std::int32_t>(stop.reserved), static_cast<std::int32_t>(stop.position));
        return;
    }
    // The character of a character tab is a code-page byte; the module never
    // sends a wider one, and 0 means the stop holds none.
    t.alignChar = t.type == TabType::kChar && stop.alignChar < 256 ? static_cast<std::uint8_t>(stop.alignChar) : 0;
    t.position = static_cast<std::int32_t>(stop.position);
    stops_.push_back(t);
}

template <class Target>
void MeaningAdapterOf<Target>::BreakOut(std::int32_t kind, std::int32_t arg) {
    switch (kind) {
    case SO_BREAK_PARAGRAPH: target_.ParagraphBreak(); break;
    case SO_BREAK_END: target_.EndOfDocument(); break;
    default: target_.Unknown("SOBreakOut", kind, arg, 0, 0); break;
    }
}

template <class Target>
void MeaningAdapterOf<Target>::SectionOut(std::int32_t a, std::int32_t b, std::int32_t c) {
    // The one section of a document is announced with all zeros; it carries
    // nothing a word-processing view shows.
    if (a != 0 || b != 0 || c != 0) target_.Unknown("SOSectionOut", a, b, c, 0);
}

template <class Target>
void MeaningAdapterOf<Target>::SpacingOut(std::int32_t mode, std::int32_t spacing, std::int32_t a, std::int32_t b) {
    if (mode == SO_SPACING_TWIPS) {
        target_.LineSpacing(spacing);
    } else {
        target_.Unknown("SOSpacingOut", mode, spacing, a, b);
    }
}

template <class Target>
void MeaningAdapterOf<Target>::PropOut(std::int32_t selector, std::int32_t v1, std::int32_t v2, std::int32_t v3) {
    switch (selector) {
    case SO_PROP_ATTRIBUTE: {
        Attribute attribute;
        if (AttributeOfCode(v1, attribute)) {
            target_.AttributeChange(attribute, v2 != 0);
        } else {
            target_.Unknown("SOPropOut", selector, v1, v2, v3);
        }
        break;
    }
    case SO_PROP_ALIGNMENT:
        switch (v1) {
        case SO_ALIGN_LEFT: target_.AlignmentChange(Alignment::kLeft); break;
        case SO_ALIGN_CENTER: target_.AlignmentChange(Alignment::kCenter); break;
        case SO_ALIGN_RIGHT: target_.AlignmentChange(Alignment::kRight); break;
        case SO_ALIGN_JUSTIFY: target_.AlignmentChange(Alignment::kJustify); break;
        default:
            target_.UnknownAlignment(v1);
            target_.Unknown("SOPropOut", selector, v1, v2, v3);
            break;
        }
        break;
    case SO_PROP_INDENTS: target_.Indents(v1, v2, v3); break;
    case SO_PROP_TABS_BEGIN: stops_.clear(); break;
    case SO_PROP_TABS_END:
        target_.TabStops(stops_.data(), stops_.size());
        stops_.clear();
        break;
    default: target_.Unknown("SOPropOut", selector, v1, v2, v3); break;
    }
}

}  // namespace hostcore
