/*
 * Translates the module's numeric output codes into calls on target_ that name their meaning. Most
 * calls are passed on at once, but tab stops are gathered in stops_ between the begin and end
 * properties and delivered as one list. A code or value without a translation goes to Unknown with
 * the name of the routine and its raw arguments, so the target can still report it.
 */
#include "hostkit/document_listener.h"

namespace hostkit {

// Returns false for an unlisted code and leaves attribute unwritten, so the caller may read it
// only after true.
bool MeaningAdapter::AttributeOf(std::int32_t code, Attribute& attribute) {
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

void MeaningAdapter::SpecialOut(std::int32_t code) {
    switch (code) {
    case SO_SPECIAL_TAB: target_.Tab(); break;
    case SO_SPECIAL_PAGE_BREAK: target_.PageBreak(); break;
    case SO_SPECIAL_BYTE07: target_.SymbolOut(Symbol::kByte07); break;
    case SO_SPECIAL_BYTEC4: target_.SymbolOut(Symbol::kByteC4); break;
    case SO_SPECIAL_DATE: target_.FieldOut(Field::kDate); break;
    case SO_SPECIAL_TIME: target_.FieldOut(Field::kTime); break;
    // Unknown takes four values whatever the routine; the ones this routine lacks are sent as 0.
    default: target_.Unknown("SOSpecialOut", code, 0, 0, 0); break;
    }
}

void MeaningAdapter::TabStopOut(const SOTabStop& stop) {
    TabStop t;
    switch (stop.type) {
    case SO_TAB_LEFT: t.type = TabType::kLeft; break;
    case SO_TAB_RIGHT: t.type = TabType::kRight; break;
    case SO_TAB_CENTER: t.type = TabType::kCenter; break;
    case SO_TAB_CHAR: t.type = TabType::kChar; break;
    default:
        // A stop of unknown type is reported at once and left out of the list. Of three stops with
        // one unknown, the target hears Unknown first and then, at the end property, TabStops with
        // two.
        target_.Unknown("SOTabStopOut", static_cast<std::int32_t>(stop.type), static_cast<std::int32_t>(stop.alignChar),
                        static_cast<std::int32_t>(stop.reserved), static_cast<std::int32_t>(stop.position));
        return;
    }
    // The character of a character tab is a code-page byte; the module never
    // sends a wider one, and 0 means the stop holds none.
    t.alignChar = t.type == TabType::kChar && stop.alignChar < 256 ? static_cast<std::uint8_t>(stop.alignChar) : 0;
    t.position = static_cast<std::int32_t>(stop.position);
    // Stops keep the order in which the module sent them; nothing is sorted or checked for
    // duplicates here.
    stops_.push_back(t);
}

void MeaningAdapter::BreakOut(std::int32_t kind, std::int32_t arg) {
    switch (kind) {
    case SO_BREAK_PARAGRAPH: target_.ParagraphBreak(); break;
    case SO_BREAK_END: target_.EndOfDocument(); break;
    default: target_.Unknown("SOBreakOut", kind, arg, 0, 0); break;
    }
}

void MeaningAdapter::SectionOut(std::int32_t a, std::int32_t b, std::int32_t c) {
    // The one section of a document is announced with all zeros; it carries
    // nothing a word-processing view shows.
    if (a != 0 || b != 0 || c != 0) target_.Unknown("SOSectionOut", a, b, c, 0);
}

void MeaningAdapter::SpacingOut(std::int32_t mode, std::int32_t spacing, std::int32_t a, std::int32_t b) {
    // Only spacing given in twips has a translation, and a and b are dropped with it; any other
    // mode is passed on whole.
    if (mode == SO_SPACING_TWIPS) {
        target_.LineSpacing(spacing);
    } else {
        target_.Unknown("SOSpacingOut", mode, spacing, a, b);
    }
}

void MeaningAdapter::PropOut(std::int32_t selector, std::int32_t v1, std::int32_t v2, std::int32_t v3) {
    switch (selector) {
    case SO_PROP_ATTRIBUTE: {
        Attribute attribute;
        if (AttributeOf(v1, attribute)) {
            // Any nonzero v2 switches the attribute on, and v3 is not looked at. So v1 =
            // SO_ATTR_BOLD with v2 = 1 starts bold, and with v2 = 0 ends it.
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
        default: target_.Unknown("SOPropOut", selector, v1, v2, v3); break;
        }
        break;
    case SO_PROP_INDENTS: target_.Indents(v1, v2, v3); break;
    // Starts from an empty list, so stops that came without an end property do not leak into this
    // one.
    case SO_PROP_TABS_BEGIN: stops_.clear(); break;
    case SO_PROP_TABS_END:
        // The pointer refers to stops_ itself, which is cleared right after, so a target that
        // needs the stops later must copy them during the call. A begin directly followed by an
        // end delivers a count of 0, and the pointer may then be null.
        target_.TabStops(stops_.data(), stops_.size());
        stops_.clear();
        break;
    default: target_.Unknown("SOPropOut", selector, v1, v2, v3); break;
    }
}

}  // namespace hostkit
